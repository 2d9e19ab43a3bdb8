/*
 * Lets the user move and resize a rectangle that shows an image, and keeps the darkened surround
 * fitted to it. A drag inside goes to ICropRectView::handlePan, while a drag on a corner disc
 * arrives through the resizeControlView callbacks. Both work from a frame saved when the gesture
 * began, set the new frame, lay the strips again with reback() and only then tell the delegate.
 * Limit, aspect ratio and grid state sit together in settings_, which the drags and the drawing
 * both consult.
 */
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
  // (20 - 14) / 2 = 3, so the disc sits centred at (3, 3), and a corner radius of 7 makes the
  // 14-point square a circle.
  const CGFloat inset = (kSide - kDiscDiameter) / 2;
  auto disc = std::make_shared<UIView>(CGRectMake(inset, inset, kDiscDiameter, kDiscDiameter));
  disc->setBackgroundColor(UIColor::whiteColor());
  disc->layer().setCornerRadius(kDiscDiameter / 2);
  disc->setClipsToBounds(true);
  // Touches must land on the control itself, which carries the pan recognizer, and not on the
  // disc.
  disc->setUserInteractionEnabled(false);
  addSubview(disc);
  addGestureRecognizer(std::make_shared<UIPanGestureRecognizer>(
      [this](UIGestureRecognizer& recognizer) { handlePan(recognizer); }));
}

void IResizeControl::handlePan(UIGestureRecognizer& recognizer) {
  cropHandlePan(*this, recognizer, drag_, delegate_);
}

// ---------------------------------------------------------------------------------------------
// ICropRectView

std::shared_ptr<ICropRectView> ICropRectView::create(CGRect frame, bool hideBorder) {
  // Done in two steps because setUp() needs a shared_ptr to the view, which does not exist while
  // the constructor runs.
  auto view = std::make_shared<ICropRectView>(frame, hideBorder);
  view->setUp();
  return view;
}

ICropRectView::ICropRectView(CGRect frame, bool hideBorder)
    : UIView(frame), hideBorder_(hideBorder) {
  setBackgroundColor(UIColor::clearColor());
  setOpaque(false);
  // A change of size draws the grid anew for the new bounds; otherwise the old drawing would be
  // stretched.
  setContentMode(UIViewContentModeRedraw);
}

void ICropRectView::setUp() {
  // From here on imageView_ and corners_ stay null for a view without a border, so code that uses
  // them has to allow for that, as setImage does.
  if (hideBorder_) return;
  imageView_ = std::make_shared<UIImageView>(bounds());
  imageView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                  UIViewAutoresizingFlexibleHeight);
  imageView_->setImage(image_);
  addSubview(imageView_);
  auto self = std::static_pointer_cast<ICropRectView>(sharedView());
  for (std::size_t i = 0; i < corners_.size(); ++i) {
    corners_[i] = std::make_shared<IResizeControl>();
    // The control keeps only a weak reference, so the corners do not keep alive the view that owns
    // them.
    corners_[i]->setDelegate(self);
    // The tag is how a resize later knows which corner is being dragged.
    corners_[i]->setTag(kCropCornerTags[i]);
    addSubview(corners_[i]);
  }
  addGestureRecognizer(std::make_shared<UIPanGestureRecognizer>(
      [this](UIGestureRecognizer& recognizer) { handlePan(recognizer); }));
}

ICropRectView::~ICropRectView() {
  std::puts("remove cropview");
  // The strips go with their holder.
}

void ICropRectView::setImage(UIImagePtr image) {
  image_ = std::move(image);
  if (imageView_) imageView_->setImage(image_);
}

void ICropRectView::setShowsGridMajor(bool shows) {
  settings_.showsGridMajor = shows;
  setNeedsDisplay();
}

void ICropRectView::setShowsGridMinor(bool shows) {
  settings_.showsGridMinor = shows;
  setNeedsDisplay();
}

void ICropRectView::setKeyframe(int keyframe) {
  if (settings_.setKeyframe(keyframe)) setNeedsDisplay();
}

void ICropRectView::setKeepingAspectRatio(bool keep, float aspect) {
  settings_.setKeepingAspectRatio(keep, aspect);
}

void ICropRectView::setWholerc(CGRect whole) {
  settings_.wholerc = whole;
  if (strips_.make(*this, whole)) reback();
}

