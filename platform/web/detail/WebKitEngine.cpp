#include "platform/web/detail/WebKitEngine.h"

namespace {
class DesktopBackend : public WebEngineBackend {
 public:
  std::shared_ptr<WebEngine> makeEngine(const WebEngineSettings&) override { return nullptr; }
  void setCookie(const NSHTTPCookie&, std::function<void(bool)> done) override {
    if (done) done(false);
  }
  void removeAllWebsiteData(std::function<void(const std::string&)> done) override {
    if (done) done("no web engine");
  }
};
}  // namespace

WebEngineBackend& desktopWebEngineBackend() {
  static DesktopBackend backend;
  return backend;
}

bool desktopWebEngineAvailable(std::string* reason) {
  if (reason) *reason = "not built yet";
  return false;
}
