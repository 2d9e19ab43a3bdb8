#pragma once
// The thin loading bar at the top of the web viewer: a plain bar as wide as the progress.

#include <memory>
#include <string>

#include "platform/ui/UIView.h"
#include "platform/web/KeyValueObserving.h"

class WKWebViewProgressView : public UIView, public NSKeyValueObserver {
 public:
  static constexpr CGFloat height() { return 2.5; }

  explicit WKWebViewProgressView(CGRect frame = CGRectZero);

  std::shared_ptr<UIView> progressBar() const { return progressBar_; }
  double progress() const { return progress_; }
  void setProgress(double progress);

  void layoutSubviews() override;
  // "estimatedProgress" becomes the progress, except that a finished load (1.0) collapses
  // the bar to 0.
  void observeValueForKeyPath(const std::string& keyPath, const void* object,
                              const NSKeyValueChange& change, void* context) override;

 private:
  std::shared_ptr<UIView> progressBar_;
  double progress_ = 0;
};
