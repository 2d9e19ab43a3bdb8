#pragma once
// The web viewer the application opens (the privacy policy): the generic web screen plus a
// thin progress bar, a back/forward bar, title tracking, native panels for the page's alert,
// confirm and prompt, an error page for network failures and a link policy that hands a few
// non-web links to the desktop after the user confirmed.
//
// The opener makes it, sets `url` and a title, wraps it in a navigation controller, presents
// it and gives it a close button; the viewer never closes itself.

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/NSBundle.h"
#include "platform/graphics/UIColor.h"
#include "platform/ui/UITextField.h"
#include "platform/web/DesktopLinks.h"
#include "platform/web/KeyValueObserving.h"
#include "ui/WKWebViewController.h"

class WKWebViewControllerKVOHandler;
class WKWebViewProgressView;
class WKWebViewNavigationBar;
class UIAlertController;

// Hands an address to the desktop (mail handler, browser). Tests install a recorder.
struct WebLinkOpener {
  std::function<bool(const std::string& url)> canOpenURL;
  std::function<bool(const std::string& url)> openURL;
};

class WKWebViewControllerEx : public WKWebViewController, public NSKeyValueObserver {
 public:
  WKWebViewControllerEx();
  ~WKWebViewControllerEx() override;

  bool showProgress() const { return showProgress_; }
  void setShowProgress(bool show) { showProgress_ = show; }
  UIColorPtr progressColor() const { return progressColor_; }
  void setProgressColor(UIColorPtr color) { progressColor_ = std::move(color); }
  bool showBackForwardBar() const { return showBackForwardBar_; }
  void setShowBackForwardBar(bool show) { showBackForwardBar_ = show; }
  UIColorPtr backForwardBarTintColor() const { return backForwardBarTintColor_; }
  void setBackForwardBarTintColor(UIColorPtr color) { backForwardBarTintColor_ = std::move(color); }
  double backForwardBarSpace() const { return backForwardBarSpace_; }
  void setBackForwardBarSpace(double space) { backForwardBarSpace_ = space; }
  const std::string& documentTitle() const { return documentTitle_; }
  void setDocumentTitle(std::string title) { documentTitle_ = std::move(title); }
  std::shared_ptr<WKWebViewControllerKVOHandler> KVOHandler() const { return KVOHandler_; }
  std::shared_ptr<WKWebViewProgressView> progressView() const { return progressView_; }
  std::shared_ptr<WKWebViewNavigationBar> navigationBar() const { return navigationBar_; }
  // The viewer's resource bundle folder.
  const std::string& bundle() const { return bundle_; }
  std::shared_ptr<UITextField> javaScriptTextInputPanelWithPrompt() const {
    return javaScriptTextInputPanelWithPrompt_.lock();
  }

  bool isViewAppear() const override { return isViewAppearEx_; }
  void setIsViewAppear(bool appear) override { isViewAppearEx_ = appear; }

  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  void setupKVOHandler();
  void removeKVOHandler();
  void createProgressView();
  void createNavigationbar();
  void showProgressView(bool show);
  void showBackForwardBarIfNeeded();
  // Loads the bundle page `name`.html (or the built-in error page when it is missing).
  void loadResourceHtml(const std::string& name);
  // The bundle's text for "ID_OK" / "ID_CANCEL" (the key itself without one).
  std::string localizedString(const std::string& key) const;

  // Deletes cached pages, cookies and stored website data through the engine's data manager;
  // errors are logged and ignored.
  static void clearCache();
  // Where links to other applications go; the desktop's handlers unless a test set one.
  static void setLinkOpener(WebLinkOpener opener);

  // NSKeyValueObserver
  void observeValueForKeyPath(const std::string& keyPath, const void* object,
                              const NSKeyValueChange& change, void* context) override;

  // WKNavigationDelegate
  void decidePolicyForNavigationAction(
      WKWebView& webView, const WKNavigationAction& action,
      std::function<void(WKNavigationActionPolicy)> decisionHandler) override;
  void didStartProvisionalNavigation(WKWebView& webView) override;
  void didCommitNavigation(WKWebView& webView) override;
  void didFailProvisionalNavigation(WKWebView& webView, const NSError& error) override;
  void didFinishNavigation(WKWebView& webView) override;

  // WKUIDelegate
  void runJavaScriptAlertPanelWithMessage(WKWebView& webView, const std::string& message,
                                          const WKFrameInfo& frame,
                                          std::function<void()> completionHandler) override;
  void runJavaScriptConfirmPanelWithMessage(WKWebView& webView, const std::string& message,
                                            const WKFrameInfo& frame,
                                            std::function<void(bool)> completionHandler) override;
  void runJavaScriptTextInputPanelWithPrompt(
      WKWebView& webView, const std::string& prompt, const std::string& defaultText,
      const WKFrameInfo& frame,
      std::function<void(std::optional<std::string>)> completionHandler) override;

 private:
  // False when the panel could not be shown (not on screen).
  bool presentPanel(const std::shared_ptr<UIAlertController>& panel,
                    std::function<void()> presented);
  bool admitPanel();
  void panelClosed();
  std::string panelTitle(const WKFrameInfo& frame) const;
  void confirmExternalLink(const std::string& target);

  bool showProgress_ = true;
  UIColorPtr progressColor_;
  bool showBackForwardBar_ = true;
  UIColorPtr backForwardBarTintColor_;
  double backForwardBarSpace_ = 0;
  std::string documentTitle_;
  std::shared_ptr<WKWebViewControllerKVOHandler> KVOHandler_;
  std::shared_ptr<WKWebViewProgressView> progressView_;
  std::shared_ptr<WKWebViewNavigationBar> navigationBar_;
  std::string bundle_;
  std::weak_ptr<UITextField> javaScriptTextInputPanelWithPrompt_;
  bool isViewAppearEx_ = false;
  // One page panel at a time: further panels while one is up are answered at once, and a page
  // that reopens them as fast as they close stops getting them, so a loop of alerts cannot
  // lock the user out.
  bool panelShowing_ = false;
  double lastPanelClosed_ = -1;
  int floodingPanels_ = 0;
  bool panelsSuppressed_ = false;
};

using WKWebViewControllerExPtr = std::shared_ptr<WKWebViewControllerEx>;
