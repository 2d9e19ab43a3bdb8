/*
 * Draws a dark rounded box with a spinner or progress pie and up to two lines of text, and fades
 * it in and out. The setters store state and ask for a refresh. boxRect and contentTop turn that
 * state into geometry used by both layoutSubviews and drawContent, so labels and drawn shapes line
 * up. show and the hide calls share hideGeneration_, a counter by which a later call makes an
 * earlier pending hide lapse.
 */
#include "platform/ui/ProgressHUD.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/RunLoop.h"

namespace {
constexpr CGFloat kBoxPadding = 20;
constexpr CGFloat kIndicatorSide = 37;
constexpr CGFloat kMinimumBoxSide = 120;
constexpr CGFloat kLabelHeight = 22;
constexpr CGFloat kDetailsHeight = 18;
constexpr int kSpokes = 12;
}  // namespace

ProgressHUD::ProgressHUD() { setUp(); }

ProgressHUD::ProgressHUD(const UIView& view) : UIView(view.bounds()) { setUp(); }

// Leaves the view hidden at alpha 0 until show. The background is clear because drawContent paints
// the box itself.
void ProgressHUD::setUp() {
  setBackgroundColor(UIColor::clearColor());
  setOpaque(false);
  setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  setAlpha(0);
  setHidden(true);
  label_ = std::make_shared<UILabel>();
  label_->setFont(UIFont::boldSystemFontOfSize(16));
  label_->setTextColor(UIColor::whiteColor());
  label_->setTextAlignment(NSTextAlignmentCenter);
  label_->setBackgroundColor(UIColor::clearColor());
  details_ = std::make_shared<UILabel>();
  details_->setFont(UIFont::boldSystemFontOfSize(12));
  details_->setTextColor(UIColor::whiteColor());
  details_->setTextAlignment(NSTextAlignmentCenter);
  details_->setBackgroundColor(UIColor::clearColor());
  addSubview(label_);
  addSubview(details_);
}

void ProgressHUD::setMode(ProgressHUDMode mode) {
  mode_ = mode;
  setNeedsLayout();
  contentChanged();
}

void ProgressHUD::setLabelText(const std::string& text) {
  label_->setText(text);
  setNeedsLayout();
  contentChanged();
}

void ProgressHUD::setDetailsLabelText(const std::string& text) {
  details_->setText(text);
  setNeedsLayout();
  contentChanged();
}

void ProgressHUD::setProgress(float progress) {
  // The finite check comes first because clamp would let NaN through; infinity also becomes 0, not
  // 1.
  progress_ = std::isfinite(progress) ? std::clamp(progress, 0.0f, 1.0f) : 0.0f;
  contentChanged();
}

// Height adds up padding, indicator and each non-empty line, then gets a floor. With an indicator
// and both texts it is 40 + 37 + 26 + 22 = 125, so the width is at least 125 too; with the label
// alone, 103 is raised to 120.
CGRect ProgressHUD::boxRect() const {
  CGSize b = bounds().size;
  CGFloat width = kMinimumBoxSide, height = kBoxPadding * 2;
  if (mode_ != ProgressHUDModeText) height += kIndicatorSide;
  auto widen = [&](const UILabel& l, CGFloat lineHeight) {
    if (l.text().empty()) return;
    // In a view 320 wide, text is measured against 240 and can widen the box to 280 at most.
    CGSize fits = l.sizeThatFits(CGSizeMake(b.width - 4 * kBoxPadding, lineHeight));
    width = std::max(width, std::min(b.width - 2 * kBoxPadding, fits.width + 2 * kBoxPadding));
    height += lineHeight + 4;
  };
  widen(*label_, kLabelHeight);
  widen(*details_, kDetailsHeight);
  height = std::max(height, mode_ == ProgressHUDModeText ? CGFloat(60) : kMinimumBoxSide);
  width = std::max(width, height);  // never taller than wide: a square at the least
  return CGRectMake(std::round((b.width - width) / 2), std::round((b.height - height) / 2), width,
                    height);
}

// Centres the content block in the box. It must count the same heights and gaps as layoutSubviews:
// indicator and label make 37 + 26 = 63, so in a box 120 high the block starts 29 down.
CGFloat ProgressHUD::contentTop(CGRect box) const {
  CGFloat content = mode_ != ProgressHUDModeText ? kIndicatorSide : 0;
  if (!label_->text().empty()) content += kLabelHeight + 4;
  if (!details_->text().empty()) content += kDetailsHeight + 4;
  // Without an indicator there is one gap fewer than there are lines, so the last one is taken
  // off.
  if (mode_ == ProgressHUDModeText && content > 0) content -= 4;
  return box.origin.y + std::round((box.size.height - content) / 2);
}

void ProgressHUD::layoutSubviews() {
  CGRect box = boxRect();
  CGFloat y = contentTop(box);
  if (mode_ != ProgressHUDModeText) y += kIndicatorSide + 4;
  CGFloat innerX = box.origin.x + kBoxPadding / 2, innerW = box.size.width - kBoxPadding;
  label_->setHidden(label_->text().empty());
  details_->setHidden(details_->text().empty());
  if (!label_->text().empty()) {
    label_->setFrame(CGRectMake(innerX, y, innerW, kLabelHeight));
    y += kLabelHeight + 4;
  }
  // Here y is below the label, or in the label's own place when that is empty.
  if (!details_->text().empty()) details_->setFrame(CGRectMake(innerX, y, innerW, kDetailsHeight));
}

