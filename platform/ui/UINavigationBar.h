#pragma once
// The bar of a navigation controller: the top screen's title between its left and right bar
// buttons, or a back button when the screen has no left button and is not the root. The bar
// sits under the status area; its background (image or colour) reaches up to the screen's top
// edge, and a translucent bar lets the screen's own view run underneath it.
//
// A screen may also place a bar of its own (a photo editor's Cancel and Apply bar): it then
// keeps its own stack of items, pushed and popped with or without animation (the new item's
// title and buttons fade in over kItemAnimationDuration on the main run loop's clock), the top
// item shown and a back button popping to the one below when the top item has no left button.
// A delegate answering UIBarPositionTopAttached has the bar's background reach up from the bar
// to the top of the screen, over the status area.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/UIImage.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

enum UIBarButtonItemStyle : int {
  UIBarButtonItemStylePlain = 0,
  UIBarButtonItemStyleDone = 2,
};

enum UIBarStyle : int {
  UIBarStyleDefault = 0,
  UIBarStyleBlack = 1,
};

enum UIBarPosition : int {
  UIBarPositionAny = 0,
  UIBarPositionBottom = 1,
  UIBarPositionTop = 2,
  UIBarPositionTopAttached = 3,
};

class UIBarButtonItem {
 public:
  using Action = std::function<void()>;
  UIBarButtonItem(UIImagePtr image, UIBarButtonItemStyle style, Action action)
      : image_(std::move(image)), style_(style), action_(std::move(action)) {}
  UIBarButtonItem(std::string title, UIBarButtonItemStyle style, Action action)
      : title_(std::move(title)), style_(style), action_(std::move(action)) {}
  // Spaces between a toolbar's buttons: a flexible one shares the free width with the other
  // flexible ones; a fixed one is `width` wide.
  enum class Space { None, Flexible, Fixed };
  static std::shared_ptr<UIBarButtonItem> flexibleSpace() {
    auto item =
        std::make_shared<UIBarButtonItem>(std::string(), UIBarButtonItemStylePlain, nullptr);
    item->space_ = Space::Flexible;
    return item;
  }
  static std::shared_ptr<UIBarButtonItem> fixedSpace(double width) {
    auto item =
        std::make_shared<UIBarButtonItem>(std::string(), UIBarButtonItemStylePlain, nullptr);
    item->space_ = Space::Fixed;
    item->width_ = width;
    return item;
  }
  Space space() const { return space_; }
  double width() const { return width_; }
  void setWidth(double width) {
    width_ = width;
    notify();
  }
  void setImage(UIImagePtr image) {
    image_ = std::move(image);
    notify();
  }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) {
    enabled_ = enabled;
    notify();
  }
  // The toolbar showing the item refreshes itself when the item changes.
  void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

  const UIImagePtr& image() const { return image_; }
  const std::string& title() const { return title_; }
  UIBarButtonItemStyle style() const { return style_; }
  // Runs the action (a tap on the bar's button for this item).
  void trigger() const {
    if (action_ && enabled_) action_();
  }

 private:
  void notify() {
    if (changed_) changed_();
  }
  UIImagePtr image_;
  std::string title_;
  UIBarButtonItemStyle style_;
  Action action_;
  Space space_ = Space::None;
  double width_ = 0;
  bool enabled_ = true;
  std::function<void()> changed_;
};
using UIBarButtonItemPtr = std::shared_ptr<UIBarButtonItem>;

// What a screen shows in the bar while it is on top.
class UINavigationItem {
 public:
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  UIBarButtonItemPtr leftBarButtonItem() const { return left_; }
  void setLeftBarButtonItem(UIBarButtonItemPtr item);
  UIBarButtonItemPtr rightBarButtonItem() const { return right_; }
  void setRightBarButtonItem(UIBarButtonItemPtr item);
  bool hidesBackButton() const { return hidesBackButton_; }
  void setHidesBackButton(bool hides);
  // Shown centred in place of the title (a segmented control, a play button); null: the title.
  UIViewPtr titleView() const { return titleView_; }
  void setTitleView(UIViewPtr view);

  // The bar showing this item refreshes itself when the item changes.
  void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

