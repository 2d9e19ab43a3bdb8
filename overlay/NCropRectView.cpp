/*
 * Turns drags on a rectangle and its corner handles into new frames, and keeps the dimming strips
 * and the owner in step. A drag inside moves the frame from startFrame_; a handle's drag comes
 * back through the resize callbacks, which compute from initialRect_. Both then set the frame, lay
 * out the strips and tell the delegate, in that order. The limit, ratio and grid choices live in
 * settings_, which the geometry functions and the drawing share.
 */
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
  // The callback holds a plain this, so the recognizer doesn't keep its own view alive.
  addGestureRecognizer(std::make_shared<UIPanGestureRecognizer>(
      [this](UIGestureRecognizer& recognizer) { handlePan(recognizer); }));
}

void NResizeControl::handlePan(UIGestureRecognizer& recognizer) {
  cropHandlePan(*this, recognizer, drag_, delegate_);
}

// ---------------------------------------------------------------------------------------------
// NCropRectView

std::shared_ptr<NCropRectView> NCropRectView::create(CGRect frame, bool hideBorder) {
  auto view = std::make_shared<NCropRectView>(frame, hideBorder);
  // setUp needs a shared pointer to this view, which doesn't exist until make_shared has returned,
  // so the constructor can't do this work.
  view->setUp();
  return view;
}

NCropRectView::NCropRectView(CGRect frame, bool hideBorder)
    : UIView(frame), hideBorder_(hideBorder) {
  setBackgroundColor(UIColor::clearColor());
  setOpaque(false);
  // A change of size draws the grid afresh instead of stretching the old picture of it.
  setContentMode(UIViewContentModeRedraw);
}

void NCropRectView::setUp() {
  // Leaving here keeps border_ and the corners null, so their accessors return null for such a
  // view.
  if (hideBorder_) return;
  const CGRect b = bounds();
  // A negative inset grows the rectangle: bounds of 200 x 100 give a border of 208 x 108 at (-4,
  // -4).
  border_ = std::make_shared<UIImageView>(CGRectInset(b, -kBorderOutset, -kBorderOutset));
  border_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  // Stretched between its caps so that the corner marks keep their size on any rectangle.
  if (UIImagePtr art = UIImage::imageNamed("NBorder.png")) {
    const UIEdgeInsets caps{kBorderCapInset, kBorderCapInset, kBorderCapInset, kBorderCapInset};
    border_->setImage(art->resizableImageWithCapInsets(caps, UIImageResizingModeStretch));
  }
  // The border goes in before the handles so that they lie above it, and it is added even when its
  // image could not be loaded.
  addSubview(border_);
  auto self = std::static_pointer_cast<NCropRectView>(sharedView());
  for (std::size_t i = 0; i < corners_.size(); ++i) {
    corners_[i] = std::make_shared<NResizeControl>();
    // The handle stores a weak pointer, so the view owning its handles makes no ownership cycle.
    corners_[i]->setDelegate(self);
    // The tag tells the resize arithmetic which corner is dragged, so the tags must stay in the
    // order of corners_.
    corners_[i]->setTag(kCropCornerTags[i]);
    addSubview(corners_[i]);
  }
  addGestureRecognizer(std::make_shared<UIPanGestureRecognizer>(
      [this](UIGestureRecognizer& recognizer) { handlePan(recognizer); }));
}

NCropRectView::~NCropRectView() {
  std::puts("remove cropview");
  // The strips go with their holder.
}

void NCropRectView::setShowsGridMajor(bool shows) {
  settings_.showsGridMajor = shows;
  setNeedsDisplay();
}

void NCropRectView::setShowsGridMinor(bool shows) {
  settings_.showsGridMinor = shows;
  setNeedsDisplay();
}

void NCropRectView::setKeyframe(int keyframe) {
  if (settings_.setKeyframe(keyframe)) setNeedsDisplay();
}

// The current frame is left as it is; the ratio is applied from the next resize on.
void NCropRectView::setKeepingAspectRatio(bool keep, float aspect) {
  settings_.setKeepingAspectRatio(keep, aspect);
}

