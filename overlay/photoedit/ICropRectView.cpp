#include "overlay/photoedit/ICropRectView.h"

#include <cmath>
#include <cstdio>

#include "platform/ui/UIGestureRecognizer.h"

// ---------------------------------------------------------------------------------------------
// IResizeControl

IResizeControl::IResizeControl(CGRect frame)
    : UIView(CGRectMake(frame.origin.x, frame.origin.y, kSide, kSide)) {
  setBackgroundColor(UIColor::clearColor());
  setOpaque(false);
  const CGFloat inset = (kSide - kDiscDiameter) / 2;
  auto disc = std::make_shared<UIView>(CGRectMake(inset, inset, kDiscDiameter, kDiscDiameter));
  disc->setBackgroundColor(UIColor::whiteColor());
  disc->layer().setCornerRadius(kDiscDiameter / 2);
  disc->setClipsToBounds(true);
  disc->setUserInteractionEnabled(false);
  addSubview(disc);
  addGestureRecognizer(std::make_shared<UIPanGestureRecognizer>(
      [this](UIGestureRecognizer& recognizer) { handlePan(recognizer); }));
}

void IResizeControl::handlePan(UIGestureRecognizer& recognizer) {
  auto* pan = dynamic_cast<UIPanGestureRecognizer*>(&recognizer);
  if (!pan) return;
  const CGPoint t = pan->translationInView(superview());
  std::shared_ptr<IResizeControlViewDelegate> delegate = delegate_.lock();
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
// ICropRectView

std::shared_ptr<ICropRectView> ICropRectView::create(CGRect frame, bool hideBorder) {
  auto view = std::make_shared<ICropRectView>(frame, hideBorder);
  view->setUp();
  return view;
}

ICropRectView::ICropRectView(CGRect frame, bool hideBorder)
    : UIView(frame), hideBorder_(hideBorder) {
  setBackgroundColor(UIColor::clearColor());
  setOpaque(false);
  setContentMode(UIViewContentModeRedraw);
}

void ICropRectView::setUp() {
  if (hideBorder_) return;
  imageView_ = std::make_shared<UIImageView>(bounds());
  imageView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                  UIViewAutoresizingFlexibleHeight);
  imageView_->setImage(image_);
  addSubview(imageView_);
  auto self = std::static_pointer_cast<ICropRectView>(sharedView());
  for (std::size_t i = 0; i < corners_.size(); ++i) {
    corners_[i] = std::make_shared<IResizeControl>();
    corners_[i]->setDelegate(self);
    corners_[i]->setTag(kCropCornerTags[i]);
    addSubview(corners_[i]);
  }
  addGestureRecognizer(std::make_shared<UIPanGestureRecognizer>(
      [this](UIGestureRecognizer& recognizer) { handlePan(recognizer); }));
}

ICropRectView::~ICropRectView() {
  std::puts("remove cropview");
  for (UIViewPtr& strip : strips_) {
    if (strip) strip->removeFromSuperview();
  }
}

void ICropRectView::setImage(UIImagePtr image) {
  image_ = std::move(image);
  if (imageView_) imageView_->setImage(image_);
}

void ICropRectView::setShowsGridMajor(bool shows) {
  showsGridMajor_ = shows;
  setNeedsDisplay();
}

void ICropRectView::setShowsGridMinor(bool shows) {
  showsGridMinor_ = shows;
  setNeedsDisplay();
}

void ICropRectView::setKeyframe(int keyframe) {
  if (keyframe == keyframe_) return;
  keyframe_ = keyframe;
  setNeedsDisplay();
}

void ICropRectView::setKeepingAspectRatio(bool keep, float aspect) {
  keepingAspectRatio_ = keep;
  fixedAspectRatio_ = cropFixedAspectRatio(keep, aspect);
}

