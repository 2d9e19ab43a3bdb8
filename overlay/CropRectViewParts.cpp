/*
 * Adds four half-transparent black views to the superview once, moves them around the frame on
 * each layout, and takes them out again on destruction.
 */
#include "overlay/CropRectViewParts.h"

CropDimmingStrips::~CropDimmingStrips() {
  for (UIViewPtr& strip : strips_) {
    if (strip) strip->removeFromSuperview();
  }
}

bool CropDimmingStrips::make(UIView& view, CGRect whole) {
  // The first slot stands for all four, since the loop below fills them together.
  if (strips_[0] || !view.superview()) return false;
  for (UIViewPtr& strip : strips_) {
    strip = std::make_shared<UIView>(whole);
    strip->setBackgroundColor(UIColor::colorWithWhite(0, 0.5));
    strip->setOpaque(false);
    view.superview()->insertSubviewBelow(strip, &view);
  }
  return true;
}

void CropDimmingStrips::layout(CGRect frame, CGRect whole) {
  if (!strips_[0]) return;
  const std::array<CGRect, 4> frames = cropDimmingStrips(frame, whole);
  for (std::size_t i = 0; i < strips_.size(); ++i) strips_[i]->setFrame(frames[i]);
}
