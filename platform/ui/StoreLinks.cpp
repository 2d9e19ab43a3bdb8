/*
 * Builds a store address only from a host and an id that pass character checks, so neither can
 * bring in a slash, colon, question mark or space that would change the address's shape.
 */
#include "platform/ui/StoreLinks.h"

bool isStoreId(const std::string& id) {
  if (id.empty() || id.size() > 19) return false;
  for (char c : id)
    if (c < '0' || c > '9') return false;
  return true;
}

bool isStoreHost(const std::string& host) {
  if (host.empty() || host.size() > 253 || host.front() == '.') return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string storePageURL(const std::string& host, const std::string& id) {
  if (!isStoreHost(host) || !isStoreId(id)) return {};
  return "https://" + host + "/app/id" + id;
}
