#pragma once
// A screen that shows one web document: it makes the web view, installs cookies and the page
// bridge, loads `url`, keeps links that ask for a new window in the same view, and carries the
// page bridge: pages call the controller's registered functions through the bridge object
// (`window._WKWebview_` by default) and get the results back through callbacks.
//
// The bridge reaches the controller only from pages of the address the screen was asked to
// show (its origin) or of the viewer's own resource bundle, only from their top frame, and only
// through a relay that page scripts cannot see (see WebBridgeScripts.h).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIViewController.h"
#include "platform/web/WKWebView.h"

class WKWebViewScriptHandlerObject;

class WKWebViewController : public UIViewController,
                            public WKUIDelegate,
                            public WKNavigationDelegate,
                            public WKScriptMessageHandler {
 public:
  // A bridge method's answer: a value for the page's callback, or none (null for the page).
  using BridgeResult = std::optional<nlohmann::json>;

  WKWebViewController();
  ~WKWebViewController() override;

  std::shared_ptr<WKWebView> wkWebView() const { return wkWebView_; }
  const std::string& messageName() const { return messageName_; }
  void setMessageName(std::string name) { messageName_ = std::move(name); }
  const std::string& url() const { return url_; }
  void setUrl(std::string url) { url_ = std::move(url); }
  std::uint64_t cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(std::uint64_t policy) { cachePolicy_ = policy; }
  double timeoutInterval() const { return timeoutInterval_; }
  void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
  virtual bool isViewAppear() const { return isViewAppear_; }
  virtual void setIsViewAppear(bool appear) { isViewAppear_ = appear; }

  void loadView() override;
  void viewDidLoad() override;
  virtual void viewWillLayoutSubviews();
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  virtual void createWKWebView();
  void setupUserScriptWithWebView(WKWebView& webView);
  // Cookies to install; a hook for subclasses (none here).
  virtual std::vector<NSHTTPCookie> getCookiesProperty();
  void setupCookiesWithWebView(WKWebView& webView);
  void setupCustomRequestHeader(NSURLRequest& request);
  std::optional<NSURLRequest> createURLRequest() const;
  void loadURL();
  void loadURLWithRequest(const NSURLRequest& request);
  void loadHTMLString(const std::string& html, const std::string& baseURL);

  // Whether the bridge answers the page at `pageURL` (an allowed origin or a bundle file).
  bool bridgeAllowsPage(const std::string& pageURL) const;
  // Page origins the bridge answers: the origin of `url` and the viewer bundle's folder, as
  // engine patterns ("https://host/*", "file:///folder/*").
  std::vector<std::string> bridgeAllowList() const;
  // The viewer's resource bundle folder (WKWebViewController.bundle in the resources).
  static std::string bundlePath();

  // Script bridge.
  void setMainJSFunction(WKWebView& webView);
  std::vector<nlohmann::json> getExtendJSFunctionInternal() const;
  virtual std::vector<nlohmann::json> getExtendJSFunction() const { return {}; }
  void setExtendJSFunction(WKWebView& webView);
  virtual nlohmann::json getCustomConfigProperty() const { return nlohmann::json::object(); }
  void setCustomConfig(WKWebView& webView);
  static std::string argumentToString(const nlohmann::json& value);
  void invokeJSCallback(const BridgeResult& result, const std::string& callback);
  void invokeJSFunction(
      const std::string& name, const std::vector<nlohmann::json>& args,
      std::function<void(const nlohmann::json&, const std::optional<NSError>&)> completionHandler);
  void logError(const nlohmann::json& args);
  void logInfo(const nlohmann::json& args);
  void domContentLoaded();

  // Bridge methods by name ("logInfo:" takes the argument array, "domContentLoaded" none);
  // subclasses add theirs with the functions they register.
  using BridgeMethod = std::function<BridgeResult(const nlohmann::json* args)>;
  void registerBridgeMethod(const std::string& selector, BridgeMethod method);

  // WKScriptMessageHandler: the dispatcher.
  void userContentController(WKUserContentController& controller,
                             const WKScriptMessage& message) override;

  // WKUIDelegate
  std::shared_ptr<WKWebView> createWebViewWithConfiguration(
      WKWebView& webView, const WKWebViewConfiguration& configuration,
      const WKNavigationAction& action, const WKWindowFeatures& features) override;

  // WKNavigationDelegate
  void decidePolicyForNavigationAction(
      WKWebView& webView, const WKNavigationAction& action,
      std::function<void(WKNavigationActionPolicy)> decisionHandler) override;
  void didStartProvisionalNavigation(WKWebView& webView) override {}
  void didReceiveServerRedirectForProvisionalNavigation(WKWebView& webView) override {}
  void didFailProvisionalNavigation(WKWebView& webView, const NSError& error) override {}
  void didCommitNavigation(WKWebView& webView) override {}
  void didFinishNavigation(WKWebView& webView) override {}

 protected:
  // The script world of the relay and of the host's message handler.
  static constexpr const char* kBridgeWorld = "faceswap-bridge";

 private:
  std::shared_ptr<WKWebView> wkWebView_;
  std::shared_ptr<WKWebViewScriptHandlerObject> scriptHandler_;
  std::string messageName_ = "_WKWebview_";
  std::string url_;
  std::uint64_t cachePolicy_ = 0;
  double timeoutInterval_ = 0;
  bool isViewAppear_ = false;
  std::map<std::string, BridgeMethod> bridgeMethods_;
};

using WKWebViewControllerPtr = std::shared_ptr<WKWebViewController>;
