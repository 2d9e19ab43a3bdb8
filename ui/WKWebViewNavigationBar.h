#pragma once
// The web viewer's back/forward bar at the bottom: two arrow buttons between flexible spaces.
// It appears once the page's history allows going back or forward, and the user's dragging
// hides it (scrolling down) or brings it back (scrolling up).

#include <memory>
#include <string>

#include "platform/ui/UIToolbar.h"
#include "platform/web/KeyValueObserving.h"
#include "platform/web/WKWebView.h"

class WKWebViewNavigationBar : public UIView, public NSKeyValueObserver {
 public:
  static constexpr CGFloat barHeight() { return 50; }
  // Gap between the arrows unless a positive backForwardSpace is set.
  static constexpr double kDefaultSpace = 30;
  static constexpr double kAnimationDuration = 0.25;

  explicit WKWebViewNavigationBar(CGRect frame = CGRectZero);

  std::shared_ptr<WKWebView> webView() const { return webView_.lock(); }
  // The viewer's resource bundle folder: setting it loads the arrow images.
  const std::string& bundle() const { return bundle_; }
  void setBundle(const std::string& bundle);
  void setTintColor(UIColorPtr color);

  std::shared_ptr<UIToolbar> toolbar() const { return toolbar_; }
  UIBarButtonItemPtr backbarItem() const { return backbarItem_; }
  UIBarButtonItemPtr forwardbarItem() const { return forwardbarItem_; }
  UIBarButtonItemPtr spacebarItem() const { return spacebarItem_; }
  CGPoint contentOffset() const { return contentOffset_; }
  bool canGoBack() const { return canGoBack_; }
  bool canGoForward() const { return canGoForward_; }
  double backForwardSpace() const { return backForwardSpace_; }
  void setBackForwardSpace(double space);

  void showToolBar(bool show);
  void showToolBarIfNeeded();
  void onBackAction();
  void onForwardAction();

  void observeValueForKeyPath(const std::string& keyPath, const void* object,
                              const NSKeyValueChange& change, void* context) override;

 private:
  void createSubviews();
  void applyTint();

  std::weak_ptr<WKWebView> webView_;
  std::string bundle_;
  UIImagePtr backImage_;
  UIImagePtr forwardImage_;
  std::shared_ptr<UIToolbar> toolbar_;
  UIBarButtonItemPtr backbarItem_;
  UIBarButtonItemPtr forwardbarItem_;
  UIBarButtonItemPtr spacebarItem_;
  CGPoint contentOffset_{0, 0};
  bool canGoBack_ = false;
  bool canGoForward_ = false;
  double backForwardSpace_ = 0;
};
