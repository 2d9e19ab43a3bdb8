#pragma once
// The appearance a view's layer adds to it: rounded corners, border, shadow, clipping. The
// layer is part of its view (the view's alpha and background colour are the layer's opacity
// and background); changing any of these repaints the view.

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIColor.h"

class UIView;

class CALayer {
 public:
  explicit CALayer(UIView* view) : view_(view) {}
  CALayer(const CALayer&) = delete;
  CALayer& operator=(const CALayer&) = delete;

  CGFloat cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(CGFloat radius);
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool masks);
  CGFloat borderWidth() const { return borderWidth_; }
  void setBorderWidth(CGFloat width);
  // Default opaque black, as on the platform.
  UIColorPtr borderColor() const { return borderColor_; }
  void setBorderColor(UIColorPtr color);

  UIColorPtr shadowColor() const { return shadowColor_; }
  void setShadowColor(UIColorPtr color);
  CGSize shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(CGSize offset);
  float shadowOpacity() const { return shadowOpacity_; }
  void setShadowOpacity(float opacity);
  CGFloat shadowRadius() const { return shadowRadius_; }
  void setShadowRadius(CGFloat radius);

  // The view's alpha and background colour.
  float opacity() const;
  void setOpacity(float opacity);
  UIColorPtr backgroundColor() const;
  void setBackgroundColor(UIColorPtr color);

  // How far outside its bounds the layer paints (shadow), for repaint bookkeeping.
  CGFloat paintOutset() const;

  UIView* view() const { return view_; }

 private:
  void changed();

  UIView* view_;
  CGFloat cornerRadius_ = 0;
  bool masksToBounds_ = false;
  CGFloat borderWidth_ = 0;
  UIColorPtr borderColor_ = UIColor::blackColor();
  UIColorPtr shadowColor_ = UIColor::blackColor();
  CGSize shadowOffset_{0, -3};
  float shadowOpacity_ = 0;
  CGFloat shadowRadius_ = 3;
};