void NCropRectView::setWholerc(CGRect whole) {
  settings_.wholerc = whole;
  // The rectangle is stored first because reback reads it from settings_. On later calls the
  // strips follow the new value only at the next reback.
  if (strips_.make(*this, whole)) reback();
}

void NCropRectView::reback() { strips_.layout(frame(), settings_.wholerc); }

CropRectRules NCropRectView::rules() const { return settings_.rules(kMinimumSide); }

CGRect NCropRectView::fixmove(CGRect start, CGPoint translation) const {
  if (!settings_.haslimit) return CGRectOffset(start, translation.x, translation.y);
  return cropMoveClamped(start, translation, settings_.limitrc);
}

// Relies on initialRect_, which is set when a handle's drag begins.
CGRect NCropRectView::cropRectMakeWithResizeControlView(const NResizeControl& control) const {
  return cropRectFromHandle(static_cast<int>(control.tag()), initialRect_, control.translation(),
                            frame(), rules());
}

CGRect NCropRectView::fixrc(CGRect proposed, int tag, CGRect initial) const {
  return cropResizeClamped(proposed, tag, initial, rules());
}

CGRect NCropRectView::constrainedRectWithRectBasisOfWidth(CGRect rect) const {
  return cropConstrainedByWidth(rect, settings_.fixedAspectRatio);
}

CGRect NCropRectView::constrainedRectWithRectBasisOfHeight(CGRect rect) const {
  return cropConstrainedByHeight(rect, settings_.fixedAspectRatio);
}

void NCropRectView::handlePan(UIGestureRecognizer& recognizer) {
  auto* pan = dynamic_cast<UIPanGestureRecognizer*>(&recognizer);
  if (!pan) return;
  if (recognizer.state() == UIGestureRecognizerStateBegan) {
    startFrame_ = frame();
  } else if (recognizer.state() == UIGestureRecognizerStateChanged) {
    std::puts("handle pan");
    // The translation counts from the drag's start, so it is added to startFrame_: from x = 100,
    // offsets of 10 and then 25 give 110 and 125, not 135. It is measured in the superview, whose
    // coordinates the frame uses and which doesn't move with the drag.
    setFrame(fixmove(startFrame_, pan->translationInView(superview())));
    reback();
    if (auto delegate = delegate_.lock()) delegate->cropRectViewEditingChanged(*this, 0);
  }
}

void NCropRectView::resizeControlViewDidBeginResizing(NResizeControl&) {
  // Taken before the delegate hears of the drag, so a frame the delegate sets in that call doesn't
  // alter the resize's base.
  initialRect_ = frame();
  if (auto delegate = delegate_.lock()) delegate->cropRectViewDidBeginEditing(*this);
}

void NCropRectView::resizeControlViewDidResize(NResizeControl& control) {
  setFrame(settings_.resized(static_cast<int>(control.tag()), initialRect_, control.translation(),
                             frame(), kMinimumSide));
  // The strips are moved before the delegate is called, so it finds them matching the new frame.
  reback();
  if (auto delegate = delegate_.lock()) delegate->cropRectViewEditingChanged(*this, 1);
}

void NCropRectView::resizeControlViewDidEndResizing(NResizeControl&) {
  if (auto delegate = delegate_.lock()) delegate->cropRectViewDidEndEditing(*this);
}

void NCropRectView::layoutSubviews() { cropLayoutHandles(corners_, bounds().size); }

UIViewPtr NCropRectView::hitTest(CGPoint point, UIEvent* event) {
  // The handles are asked before UIView::hitTest, so its usual refusals are repeated here;
  // otherwise a hidden or disabled view could still take a touch through a handle.
  if (!isUserInteractionEnabled() || isHidden() || alpha() < 0.01) return nullptr;
  if (UIViewPtr handle = cropHandleAt(corners_, point)) return handle;
  return UIView::hitTest(point, event);
}

void NCropRectView::drawContent(ViewPainter& painter) {
  // Lines are filled in the order they are given, so where two cross the later one covers the
  // earlier.
  for (const CropGridLine& line : settings_.gridLines(bounds().size, CropGridRounding::kTruncate)) {
    painter.fillRect(line.rect, cropGridLineColour(line.colour));
  }
}
