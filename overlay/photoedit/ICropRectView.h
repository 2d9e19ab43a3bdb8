#pragma once
// The overlay editor's destination rectangle for the foreground layer: a rectangle showing an
// image inside itself that the user moves (a drag inside it) and resizes (one of four corner
// handles, small white discs), kept inside a limit rectangle, at least 20 points a side and,
// when asked, at a fixed aspect ratio. It draws a 3 x 3 grid (red on a key frame) and darkens
// its surroundings with four views inside a "whole" rectangle. The arithmetic is
// CropRectGeometry's, shared with NCropRectView; unlike that one, this view reports the start
// and end of moves as well as of resizes, and without a limit a move leaves it where it is
// (every screen sets a limit before use).

#include <array>
#include <memory>

#include "overlay/CropRectGeometry.h"
#include "overlay/CropRectViewParts.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIView.h"

class ICropRectView;
class IResizeControl;
class UIGestureRecognizer;

// All optional. Begin and end are sent for moves and resizes; changes for both (resize 0 after
// a move, 1 after a resize). Frames the owner sets are not reported.
class ICropRectViewDelegate {
 public:
  virtual ~ICropRectViewDelegate() = default;
  virtual void cropRectViewDidBeginEditing(ICropRectView& view) {}
  virtual void cropRectViewEditingChanged(ICropRectView& view, int resize) {}
  virtual void cropRectViewDidEndEditing(ICropRectView& view) {}
};

class IResizeControlViewDelegate {
 public:
  virtual ~IResizeControlViewDelegate() = default;
  virtual void resizeControlViewDidBeginResizing(IResizeControl& control) {}
  virtual void resizeControlViewDidResize(IResizeControl& control) {}
  virtual void resizeControlViewDidEndResizing(IResizeControl& control) {}
};

// A corner handle: a 20 x 20 touch area showing a white disc of 14 points.
class IResizeControl : public UIView {
 public:
  static constexpr CGFloat kSide = 20;
  static constexpr CGFloat kDiscDiameter = 14;
  // The frame's origin with the size forced to 20 x 20.
  explicit IResizeControl(CGRect frame = CGRectZero);

  // The drag's offset since it began, in whole points.
  CGPoint translation() const { return drag_.translation; }
  // The pan's translation when the drag began, in whole points.
  CGPoint startPoint() const { return drag_.startPoint; }
  void setDelegate(std::weak_ptr<IResizeControlViewDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  void handlePan(UIGestureRecognizer& recognizer);

 private:
  CropHandleDrag drag_;
  std::weak_ptr<IResizeControlViewDelegate> delegate_;
};

class ICropRectView : public UIView, public IResizeControlViewDelegate {
 public:
  // The shorter side never goes below this: the foreground stays visible and its two handles
  // of a side stay apart.
  static constexpr float kMinimumSide = 20;

  // `hideBorder` is read only here: without it there is no image view, no handles, no drag.
  static std::shared_ptr<ICropRectView> create(CGRect frame, bool hideBorder = false);
  // Use create(); public for make_shared.
  ICropRectView(CGRect frame, bool hideBorder);
  ~ICropRectView() override;

  IResizeControl* topLeftCornerView() const { return corners_[0].get(); }
  IResizeControl* topRightCornerView() const { return corners_[1].get(); }
  IResizeControl* bottomLeftCornerView() const { return corners_[2].get(); }
  IResizeControl* bottomRightCornerView() const { return corners_[3].get(); }
  UIImageView* imageView() const { return imageView_.get(); }
  UIImagePtr image() const { return image_; }
  void setImage(UIImagePtr image);
  bool hideBorder() const { return hideBorder_; }

  void setDelegate(std::weak_ptr<ICropRectViewDelegate> delegate) {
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
  CGPoint startPoint() const { return startPoint_; }
  CGRect initialRect() const { return initialRect_; }

  // The geometry as this view applies it (its minimum side, ratio and limit).
  CropRectRules rules() const;
  CGRect fixmove(CGRect start, CGPoint translation) const;
  CGRect cropRectMakeWithResizeControlView(const IResizeControl& control) const;
  CGRect fixrc(CGRect proposed, int tag, CGRect initial) const;
  CGRect constrainedRectWithRectBasisOfWidth(CGRect rect) const;
  CGRect constrainedRectWithRectBasisOfHeight(CGRect rect) const;

  void handlePan(UIGestureRecognizer& recognizer);
  void resizeControlViewDidBeginResizing(IResizeControl& control) override;
  void resizeControlViewDidResize(IResizeControl& control) override;
  void resizeControlViewDidEndResizing(IResizeControl& control) override;

  void layoutSubviews() override;
  UIViewPtr hitTest(CGPoint point, UIEvent* event) override;
  void drawContent(ViewPainter& painter) override;

 private:
  void setUp();

  bool hideBorder_;
  std::shared_ptr<UIImageView> imageView_;
  UIImagePtr image_;
  std::array<std::shared_ptr<IResizeControl>, 4> corners_;
  CropDimmingStrips strips_;
  std::weak_ptr<ICropRectViewDelegate> delegate_;
  CGRect startFrame_ = CGRectZero;
  CGPoint startPoint_{0, 0};
  CGRect initialRect_ = CGRectZero;
  CropRectSettings settings_;
};
