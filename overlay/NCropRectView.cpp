#include "overlay/NCropRectView.h"

#include <cmath>
#include <cstdio>

#include "platform/graphics/UIImage.h"
#include "platform/ui/UIGestureRecognizer.h"

// ---------------------------------------------------------------------------------------------
// NResizeControl

NResizeControl::NResizeControl(CGRect frame)
    : UIView(CGRectMake(frame.origin.x, frame.origin.y, kSide, kSide)) {
  setBackgroundColor(UIColor::clearColor());
  setOpaque(false);
  addGestureRecognizer(std::make_shared<UIPanGestureRecognizer>(
      [this](UIGestureRecognizer& recognizer) { handlePan(recognizer); }));
}

void NResizeControl::handlePan(UIGestureRecognizer& recognizer) {
  auto* pan = dynamic_cast<UIPanGestureRecognizer*>(&recognizer);
  if (!pan) return;
  const CGPoint t = pan->translationInView(superview());
  std::shared_ptr<NResizeControlViewDelegate> delegate = delegate_.lock();
  switch (recognizer.state()) {
    case UIGestureRecognizerStateBegan:
      startPoint_ = CGPointMake(cropWholePoint(t.x), cropWholePoint(t.y));
      if (delegate) delegate->resizeControlViewDidBeginResizing(*this);
      break;
    case UIGestureRecognizerStateChanged:
      translation_ =
          CGPointMake(cropWholePoint(t.x + startPoint_.x), cropWholePoint(t.y + startPoint_.y));
      if (delegate) delegate->resizeControlViewDidResize(*this);
      break;
    case UIGestureRecognizerStateEnded:
    case UIGestureRecognizerStateCancelled:
      if (delegate) delegate->resizeControlViewDidEndResizing(*this);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// NCropRectView

std::shared_ptr<NCropRectView> NCropRectView::create(CGRect frame, bool hideBorder) {
  auto view = std::make_shared<NCropRectView>(frame, hideBorder);
  view->setUp();
  return view;
}

NCropRectView::NCropRectView(CGRect frame, bool hideBorder)
    : UIView(frame), hideBorder_(hideBorder) {
  setBackgroundColor(UIColor::clearColor());
  setOpaque(false);
  setContentMode(UIViewContentModeRedraw);
}

void NCropRectView::setUp() {
  if (hideBorder_) return;
  const CGRect b = bounds();
  border_ = std::make_shared<UIImageView>(CGRectInset(b, -kBorderOutset, -kBorderOutset));
  border_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  border_->setImage(UIImage::imageNamed("NBorder.png"));
  addSubview(border_);
  auto self = std::static_pointer_cast<NCropRectView>(sharedView());
  for (std::size_t i = 0; i < corners_.size(); ++i) {
    corners_[i] = std::make_shared<NResizeControl>();
    corners_[i]->setDelegate(self);
    corners_[i]->setTag(kCropCornerTags[i]);
    addSubview(corners_[i]);
  }
  addGestureRecognizer(std::make_shared<UIPanGestureRecognizer>(
      [this](UIGestureRecognizer& recognizer) { handlePan(recognizer); }));
}

NCropRectView::~NCropRectView() {
  std::puts("remove cropview");
  for (UIViewPtr& strip : strips_) {
    if (strip) strip->removeFromSuperview();
  }
}

void NCropRectView::setShowsGridMajor(bool shows) {
  showsGridMajor_ = shows;
  setNeedsDisplay();
}

void NCropRectView::setShowsGridMinor(bool shows) {
  showsGridMinor_ = shows;
  setNeedsDisplay();
}

void NCropRectView::setKeyframe(int keyframe) {
  if (keyframe == keyframe_) return;
  keyframe_ = keyframe;
  setNeedsDisplay();
}

void NCropRectView::setKeepingAspectRatio(bool keep, float aspect) {
  keepingAspectRatio_ = keep;
  fixedAspectRatio_ = cropFixedAspectRatio(keep, aspect);
}

void NCropRectView::setWholerc(CGRect whole) {
  wholerc_ = whole;
  if (strips_[0] || !superview()) return;
  for (UIViewPtr& strip : strips_) {
    strip = std::make_shared<UIView>(whole);
    strip->setBackgroundColor(UIColor::colorWithWhite(0, 0.5));
    strip->setOpaque(false);
    superview()->insertSubviewBelow(strip, this);
  }
  reback();
}

void NCropRectView::reback() {
  if (!strips_[0]) return;
  const std::array<CGRect, 4> frames = cropDimmingStrips(frame(), wholerc_);
  for (std::size_t i = 0; i < strips_.size(); ++i) strips_[i]->setFrame(frames[i]);
}

CropRectRules NCropRectView::rules() const {
  CropRectRules rules;
  rules.minimumSide = kMinimumSide;
  rules.fixedAspectRatio = fixedAspectRatio_;
  rules.keepingAspectRatio = keepingAspectRatio_;
  rules.hasLimit = haslimit_ != 0;
  rules.limit = limitrc_;
  return rules;
}

CGRect NCropRectView::fixmove(CGRect start, CGPoint translation) const {
  if (!haslimit_) return CGRectOffset(start, translation.x, translation.y);
  return cropMoveClamped(start, translation, limitrc_);
}

CGRect NCropRectView::cropRectMakeWithResizeControlView(const NResizeControl& control) const {
  return cropRectFromHandle(static_cast<int>(control.tag()), initialRect_, control.translation(),
                            frame(), rules());
}

CGRect NCropRectView::fixrc(CGRect proposed, int tag, CGRect initial) const {
  return cropResizeClamped(proposed, tag, initial, rules());
}

CGRect NCropRectView::constrainedRectWithRectBasisOfWidth(CGRect rect) const {
  return cropConstrainedByWidth(rect, fixedAspectRatio_);
}

CGRect NCropRectView::constrainedRectWithRectBasisOfHeight(CGRect rect) const {
  return cropConstrainedByHeight(rect, fixedAspectRatio_);
}

void NCropRectView::handlePan(UIGestureRecognizer& recognizer) {
  auto* pan = dynamic_cast<UIPanGestureRecognizer*>(&recognizer);
  if (!pan) return;
  if (recognizer.state() == UIGestureRecognizerStateBegan) {
    startFrame_ = frame();
  } else if (recognizer.state() == UIGestureRecognizerStateChanged) {
    std::puts("handle pan");
    setFrame(fixmove(startFrame_, pan->translationInView(superview())));
    reback();
    if (auto delegate = delegate_.lock()) delegate->cropRectViewEditingChanged(*this, 0);
  }
}

void NCropRectView::resizeControlViewDidBeginResizing(NResizeControl&) {
  initialRect_ = frame();
  if (auto delegate = delegate_.lock()) delegate->cropRectViewDidBeginEditing(*this);
}

void NCropRectView::resizeControlViewDidResize(NResizeControl& control) {
  const CGRect proposed = cropRectMakeWithResizeControlView(control);
  setFrame(fixrc(proposed, static_cast<int>(control.tag()), initialRect_));
  reback();
  if (auto delegate = delegate_.lock()) delegate->cropRectViewEditingChanged(*this, 1);
}

void NCropRectView::resizeControlViewDidEndResizing(NResizeControl&) {
  if (auto delegate = delegate_.lock()) delegate->cropRectViewDidEndEditing(*this);
}

void NCropRectView::layoutSubviews() {
  for (std::size_t i = 0; i < corners_.size(); ++i) {
    if (!corners_[i]) continue;
    corners_[i]->setFrame(
        cropHandleFrame(kCropCornerTags[i], bounds().size, corners_[i]->bounds().size));
  }
}

UIViewPtr NCropRectView::hitTest(CGPoint point, UIEvent* event) {
  if (!isUserInteractionEnabled() || isHidden() || alpha() < 0.01) return nullptr;
  // A handle sticks out of the rectangle by half its size; that half still takes the touch.
  for (auto it = corners_.rbegin(); it != corners_.rend(); ++it) {
    if (*it && !(*it)->isHidden() && CGRectContainsPoint((*it)->frame(), point)) return *it;
  }
  return UIView::hitTest(point, event);
}

void NCropRectView::drawContent(ViewPainter& painter) {
  for (const CropGridLine& line : cropGridLines(bounds().size, showsGridMajor_, showsGridMinor_,
                                                keyframe_ != 0, CropGridRounding::kTruncate)) {
    painter.fillRect(line.rect, cropGridLineColour(line.colour));
  }
}
