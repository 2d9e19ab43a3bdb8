#include "platform/ui/UINavigationBar.h"

#include <algorithm>

#include "platform/ui/UIScreen.h"

void UINavigationItem::setTitle(std::string title) {
  title_ = std::move(title);
  notify();
}

void UINavigationItem::setLeftBarButtonItem(UIBarButtonItemPtr item) {
  left_ = std::move(item);
  notify();
}

void UINavigationItem::setRightBarButtonItem(UIBarButtonItemPtr item) {
  right_ = std::move(item);
  notify();
}

void UINavigationItem::setHidesBackButton(bool hides) {
  hidesBackButton_ = hides;
  notify();
}

CGFloat UINavigationBar::statusAreaHeight() {
  // A screen much taller than it is wide has the sensor housing at the top.
  CGSize size = UIScreen::mainScreen().bounds().size;
  CGFloat longer = std::max(size.width, size.height), shorter = std::min(size.width, size.height);
  return shorter > 0 && longer > 1.85 * shorter ? 44 : 20;
}

UINavigationBar::UINavigationBar(CGRect frame) : UIView(frame) {
  setBackgroundColor(UIColor::colorWithWhite(0.97, 0.9));
  background_ = std::make_shared<UIImageView>(bounds());
  addSubview(background_);
  shadow_ = std::make_shared<UIImageView>(CGRectMake(0, frame.size.height, frame.size.width, 0.5));
  addSubview(shadow_);
  title_ = std::make_shared<UILabel>();
  title_->setTextAlignment(NSTextAlignmentCenter);
  title_->setFont(UIFont::boldSystemFontOfSize(17));
  addSubview(title_);
  left_ = std::make_shared<UIButton>();
  right_ = std::make_shared<UIButton>();
  for (auto& button : {left_, right_}) {
    button->setHidden(true);
    addSubview(button);
  }
  left_->addTarget(
      [this](UIControl&) {
        auto item = item_.lock();
        if (item && item->leftBarButtonItem()) {
          item->leftBarButtonItem()->trigger();
        } else if (backAction_) {
          // The back action may pop the screen and with it this item: run a copy.
          auto back = backAction_;
          back();
        }
      },
      UIControlEventTouchUpInside);
  right_->addTarget(
      [this](UIControl&) {
        auto item = item_.lock();
        if (item && item->rightBarButtonItem()) item->rightBarButtonItem()->trigger();
      },
      UIControlEventTouchUpInside);
  setBarStyle(UIBarStyleDefault);
}

void UINavigationBar::setBarStyle(UIBarStyle style) {
  barStyle_ = style;
  title_->setTextColor(style == UIBarStyleBlack ? UIColor::whiteColor() : UIColor::blackColor());
  if (!backgroundImage_) {
    setBackgroundColor(style == UIBarStyleBlack ? UIColor::colorWithWhite(0.1, 0.9)
                                                : UIColor::colorWithWhite(0.97, 0.9));
  }
}

void UINavigationBar::setBackgroundImage(UIImagePtr image) {
  backgroundImage_ = std::move(image);
  background_->setImage(backgroundImage_);
  if (backgroundImage_) setBackgroundColor(UIColor::clearColor());
}

void UINavigationBar::setShadowImage(UIImagePtr image) {
  shadowImage_ = std::move(image);
  shadow_->setImage(shadowImage_);
}

void UINavigationBar::setTintColor(UIColorPtr color) {
  UIView::setTintColor(color);
  for (auto& button : {left_, right_}) button->setTitleColor(color, UIControlStateNormal);
}

void UINavigationBar::showItem(const std::shared_ptr<UINavigationItem>& item,
                               std::function<void()> backAction) {
  if (auto old = item_.lock()) old->setChanged(nullptr);
  item_ = item;
  backAction_ = std::move(backAction);
  if (item) item->setChanged([this] { refresh(); });
  refresh();
}

void UINavigationBar::configure(const std::shared_ptr<UIButton>& button,
                                const UIBarButtonItemPtr& item) {
  button->setImage(item ? item->image() : nullptr, UIControlStateNormal);
  button->setTitle(item ? item->title() : std::string(), UIControlStateNormal);
  button->setHidden(!item);
}

void UINavigationBar::refresh() {
  auto item = item_.lock();
  title_->setText(item ? item->title() : std::string());
  configure(right_, item ? item->rightBarButtonItem() : nullptr);
  if (item && item->leftBarButtonItem()) {
    configure(left_, item->leftBarButtonItem());
  } else if (backAction_ && !(item && item->hidesBackButton())) {
    left_->setImage(nullptr, UIControlStateNormal);
    left_->setTitle("\u2039 Back", UIControlStateNormal);
    left_->setHidden(false);
  } else {
    configure(left_, nullptr);
  }
  setNeedsLayout();
}

void UINavigationBar::layoutSubviews() {
  CGRect b = bounds();
  background_->setFrame(b);
  shadow_->setFrame(CGRectMake(0, b.size.height, b.size.width, 0.5));
  CGFloat top = b.size.height - kBarHeight;
  left_->setFrame(CGRectMake(4, top, 60, kBarHeight));
  right_->setFrame(CGRectMake(b.size.width - 64, top, 60, kBarHeight));
  title_->setFrame(CGRectMake(70, top, b.size.width - 140, kBarHeight));
}