// Uses frame(), not bounds(), because the strips are siblings in the superview and need its
// coordinates.
void ICropRectView::reback() { strips_.layout(frame(), settings_.wholerc); }

CropRectRules ICropRectView::rules() const { return settings_.rules(kMinimumSide); }

CGRect ICropRectView::fixmove(CGRect start, CGPoint translation) const {
  if (!settings_.haslimit) return start;
  return cropMoveClamped(start, translation, settings_.limitrc);
}

CGRect ICropRectView::cropRectMakeWithResizeControlView(const IResizeControl& control) const {
  return cropRectFromHandle(static_cast<int>(control.tag()), initialRect_, control.translation(),
                            frame(), rules());
}

CGRect ICropRectView::fixrc(CGRect proposed, int tag, CGRect initial) const {
  return cropResizeClamped(proposed, tag, initial, rules());
}

CGRect ICropRectView::constrainedRectWithRectBasisOfWidth(CGRect rect) const {
  return cropConstrainedByWidth(rect, settings_.fixedAspectRatio);
}

CGRect ICropRectView::constrainedRectWithRectBasisOfHeight(CGRect rect) const {
  return cropConstrainedByHeight(rect, settings_.fixedAspectRatio);
}

void ICropRectView::handlePan(UIGestureRecognizer& recognizer) {
  auto* pan = dynamic_cast<UIPanGestureRecognizer*>(&recognizer);
  if (!pan) return;
  // Measured in the superview, the same coordinates as the frame it is added to.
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
      // The translation is the total since the drag began, so it is added to startFrame_ and not
      // to the current frame. From x 100, translations of 5 and then 12 give 105 and 112 if the
      // limit allows; adding to the current frame would give 117.
      setFrame(fixmove(startFrame_, translation));
      reback();
      if (auto delegate = delegate_.lock()) delegate->cropRectViewEditingChanged(*this, 0);
      break;
    case UIGestureRecognizerStateEnded:
    // An interrupted drag ends like a finished one: the frame stays where it got to, and a
    // delegate that saw the beginning also sees an end.
    case UIGestureRecognizerStateCancelled:
      if (auto delegate = delegate_.lock()) delegate->cropRectViewDidEndEditing(*this);
      break;
    default:
      break;
  }
}

void ICropRectView::resizeControlViewDidBeginResizing(IResizeControl&) {
  // Every step of the resize is computed from this rectangle, since the control's translation
  // counts from the start of its drag.
  initialRect_ = frame();
  if (auto delegate = delegate_.lock()) delegate->cropRectViewDidBeginEditing(*this);
}

void ICropRectView::resizeControlViewDidResize(IResizeControl& control) {
  setFrame(settings_.resized(static_cast<int>(control.tag()), initialRect_, control.translation(),
                             frame(), kMinimumSide));
  // The strips follow the new frame before the delegate hears of it, so the delegate finds both up
  // to date.
  reback();
  if (auto delegate = delegate_.lock()) delegate->cropRectViewEditingChanged(*this, 1);
}

void ICropRectView::resizeControlViewDidEndResizing(IResizeControl&) {
  if (auto delegate = delegate_.lock()) delegate->cropRectViewDidEndEditing(*this);
}

void ICropRectView::layoutSubviews() { cropLayoutHandles(corners_, bounds().size); }

UIViewPtr ICropRectView::hitTest(CGPoint point, UIEvent* event) {
  // The same conditions under which a UIKit view ignores touches; they are repeated here because
  // the handles are tried before the base class.
  if (!isUserInteractionEnabled() || isHidden() || alpha() < 0.01) return nullptr;
  // The base test refuses points outside the bounds, so asking the handles first lets any part of
  // one that hangs over the edge take the touch.
  if (UIViewPtr handle = cropHandleAt(corners_, point)) return handle;
  return UIView::hitTest(point, event);
}

// The lines are worked out from settings_ on each draw, so a setter that changes the grid has only
// to request a redraw.
void ICropRectView::drawContent(ViewPainter& painter) {
  for (const CropGridLine& line : settings_.gridLines(bounds().size, CropGridRounding::kNearest)) {
    painter.fillRect(line.rect, cropGridLineColour(line.colour));
  }
}
