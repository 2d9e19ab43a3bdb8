/*
 * Turns load progress into the width of a single child bar. Setting the progress only stores it
 * and requests a layout; the layout pass computes the width.
 */
#include "ui/WKWebViewProgressView.h"

#include <algorithm>

WKWebViewProgressView::WKWebViewProgressView(CGRect frame) : UIView(frame) {
  setBackgroundColor(UIColor::clearColor());
  setOpaque(false);
  setUserInteractionEnabled(false);
  progressBar_ = std::make_shared<UIView>(CGRectZero);
  addSubview(progressBar_);
}

void WKWebViewProgressView::setProgress(double progress) {
  progress_ = progress;
  setNeedsLayout();
}

void WKWebViewProgressView::layoutSubviews() {
  // The stored value is not clamped, only the width is: 0.4 in a view 320 wide gives 128, and 1.7
  // gives the full 320.
  double fraction = std::clamp(progress_, 0.0, 1.0);
  progressBar_->setFrame(CGRectMake(0, 0, bounds().size.width * fraction, bounds().size.height));
}

void WKWebViewProgressView::observeValueForKeyPath(const std::string& keyPath, const void* object,
                                                   const NSKeyValueChange& change, void* context) {
  if (keyPath != "estimatedProgress") return;
  const double* value = std::any_cast<double>(&change.newValue);
  if (!value) return;
  setProgress(*value == 1.0 ? 0.0 : *value);
  // Applies the requested layout now rather than at the next pass.
  layoutIfNeeded();
}
