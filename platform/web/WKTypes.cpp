/*
 * Header fields are searched in order, ignoring case, and the first match wins.
 */
#include "platform/web/WKTypes.h"

#include <strings.h>

void NSURLRequest::addValue(const std::string& value, const std::string& field) {
  for (auto& [name, existing] : headerFields) {
    if (::strcasecmp(name.c_str(), field.c_str()) == 0) {
      // Adding "b=2" to "a=1" gives "a=1; b=2"; an empty value is replaced, avoiding a leading
      // separator.
      existing = existing.empty() ? value : existing + "; " + value;
      return;
    }
  }
  headerFields.emplace_back(field, value);
}

std::string NSURLRequest::valueForHTTPHeaderField(const std::string& field) const {
  for (const auto& [name, value] : headerFields) {
    if (::strcasecmp(name.c_str(), field.c_str()) == 0) return value;
  }
  return {};
}
