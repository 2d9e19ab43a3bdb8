#pragma once
// A control with a title, an image and a background image per control state. The image and
// the title sit side by side, centred; the background image fills the bounds (a stretchable
// one keeps its caps).
//
// The platform's adjusted looks: a state that has no picture of its own shows the normal
// state's adjusted, darker while pressed (adjustsImageWhenHighlighted) and fainter while
// disabled (adjustsImageWhenDisabled); both are on by default and apply to the image and the
// background image. A system button shows its image as a template in its tint colour (the
// colour at the image's coverage), faded while pressed, as it does its title.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIControl.h"
#include "platform/ui/UIEdgeInsets.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

// Where the image and title sit across the button.
enum UIControlContentHorizontalAlignment : int {
  UIControlContentHorizontalAlignmentCenter = 0,
  UIControlContentHorizontalAlignmentLeft = 1,
  UIControlContentHorizontalAlignmentRight = 2,
};

enum UIButtonType : int {
  UIButtonTypeCustom = 0,
  UIButtonTypeSystem = 1,
};

class UIButton : public UIControl {
 public:
  explicit UIButton(CGRect frame = CGRectZero, UIButtonType type = UIButtonTypeCustom);
  static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);

  UIButtonType buttonType() const { return type_; }

  // A state without its own value falls back to the normal state's.
  void setTitle(const std::string& title, UIControlState state);
  std::string titleForState(UIControlState state) const;
  void setTitleColor(UIColorPtr color, UIControlState state);
  UIColorPtr titleColorForState(UIControlState state) const;
  void setImage(UIImagePtr image, UIControlState state);
  UIImagePtr imageForState(UIControlState state) const;
  void setBackgroundImage(UIImagePtr image, UIControlState state);
  UIImagePtr backgroundImageForState(UIControlState state) const;

  std::string currentTitle() const { return titleForState(state()); }
  UIImagePtr currentImage() const { return imageForState(state()); }
  UIImagePtr currentBackgroundImage() const { return backgroundImageForState(state()); }

  UIControlContentHorizontalAlignment contentHorizontalAlignment() const { return alignment_; }
  void setContentHorizontalAlignment(UIControlContentHorizontalAlignment alignment);
  // The content is placed inside the bounds less these insets.
  UIEdgeInsets contentEdgeInsets() const { return contentInsets_; }
  void setContentEdgeInsets(UIEdgeInsets insets);

  bool adjustsImageWhenHighlighted() const { return adjustsWhenHighlighted_; }
  void setAdjustsImageWhenHighlighted(bool adjusts);
  bool adjustsImageWhenDisabled() const { return adjustsWhenDisabled_; }
  void setAdjustsImageWhenDisabled(bool adjusts);
  // A soft white glow at the centre while pressed. Off by default.
  bool showsTouchWhenHighlighted() const { return showsTouch_; }
  void setShowsTouchWhenHighlighted(bool shows);
  // What is drawn now for the image and the background, adjusted looks and tint applied.
  UIImagePtr displayedImage() const;
  UIImagePtr displayedBackgroundImage() const;

  std::shared_ptr<UILabel> titleLabel();
  std::shared_ptr<UIImageView> imageView();

  void layoutSubviews() override;
  void tintColorDidChange() override;
  CGSize sizeThatFits(CGSize size) const override;
  void drawContent(ViewPainter& painter) override;

 protected:
  void stateChanged() override;

 private:
  template <typename T>
  static T lookup(const std::map<UIControlState, T>& table, UIControlState state);
  void refresh();
  // `image` as the current state shows it: `ownPicture` says whether the state has its own.
  UIImagePtr adjusted(const UIImagePtr& image, bool ownPicture, bool templated) const;

  UIButtonType type_;
  std::map<UIControlState, std::string> titles_;
  std::map<UIControlState, UIColorPtr> titleColors_;
  std::map<UIControlState, UIImagePtr> images_;
  std::map<UIControlState, UIImagePtr> backgrounds_;
  UIControlContentHorizontalAlignment alignment_ = UIControlContentHorizontalAlignmentCenter;
  UIEdgeInsets contentInsets_;
  std::shared_ptr<UILabel> titleLabel_;
  std::shared_ptr<UIImageView> imageView_;
  bool adjustsWhenHighlighted_ = true;
  bool adjustsWhenDisabled_ = true;
  bool showsTouch_ = false;
  // Adjusted and tinted copies, made once per picture and look.
  struct AdjustedCopy {
    std::weak_ptr<UIImage> source;
    int look;
    UIColor tint;
    UIImagePtr result;
  };
  mutable std::vector<AdjustedCopy> adjustedCopies_;
};
