/*
 * Picks the process's engine backend: an installed one takes precedence, and installing null makes
 * the next lookup return the desktop one again.
 */
#include <mutex>

#include "platform/web/WebEngine.h"
#include "platform/web/detail/WebKitEngine.h"

namespace {
std::shared_ptr<WebEngineBackend>& installedBackend() {
  static std::shared_ptr<WebEngineBackend> backend;
  return backend;
}
}  // namespace

WebEngineBackend& webEngineBackend() {
  if (auto& installed = installedBackend()) return *installed;
  return desktopWebEngineBackend();
}

void setWebEngineBackend(std::shared_ptr<WebEngineBackend> backend) {
  installedBackend() = std::move(backend);
}