void ProgressHUD::drawContent(ViewPainter& painter) {
  CGRect box = boxRect();
  const ProgressHUDMode mode = mode_;
  const float progress = progress_;
  const CGFloat top = contentTop(box);
  painter.drawWithCoreGraphics([&](const CGContextRef& c) {
    // The box: rounded, dark, slightly see-through.
    const CGFloat r = 10;
    CGFloat x0 = box.origin.x, y0 = box.origin.y;
    CGFloat x1 = x0 + box.size.width, y1 = y0 + box.size.height;
    CGContextBeginPath(c);
    CGContextMoveToPoint(c, x0 + r, y0);
    CGContextAddArcToPoint(c, x1, y0, x1, y1, r);
    CGContextAddArcToPoint(c, x1, y1, x0, y1, r);
    CGContextAddArcToPoint(c, x0, y1, x0, y0, r);
    CGContextAddArcToPoint(c, x0, y0, x1, y0, r);
    CGContextClosePath(c);
    CGContextSetRGBFillColor(c, 0, 0, 0, 0.8);
    CGContextFillPath(c);
    if (mode == ProgressHUDModeText) return;
    CGPoint centre{CGRectGetMidX(box), top + kIndicatorSide / 2};
    CGFloat radius = kIndicatorSide / 2 - 2;
    if (mode == ProgressHUDModeDeterminate) {
      CGContextSetRGBStrokeColor(c, 1, 1, 1, 1);
      CGContextSetLineWidth(c, 2);
      CGContextStrokeEllipseInRect(
          c, CGRectMake(centre.x - radius, centre.y - radius, 2 * radius, 2 * radius));
      // At 0.25 the wedge ends at angle 0, three o'clock. At 0 just the ring is drawn.
      if (progress > 0) {
        CGContextBeginPath(c);
        CGContextMoveToPoint(c, centre.x, centre.y);
        // Clockwise on screen from twelve o'clock.
        CGContextAddArc(c, centre.x, centre.y, radius - 3, -M_PI / 2,
                        -M_PI / 2 + 2 * M_PI * progress, 0);
        CGContextClosePath(c);
        CGContextSetRGBFillColor(c, 1, 1, 1, 1);
        CGContextFillPath(c);
      }
      return;
    }
    // Spinner: spokes fading round the circle.
    CGContextSetLineWidth(c, 3);
    CGContextSetLineCap(c, kCGLineCapRound);
    for (int i = 0; i < kSpokes; ++i) {
      double angle = 2 * M_PI * i / kSpokes;
      double cs = std::cos(angle), sn = std::sin(angle);
      // Alpha runs from 0.25 at the first spoke to exactly 1 at the twelfth, hence the division by
      // kSpokes - 1.
      CGContextSetRGBStrokeColor(c, 1, 1, 1, 0.25 + 0.75 * i / (kSpokes - 1));
      CGContextBeginPath(c);
      CGContextMoveToPoint(c, centre.x + cs * radius * 0.5, centre.y + sn * radius * 0.5);
      CGContextAddLineToPoint(c, centre.x + cs * radius, centre.y + sn * radius);
      CGContextStrokePath(c);
    }
  });
}

void ProgressHUD::show(bool animated) {
  ++hideGeneration_;  // a pending delayed hide no longer applies
  showing_ = true;
  setHidden(false);
  setUserInteractionEnabled(true);
  // The superview may have changed size since the HUD was built.
  if (superview()) setFrame(superview()->bounds());
  setNeedsLayout();
  // Laid out before the fade starts, so the labels are already in place as the box appears.
  layoutIfNeeded();
  if (animated) {
    UIView::animateWithDuration(kFadeDuration, [this] { setAlpha(1); });
  } else {
    setAlpha(1);
  }
}

void ProgressHUD::hide(bool animated) {
  if (!showing_) return;
  showing_ = false;
  // Advancing the counter also makes pending delayed hides lapse.
  unsigned generation = ++hideGeneration_;
  if (!animated) {
    setAlpha(0);
    finishHide();
    return;
  }
  // The completion holds no owning reference, so it does nothing if the HUD is gone by then. The
  // HUD must be owned by a shared_ptr, or this pointer is empty and finishHide never runs after a
  // fade.
  std::weak_ptr<UIResponder> weak = weak_from_this();
  UIView::animateWithDuration(
      kFadeDuration, [this] { setAlpha(0); },
      [weak, generation](bool) {
        auto self = std::static_pointer_cast<ProgressHUD>(weak.lock());
        // A show during the fade has advanced the counter, and finishing then would hide a HUD
        // that is wanted again.
        if (self && self->hideGeneration_ == generation) self->finishHide();
      });
}

void ProgressHUD::hide(bool animated, double afterDelay) {
  // Read without advancing, so several delayed hides can wait together; the first to take effect
  // makes the others lapse.
  unsigned generation = hideGeneration_;
  std::weak_ptr<UIResponder> weak = weak_from_this();
  RunLoop::main().addTimer(std::max(0.0, afterDelay), [weak, generation, animated] {
    auto self = std::static_pointer_cast<ProgressHUD>(weak.lock());
    if (self && self->hideGeneration_ == generation) self->hide(animated);
  });
}

void ProgressHUD::finishHide() {
  setHidden(true);
  // Keep the removal last, as the superview may hold the last owning reference.
  if (removeOnHide_) removeFromSuperview();
}