 private:
  void notify() {
    if (changed_) changed_();
  }
  std::string title_;
  UIBarButtonItemPtr left_;
  UIBarButtonItemPtr right_;
  UIViewPtr titleView_;
  bool hidesBackButton_ = false;
  std::function<void()> changed_;
};

class UINavigationBar;

// Every call is optional; the defaults place the bar at the top and allow every pop.
class UINavigationBarDelegate {
 public:
  virtual ~UINavigationBarDelegate() = default;
  virtual UIBarPosition positionForBar(UINavigationBar& bar) { return UIBarPositionTop; }
  // Asked before the back button pops the top item; false keeps it.
  virtual bool navigationBarShouldPopItem(UINavigationBar& bar, UINavigationItem& item) {
    return true;
  }
  virtual void navigationBarDidPushItem(UINavigationBar& bar, UINavigationItem& item) {}
  virtual void navigationBarDidPopItem(UINavigationBar& bar, UINavigationItem& item) {}
};

class UINavigationBar : public UIView {
 public:
  static constexpr CGFloat kBarHeight = 44;
  explicit UINavigationBar(CGRect frame);

  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool translucent) {
    translucent_ = translucent;
    refreshBackground();
  }
  UIBarStyle barStyle() const { return barStyle_; }
  void setBarStyle(UIBarStyle style);
  // Stretched over the whole bar, status area included; the shadow image is the hairline
  // under it.
  void setBackgroundImage(UIImagePtr image);
  UIImagePtr backgroundImage() const { return backgroundImage_; }
  void setShadowImage(UIImagePtr image);
  UIImagePtr shadowImage() const { return shadowImage_; }
  // The colour of the bar buttons' titles and of the back chevron.
  void setTintColor(UIColorPtr color);

  // Bar tint: the bar's own colour under its title and buttons (null: the bar style's grey);
  // opaque when the bar is not translucent.
  void setBarTintColor(UIColorPtr color);
  UIColorPtr barTintColor() const { return barTint_; }

  // Shows `item`; `backAction` (null for the root screen) is what the back button does. Used by
  // the navigation controller that owns the bar; a bar of a screen's own uses the stack below.
  void showItem(const std::shared_ptr<UINavigationItem>& item, std::function<void()> backAction);

  // The bar's own stack, bottom first; the top item is shown.
  const std::vector<std::shared_ptr<UINavigationItem>>& items() const { return items_; }
  std::shared_ptr<UINavigationItem> topItem() const;
  std::shared_ptr<UINavigationItem> backItem() const;
  // An item already on the stack, or null, is refused.
  void pushNavigationItem(std::shared_ptr<UINavigationItem> item, bool animated);
  // The popped item, or null when only the root item is left (the root stays).
  std::shared_ptr<UINavigationItem> popNavigationItem(bool animated);
  void setItems(std::vector<std::shared_ptr<UINavigationItem>> items, bool animated);
  static constexpr double kItemAnimationDuration = 0.3;

  std::shared_ptr<UINavigationBarDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<UINavigationBarDelegate> delegate);
  UIBarPosition barPosition() const;

  // The height of the status area above the bar on the current screen.
  static CGFloat statusAreaHeight();

  std::shared_ptr<UILabel> titleLabel() const { return title_; }
  std::shared_ptr<UIButton> leftButton() const { return left_; }
  std::shared_ptr<UIButton> rightButton() const { return right_; }

  void layoutSubviews() override;

 private:
  void refresh();
  void showTop(bool animated);
  void refreshBackground();
  void configure(const std::shared_ptr<UIButton>& button, const UIBarButtonItemPtr& item);

  bool translucent_ = true;
  UIBarStyle barStyle_ = UIBarStyleDefault;
  UIImagePtr backgroundImage_;
  UIImagePtr shadowImage_;
  std::shared_ptr<UILabel> title_;
  std::shared_ptr<UIButton> left_;
  std::shared_ptr<UIButton> right_;
  std::shared_ptr<UIImageView> background_;
  std::shared_ptr<UIImageView> shadow_;
  std::weak_ptr<UINavigationItem> item_;
  std::function<void()> backAction_;
  std::vector<std::shared_ptr<UINavigationItem>> items_;
  std::weak_ptr<UINavigationBarDelegate> delegate_;
  UIColorPtr barTint_;
  UIViewPtr shownTitleView_;
};