void ICropRectView::setWholerc(CGRect whole) {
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

void ICropRectView::reback() {
  if (!strips_[0]) return;
  const std::array<CGRect, 4> frames = cropDimmingStrips(frame(), wholerc_);
  for (std::size_t i = 0; i < strips_.size(); ++i) strips_[i]->setFrame(frames[i]);
}

CropRectRules ICropRectView::rules() const {
  CropRectRules rules;
  rules.minimumSide = kMinimumSide;
  rules.fixedAspectRatio = fixedAspectRatio_;
  rules.keepingAspectRatio = keepingAspectRatio_;
  rules.hasLimit = haslimit_ != 0;
  rules.limit = limitrc_;
  return rules;
}

CGRect ICropRectView::fixmove(CGRect start, CGPoint translation) const {
  if (!haslimit_) return start;
  return cropMoveClamped(start, translation, limitrc_);
}

CGRect ICropRectView::cropRectMakeWithResizeControlView(const IResizeControl& control) const {
  return cropRectFromHandle(static_cast<int>(control.tag()), initialRect_, control.translation(),
                            frame(), rules());
}

CGRect ICropRectView::fixrc(CGRect proposed, int tag, CGRect initial) const {
  return cropResizeClamped(proposed, tag, initial, rules());
}

CGRect ICropRectView::constrainedRectWithRectBasisOfWidth(CGRect rect) const {
  return cropConstrainedByWidth(rect, fixedAspectRatio_);
}

CGRect ICropRectView::constrainedRectWithRectBasisOfHeight(CGRect rect) const {
  return cropConstrainedByHeight(rect, fixedAspectRatio_);
}

void ICropRectView::handlePan(UIGestureRecognizer& recognizer) {
  auto* pan = dynamic_cast<UIPanGestureRecognizer*>(&recognizer);
  if (!pan) return;
  const CGPoint translation = pan->translationInView(superview());
  switch (recognizer.state()) {
    case UIGestureRecognizerStateBegan:
      startPoint_ = translation;
      startFrame_ = frame();
      initialRect_ = frame();
      if (auto delegate = delegate_.lock()) delegate->cropRectViewDidBeginEditing(*this);
      break;
    case UIGestureRecognizerStateChanged:
      std::puts("handle pan");
      setFrame(fixmove(startFrame_, translation));
      reback();
      if (auto delegate = delegate_.lock()) delegate->cropRectViewEditingChanged(*this, 0);
      break;
    case UIGestureRecognizerStateEnded:
    case UIGestureRecognizerStateCancelled:
      if (auto delegate = delegate_.lock()) delegate->cropRectViewDidEndEditing(*this);
      break;
    default:
      break;
  }
}

void ICropRectView::resizeControlViewDidBeginResizing(IResizeControl&) {
  initialRect_ = frame();
  if (auto delegate = delegate_.lock()) delegate->cropRectViewDidBeginEditing(*this);
}

void ICropRectView::resizeControlViewDidResize(IResizeControl& control) {
  const CGRect proposed = cropRectMakeWithResizeControlView(control);
  setFrame(fixrc(proposed, static_cast<int>(control.tag()), initialRect_));
  reback();
  if (auto delegate = delegate_.lock()) delegate->cropRectViewEditingChanged(*this, 1);
}

void ICropRectView::resizeControlViewDidEndResizing(IResizeControl&) {
  if (auto delegate = delegate_.lock()) delegate->cropRectViewDidEndEditing(*this);
}

void ICropRectView::layoutSubviews() {
  for (std::size_t i = 0; i < corners_.size(); ++i) {
    if (!corners_[i]) continue;
    corners_[i]->setFrame(
        cropHandleFrame(kCropCornerTags[i], bounds().size, corners_[i]->bounds().size));
  }
}

UIViewPtr ICropRectView::hitTest(CGPoint point, UIEvent* event) {
  if (!isUserInteractionEnabled() || isHidden() || alpha() < 0.01) return nullptr;
  // A handle sticks out of the rectangle by half its size; that half still takes the touch.
  for (auto it = corners_.rbegin(); it != corners_.rend(); ++it) {
    if (*it && !(*it)->isHidden() && CGRectContainsPoint((*it)->frame(), point)) return *it;
  }
  return UIView::hitTest(point, event);
}

void ICropRectView::drawContent(ViewPainter& painter) {
  for (const CropGridLine& line : cropGridLines(bounds().size, showsGridMajor_, showsGridMinor_,
                                                keyframe_ != 0, CropGridRounding::kNearest)) {
    painter.fillRect(line.rect, cropGridLineColour(line.colour));
  }
}
