/*
 * Draws the record button from two parts: a white ring painted by the button itself and a red disc
 * that is a subview, so it can fade and change shape by animation. Highlighting drives the disc's
 * alpha and selection drives its corner radius and scale, so the two states do not overwrite each
 * other.
 */
#include "app/camera/QLBCaptureButton.h"

#include "platform/graphics/CGContext.h"
#include "platform/graphics/ViewPainter.h"

namespace {

// The ring covers the outer 6 points and the disc begins at 8, which leaves a gap of 2 points
// between them.
constexpr CGFloat kDiscInset = 8;
constexpr CGFloat kRingWidth = 6;
constexpr double kFadeSeconds = 0.2;
constexpr double kMorphDelay = 0.2;
constexpr double kMorphSeconds = 0.35;
constexpr CGFloat kRecordingScale = 0.6;

}  // namespace

QLBCaptureButton::QLBCaptureButton(CGRect frame) : UIButton(frame, UIButtonTypeCustom) {
  setupView();
}

void QLBCaptureButton::setupView() {
  setBackgroundColor(UIColor::clearColor());
  setTintColor(UIColor::clearColor());
  const CGRect disc = CGRectInset(bounds(), kDiscInset, kDiscInset);
  circleLayer = std::make_shared<UIView>(disc);
  circleLayer->setBackgroundColor(UIColor::colorWithRed(1, 0, 0, 1));
  // Touches on the disc must fall through to the button, which does the tracking.
  circleLayer->setUserInteractionEnabled(false);
  circleLayer->layer().setCornerRadius(disc.size.width / 2);
  addSubview(circleLayer);
}

void QLBCaptureButton::layoutSubviews() {
  UIButton::layoutSubviews();
  if (!circleLayer) return;
  const CGRect disc = CGRectInset(bounds(), kDiscInset, kDiscInset);
  // Bounds and centre are set instead of the frame because the disc is scaled down while selected;
  // a frame under a transform describes the scaled outline, not the disc's own size.
  circleLayer->setBounds(CGRectMake(0, 0, disc.size.width, disc.size.height));
  circleLayer->setCenter(CGPointMake(CGRectGetMidX(bounds()), CGRectGetMidY(bounds())));
}

void QLBCaptureButton::drawContent(ViewPainter& painter) {
  // A stroke is centred on its path, so half the line width of inset keeps the outer edge inside
  // the bounds.
  const CGRect ring = CGRectInset(bounds(), kRingWidth / 2, kRingWidth / 2);
  painter.drawWithCoreGraphics([&](const CGContextRef& c) {
    CGContextSetRGBStrokeColor(c, 1, 1, 1, 1);
    CGContextSetLineWidth(c, kRingWidth);
    CGContextStrokeEllipseInRect(c, ring);
  });
}

void QLBCaptureButton::setHighlighted(bool highlighted) {
  UIButton::setHighlighted(highlighted);
  if (!circleLayer) return;
  auto disc = circleLayer;
  UIView::animateWithDuration(
      kFadeSeconds, 0, UIViewAnimationOptionCurveEaseOut,
      [disc, highlighted] { disc->setAlpha(highlighted ? 0 : 1); }, nullptr);
}

void QLBCaptureButton::setSelected(bool selected) {
  // Read before the base class stores the new value; afterwards the two would be equal and the
  // shape would not change.
  const bool changed = selected != isSelected();
  UIButton::setSelected(selected);
  if (!circleLayer || !changed) return;
  // The bounds ignore the scale, so the width is the same in both states. A 68-point button has a
  // 52-point disc: radius 26 makes the circle, 13 the rounded square, shown at 0.6 as about 31
  // points wide.
  const CGFloat width = circleLayer->bounds().size.width;
  // The corner radius is a layer value the view animations do not reach: it takes its final
  // value at once, under the scale that runs with the platform's delay and duration.
  circleLayer->layer().setCornerRadius(selected ? width / 4 : width / 2);
  auto disc = circleLayer;
  UIView::animateWithDuration(
      kMorphSeconds, kMorphDelay, UIViewAnimationOptionCurveEaseInOut,
      [disc, selected] {
        disc->setTransform(selected ? CGAffineTransformMakeScale(kRecordingScale, kRecordingScale)
                                    : CGAffineTransformIdentity);
      },
      nullptr);
}
