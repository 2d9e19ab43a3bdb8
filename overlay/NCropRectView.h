#pragma once
// The crop rectangle of the video crop screen and the photo editor's crop and rotate tools: a
// rectangle the user moves (a drag inside it) and resizes (one of four corner handles) over a
// picture, kept inside a limit rectangle, at least 40 points a side and, when asked, at a fixed
// aspect ratio. It draws a stretchable border, a 3 x 3 grid (red on a key frame) and darkens
// its surroundings with four strips inside a "whole" rectangle. The arithmetic is
// CropRectGeometry's; this view is the glue between it, the gestures and the delegate.
//
// Created hidden-border (the rotate tool's passive grid), it has no border, no handles and no
// drag: it only draws its grid. Moves without a limit follow the finger.

#include <array>
#include <memory>

#include "overlay/CropRectGeometry.h"
#include "overlay/CropRectViewParts.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIView.h"

class NCropRectView;
class NResizeControl;
class UIGestureRecognizer;

// All optional. Begin and end are sent for resizes only; changes for both (resize 0 after a
// move, 1 after a resize). Frames the owner sets are not reported.
class NCropRectViewDelegate {
 public:
  virtual ~NCropRectViewDelegate() = default;
  virtual void cropRectViewDidBeginEditing(NCropRectView& view) {}
  virtual void cropRectViewEditingChanged(NCropRectView& view, int resize) {}
  virtual void cropRectViewDidEndEditing(NCropRectView& view) {}
};

class NResizeControlViewDelegate {
 public:
  virtual ~NResizeControlViewDelegate() = default;
  virtual void resizeControlViewDidBeginResizing(NResizeControl& control) {}
  virtual void resizeControlViewDidResize(NResizeControl& control) {}
  virtual void resizeControlViewDidEndResizing(NResizeControl& control) {}
};

// A corner handle: an invisible 44 x 44 touch area (the border image draws the corner marks).
class NResizeControl : public UIView {
 public:
  static constexpr CGFloat kSide = 44;
  // The frame's origin with the size forced to 44 x 44.
  explicit NResizeControl(CGRect frame = CGRectZero);

  // The drag's offset since it began, in whole points.
  CGPoint translation() const { return drag_.translation; }
  // The pan's translation when the drag began, in whole points.
  CGPoint startPoint() const { return drag_.startPoint; }
  void setDelegate(std::weak_ptr<NResizeControlViewDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  void handlePan(UIGestureRecognizer& recognizer);

 private:
  CropHandleDrag drag_;
  std::weak_ptr<NResizeControlViewDelegate> delegate_;
};

class NCropRectView : public UIView, public NResizeControlViewDelegate {
 public:
  // The shorter side never goes below this: a handle stays reachable on a phone.
  static constexpr float kMinimumSide = 40;
  // The border image's corner marks, which its stretching keeps whole.
  static constexpr CGFloat kBorderCapInset = 23;
  // The border stands this far outside the rectangle so that the grid is not covered.
  static constexpr CGFloat kBorderOutset = 4;

  // `hideBorder` is read only here: without border there are no handles and no drag.
  static std::shared_ptr<NCropRectView> create(CGRect frame, bool hideBorder = false);
  // Use create(); public for make_shared.
  NCropRectView(CGRect frame, bool hideBorder);
  ~NCropRectView() override;

  NResizeControl* topLeftCornerView() const { return corners_[0].get(); }
  NResizeControl* topRightCornerView() const { return corners_[1].get(); }
  NResizeControl* bottomLeftCornerView() const { return corners_[2].get(); }
  NResizeControl* bottomRightCornerView() const { return corners_[3].get(); }
  UIImageView* borderView() const { return border_.get(); }
  bool hideBorder() const { return hideBorder_; }

  void setDelegate(std::weak_ptr<NCropRectViewDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  bool showsGridMajor() const { return settings_.showsGridMajor; }
  void setShowsGridMajor(bool shows);
  bool showsGridMinor() const { return settings_.showsGridMinor; }
  void setShowsGridMinor(bool shows);
  int keyframe() const { return settings_.keyframe; }
  // Redraws only when the value changes.
  void setKeyframe(int keyframe);
  // aspect is width / height; the stored ratio is height / width, 0 when not keeping.
  void setKeepingAspectRatio(bool keep, float aspect);
  bool keepingAspectRatio() const { return settings_.keepingAspectRatio; }
  double fixedAspectRatio() const { return settings_.fixedAspectRatio; }
  CGRect limitrc() const { return settings_.limitrc; }
  void setLimitrc(CGRect limit) { settings_.limitrc = limit; }
  int haslimit() const { return settings_.haslimit; }
  void setHaslimit(int haslimit) { settings_.haslimit = haslimit; }
  CGRect wholerc() const { return settings_.wholerc; }
  // The first call makes the four dimming strips below this view in its superview (so the view
  // must be in one) and lays them out; later calls only store the rectangle.
  void setWholerc(CGRect whole);
  // Lays the strips around the current frame; owners call it after setting the frame.
  void reback();
  const std::array<UIViewPtr, 4>& dimmingStrips() const { return strips_.strips(); }
  CGRect startFrame() const { return startFrame_; }
  CGRect initialRect() const { return initialRect_; }

  // The geometry as this view applies it (its minimum side, ratio and limit).
  CropRectRules rules() const;
  CGRect fixmove(CGRect start, CGPoint translation) const;
  CGRect cropRectMakeWithResizeControlView(const NResizeControl& control) const;
  CGRect fixrc(CGRect proposed, int tag, CGRect initial) const;
  CGRect constrainedRectWithRectBasisOfWidth(CGRect rect) const;
  CGRect constrainedRectWithRectBasisOfHeight(CGRect rect) const;

  void handlePan(UIGestureRecognizer& recognizer);
  void resizeControlViewDidBeginResizing(NResizeControl& control) override;
  void resizeControlViewDidResize(NResizeControl& control) override;
  void resizeControlViewDidEndResizing(NResizeControl& control) override;

  void layoutSubviews() override;
  UIViewPtr hitTest(CGPoint point, UIEvent* event) override;
  void drawContent(ViewPainter& painter) override;

 private:
  void setUp();

  bool hideBorder_;
  std::shared_ptr<UIImageView> border_;
  std::array<std::shared_ptr<NResizeControl>, 4> corners_;
  CropDimmingStrips strips_;
  std::weak_ptr<NCropRectViewDelegate> delegate_;
  CGRect startFrame_ = CGRectZero;
  CGRect initialRect_ = CGRectZero;
  CropRectSettings settings_;
};
