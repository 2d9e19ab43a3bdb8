#include "ui/WKWebViewController.h"

WKWebViewController::WKWebViewController() = default;
WKWebViewController::~WKWebViewController() = default;
void WKWebViewController::viewDidLoad() {}
void WKWebViewController::viewWillLayoutSubviews() {}
void WKWebViewController::viewWillAppear(bool animated) { setIsViewAppear(true); }
void WKWebViewController::viewWillDisappear(bool animated) { setIsViewAppear(false); }
void WKWebViewController::createWKWebView() {}
void WKWebViewController::setupUserScriptWithWebView(WKWebView&) {}
std::vector<NSHTTPCookie> WKWebViewController::getCookiesProperty() { return {}; }
void WKWebViewController::setupCookiesWithWebView(WKWebView&) {}
void WKWebViewController::setupCustomRequestHeader(NSURLRequest&) {}
std::optional<NSURLRequest> WKWebViewController::createURLRequest() const { return {}; }
void WKWebViewController::loadURL() {}
void WKWebViewController::loadURLWithRequest(const NSURLRequest&) {}
void WKWebViewController::loadHTMLString(const std::string&, const std::string&) {}
std::vector<std::string> WKWebViewController::bridgeAllowList() const { return {}; }
std::string WKWebViewController::bundlePath() { return {}; }
void WKWebViewController::setMainJSFunction(WKWebView&) {}
std::vector<nlohmann::json> WKWebViewController::getExtendJSFunctionInternal() const { return {}; }
void WKWebViewController::setExtendJSFunction(WKWebView&) {}
void WKWebViewController::setCustomConfig(WKWebView&) {}
std::string WKWebViewController::argumentToString(const nlohmann::json&) { return "null"; }
void WKWebViewController::invokeJSCallback(const BridgeResult&, const std::string&) {}
void WKWebViewController::invokeJSFunction(
    const std::string&, const std::vector<nlohmann::json>&,
    std::function<void(const nlohmann::json&, const std::optional<NSError>&)>) {}
void WKWebViewController::logError(const nlohmann::json&) {}
void WKWebViewController::logInfo(const nlohmann::json&) {}
void WKWebViewController::domContentLoaded() {}
void WKWebViewController::registerBridgeMethod(const std::string& selector, BridgeMethod method) {
  bridgeMethods_[selector] = std::move(method);
}
void WKWebViewController::userContentController(WKUserContentController&, const WKScriptMessage&) {}
std::shared_ptr<WKWebView> WKWebViewController::createWebViewWithConfiguration(
    WKWebView&, const WKWebViewConfiguration&, const WKNavigationAction&, const WKWindowFeatures&) {
  return nullptr;
}
void WKWebViewController::decidePolicyForNavigationAction(
    WKWebView&, const WKNavigationAction&,
    std::function<void(WKNavigationActionPolicy)> decisionHandler) {
  decisionHandler(WKNavigationActionPolicyAllow);
}
