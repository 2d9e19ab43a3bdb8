#pragma once
// A web view: a view of the tree whose page is drawn by the web engine above the window's
// drawn content, at the view's place. Loading, history, script evaluation and the delegates
// follow the platform's web view; observers learn "title", "estimatedProgress", "canGoBack",
// "canGoForward" and "URL" changes (and the scroll view's "contentOffset").

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIScrollView.h"
#include "platform/web/KeyValueObserving.h"
#include "platform/web/WKWebViewConfiguration.h"
#include "platform/web/WebEngine.h"

class WKWebView;

class WKNavigationDelegate {
 public:
  virtual ~WKNavigationDelegate() = default;
  virtual void decidePolicyForNavigationAction(
      WKWebView& webView, const WKNavigationAction& action,
      std::function<void(WKNavigationActionPolicy)> decisionHandler) {
    decisionHandler(WKNavigationActionPolicyAllow);
  }
  virtual void didStartProvisionalNavigation(WKWebView& webView) {}
  virtual void didReceiveServerRedirectForProvisionalNavigation(WKWebView& webView) {}
  virtual void didFailProvisionalNavigation(WKWebView& webView, const NSError& error) {}
  virtual void didCommitNavigation(WKWebView& webView) {}
  virtual void didFinishNavigation(WKWebView& webView) {}
  virtual void didFailNavigation(WKWebView& webView, const NSError& error) {}
};

class WKUIDelegate {
 public:
  virtual ~WKUIDelegate() = default;
  // A page asks for a new window; the answer is the new web view, or null for none.
  virtual std::shared_ptr<WKWebView> createWebViewWithConfiguration(
      WKWebView& webView, const WKWebViewConfiguration& configuration,
      const WKNavigationAction& action, const WKWindowFeatures& features) {
    return nullptr;
  }
  virtual void runJavaScriptAlertPanelWithMessage(WKWebView& webView, const std::string& message,
                                                  const WKFrameInfo& frame,
                                                  std::function<void()> completionHandler) {
    completionHandler();
  }
  virtual void runJavaScriptConfirmPanelWithMessage(WKWebView& webView, const std::string& message,
                                                    const WKFrameInfo& frame,
                                                    std::function<void(bool)> completionHandler) {
    completionHandler(false);
  }
  virtual void runJavaScriptTextInputPanelWithPrompt(
      WKWebView& webView, const std::string& prompt, const std::string& defaultText,
      const WKFrameInfo& frame, std::function<void(std::optional<std::string>)> completionHandler) {
    completionHandler(std::nullopt);
  }
};

class WKWebView : public UIView, private WebEngineClient {
 public:
  // Makes its engine through the process's backend; without one (no display) the view stays
  // blank and loads nothing.
  WKWebView(CGRect frame, const WKWebViewConfiguration& configuration);
  ~WKWebView() override;

  const WKWebViewConfiguration& configuration() const { return configuration_; }
  bool hasEngine() const { return engine_ != nullptr; }

  void setUIDelegate(std::weak_ptr<WKUIDelegate> delegate) { uiDelegate_ = std::move(delegate); }
  std::shared_ptr<WKUIDelegate> UIDelegate() const { return uiDelegate_.lock(); }
  void setNavigationDelegate(std::weak_ptr<WKNavigationDelegate> delegate) {
    navigationDelegate_ = std::move(delegate);
  }
  std::shared_ptr<WKNavigationDelegate> navigationDelegate() const {
    return navigationDelegate_.lock();
  }

  void loadRequest(const NSURLRequest& request);
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  void goBack();
  void goForward();
  void reload();
  void stopLoading();
  // Runs the script in the page (`worldName` empty) or in an isolated world; the completion
  // runs on the main thread and never after the view is gone.
  void evaluateJavaScript(const std::string& script,
                          std::function<void(const nlohmann::json&, const std::optional<NSError>&)>
                              completion = nullptr,
                          const std::string& worldName = "");

  std::string title() const;
  std::string URL() const;
  double estimatedProgress() const;
  bool canGoBack() const;
  bool canGoForward() const;

  // The page's scroll view: its content offset follows the page, and views added to it are
  // drawn over the page's place in the tree.
  std::shared_ptr<UIScrollView> scrollView() const { return scrollView_; }
  // Whether the user is dragging the page now (the scroll view's tracking).
  bool isScrollTracking() const { return scrollTracking_; }

  // Observation of the view's key paths ("contentOffset" is the scroll view's, registered
  // here too). Observers are held weakly.
  void addObserver(std::weak_ptr<NSKeyValueObserver> observer, const std::string& keyPath,
                   void* context = nullptr);
  void removeObserver(const NSKeyValueObserver* observer, const std::string& keyPath);

  void didMoveToWindow() override;

 private:
  void engineDecidePolicy(const WKNavigationAction& action,
                          std::function<void(WKNavigationActionPolicy)> decide) override;
  void engineDidStartProvisionalNavigation() override;
  void engineDidReceiveServerRedirect() override;
  void engineDidFailProvisionalNavigation(const NSError& error) override;
  void engineDidCommitNavigation() override;
  void engineDidFinishNavigation() override;
  void engineDidFailNavigation(const NSError& error) override;
  void engineRequestsNewWindow(const WKNavigationAction& action) override;
  void engineRunAlert(const std::string& message, const WKFrameInfo& frame,
                      std::function<void()> completion) override;
  void engineRunConfirm(const std::string& message, const WKFrameInfo& frame,
                        std::function<void(bool)> completion) override;
  void engineRunPrompt(const std::string& prompt, const std::string& defaultText,
                       const WKFrameInfo& frame,
                       std::function<void(std::optional<std::string>)> completion) override;
  void engineDidReceiveScriptMessage(const WKScriptMessage& message) override;
  void enginePropertyChanged(const std::string& key) override;
  void engineDidScroll(CGPoint offset, bool tracking) override;

  std::any valueForKey(const std::string& key) const;
  void notify(const std::string& keyPath, const std::any& oldValue, const std::any& newValue,
              const void* object);

  struct Observation {
    std::weak_ptr<NSKeyValueObserver> observer;
    const NSKeyValueObserver* identity;
    std::string keyPath;
    void* context;
  };

  WKWebViewConfiguration configuration_;
  std::shared_ptr<WebEngine> engine_;
  std::shared_ptr<UIScrollView> scrollView_;
  std::weak_ptr<WKUIDelegate> uiDelegate_;
  std::weak_ptr<WKNavigationDelegate> navigationDelegate_;
  std::vector<Observation> observations_;
  // Last values told to observers, so each change carries its old value.
  std::map<std::string, std::any> lastValues_;
  bool scrollTracking_ = false;
  CGPoint pageOffset_{0, 0};
  // Cleared in the destructor: completions queued by the engine check it before they touch us.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

using WKWebViewPtr = std::shared_ptr<WKWebView>;
