#include "ui/WKWebViewControllerEx.h"

WKWebViewControllerEx::WKWebViewControllerEx() = default;
WKWebViewControllerEx::~WKWebViewControllerEx() = default;
void WKWebViewControllerEx::viewDidLoad() { WKWebViewController::viewDidLoad(); }
void WKWebViewControllerEx::viewWillLayoutSubviews() {}
void WKWebViewControllerEx::viewWillAppear(bool animated) { setIsViewAppear(true); }
void WKWebViewControllerEx::viewWillDisappear(bool animated) { setIsViewAppear(false); }
void WKWebViewControllerEx::setupKVOHandler() {}
void WKWebViewControllerEx::removeKVOHandler() {}
void WKWebViewControllerEx::createProgressView() {}
void WKWebViewControllerEx::createNavigationbar() {}
void WKWebViewControllerEx::showProgressView(bool) {}
void WKWebViewControllerEx::showBackForwardBarIfNeeded() {}
void WKWebViewControllerEx::loadResourceHtml(const std::string&) {}
std::string WKWebViewControllerEx::localizedString(const std::string& key) const { return key; }
void WKWebViewControllerEx::clearCache() {}
void WKWebViewControllerEx::setLinkOpener(WebLinkOpener) {}
void WKWebViewControllerEx::observeValueForKeyPath(const std::string&, const void*,
                                                   const NSKeyValueChange&, void*) {}
void WKWebViewControllerEx::decidePolicyForNavigationAction(
    WKWebView& webView, const WKNavigationAction& action,
    std::function<void(WKNavigationActionPolicy)> decisionHandler) {
  decisionHandler(WKNavigationActionPolicyAllow);
}
void WKWebViewControllerEx::didStartProvisionalNavigation(WKWebView&) {}
void WKWebViewControllerEx::didFailProvisionalNavigation(WKWebView&, const NSError&) {}
void WKWebViewControllerEx::didFinishNavigation(WKWebView&) {}
void WKWebViewControllerEx::runJavaScriptAlertPanelWithMessage(WKWebView&, const std::string&,
                                                               const WKFrameInfo&,
                                                               std::function<void()> done) {
  done();
}
void WKWebViewControllerEx::runJavaScriptConfirmPanelWithMessage(WKWebView&, const std::string&,
                                                                 const WKFrameInfo&,
                                                                 std::function<void(bool)> done) {
  done(false);
}
void WKWebViewControllerEx::runJavaScriptTextInputPanelWithPrompt(
    WKWebView&, const std::string&, const std::string&, const WKFrameInfo&,
    std::function<void(std::optional<std::string>)> done) {
  done(std::nullopt);
}
void WKWebViewControllerEx::presentPanel(const std::shared_ptr<UIAlertController>&) {}
void WKWebViewControllerEx::confirmExternalLink(const std::string&) {}
