/*
 * Shows one navigation item at a time: its title or title view between a left and a right button.
 * The bar's own stack, through showTop, and an owner calling showItem both end in refresh, which
 * copies the item's values into the child views. A change to the item comes back to refresh
 * through the callback showItem installs. The shown item is held only weakly, so a direct caller
 * of showItem must keep it alive.
 */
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

void UINavigationItem::setTitleView(UIViewPtr view) {
  titleView_ = std::move(view);
  notify();
}

CGFloat UINavigationBar::statusAreaHeight() {
  // A screen much taller than it is wide has the sensor housing at the top.
  CGSize size = UIScreen::mainScreen().bounds().size;
  CGFloat longer = std::max(size.width, size.height), shorter = std::min(size.width, size.height);
  // Comparing the longer side with the shorter makes the result the same in both orientations: 812
  // by 375 exceeds 1.85 * 375 = 693.75 and gives 44, while 667 by 375 does not and gives 20.
  return shorter > 0 && longer > 1.85 * shorter ? 44 : 20;
}

UINavigationBar::UINavigationBar(CGRect frame) : UIView(frame) {
  setBackgroundColor(UIColor::colorWithWhite(0.97, 0.9));
  // Added first so that it lies behind the title and buttons.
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
  // The targets are set once and look the item up at the tap, so they serve whichever item is
  // shown then. The item's own left button wins over the back action.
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
  // Comes last because it colours title_, which must exist by then.
  setBarStyle(UIBarStyleDefault);
}

void UINavigationBar::setBarStyle(UIBarStyle style) {
  barStyle_ = style;
  title_->setTextColor(style == UIBarStyleBlack ? UIColor::whiteColor() : UIColor::blackColor());
  // With a background image the bar's own colour stays clear, so only the title colour follows the
  // style.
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

void UINavigationBar::setBarTintColor(UIColorPtr color) {
  barTint_ = std::move(color);
  refreshBackground();
}

void UINavigationBar::refreshBackground() {
  if (!background_) return;
  UIColorPtr tint = barTint_;
  // barTint_ itself keeps its alpha, which counts again once the bar is made translucent.
  if (tint && !translucent_) tint = tint->colorWithAlphaComponent(1);
  background_->setBackgroundColor(tint);
}

void UINavigationBar::setDelegate(std::weak_ptr<UINavigationBarDelegate> delegate) {
  delegate_ = std::move(delegate);
  // The delegate decides the bar position, which layoutSubviews uses to size the background.
  setNeedsLayout();
}

UIBarPosition UINavigationBar::barPosition() const {
  auto d = delegate_.lock();
  return d ? d->positionForBar(const_cast<UINavigationBar&>(*this)) : UIBarPositionTop;
}

std::shared_ptr<UINavigationItem> UINavigationBar::topItem() const {
  return items_.empty() ? nullptr : items_.back();
}

std::shared_ptr<UINavigationItem> UINavigationBar::backItem() const {
  return items_.size() < 2 ? nullptr : items_[items_.size() - 2];
}

void UINavigationBar::pushNavigationItem(std::shared_ptr<UINavigationItem> item, bool animated) {
  if (!item || std::find(items_.begin(), items_.end(), item) != items_.end()) return;
  items_.push_back(item);
  showTop(animated);
  if (auto d = delegate()) d->navigationBarDidPushItem(*this, *item);
}

// A pop from code does not ask the delegate for permission; the back button made in showTop does.
// The local pointer keeps the item alive for the delegate call.
std::shared_ptr<UINavigationItem> UINavigationBar::popNavigationItem(bool animated) {
  if (items_.size() < 2) return nullptr;
  auto popped = items_.back();
  items_.pop_back();
  showTop(animated);
  if (auto d = delegate()) d->navigationBarDidPopItem(*this, *popped);
  return popped;
}

void UINavigationBar::setItems(std::vector<std::shared_ptr<UINavigationItem>> items,
                               bool animated) {
  items.erase(std::remove(items.begin(), items.end(), nullptr), items.end());
  items_ = std::move(items);
  showTop(animated);
}

void UINavigationBar::showTop(bool animated) {
  std::function<void()> back;
  // With a single item the back action stays empty, so the root gets no back button. The top item
  // and the delegate are looked up at the tap, not now.
  if (items_.size() > 1) {
    back = [this] {
      auto top = topItem();
      auto d = delegate();
      if (top && d && !d->navigationBarShouldPopItem(*this, *top)) return;
      popNavigationItem(true);
    };
  }
  showItem(topItem(), std::move(back));
  if (!animated || !window()) return;
  // The new item's title and buttons fade in where the old ones were.
  std::vector<UIViewPtr> parts = {title_, left_, right_};
  // showItem has already run, so this is the new item's title view, not the old one's.
  if (shownTitleView_) parts.push_back(shownTitleView_);
  for (auto& part : parts) part->setAlpha(0);
  UIView::animateWithDuration(
      kItemAnimationDuration, 0, UIViewAnimationOptionCurveEaseInOut,
      [parts] {
        for (auto& part : parts) part->setAlpha(1);
      },
      nullptr);
}

void UINavigationBar::showItem(const std::shared_ptr<UINavigationItem>& item,
                               std::function<void()> backAction) {
  // Detaching comes before attaching: in the other order, showing the same item again would leave
  // it without a callback. backAction_ must also be set before refresh, which reads it to choose
  // the left button.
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
  UIViewPtr titleView = item ? item->titleView() : nullptr;
  if (shownTitleView_ != titleView) {
    // A title view that has since moved to another parent is left there.
    if (shownTitleView_ && shownTitleView_->superview() == this) {
      shownTitleView_->removeFromSuperview();
    }
    shownTitleView_ = titleView;
    if (shownTitleView_) addSubview(shownTitleView_);
  }
  title_->setHidden(shownTitleView_ != nullptr);
  configure(right_, item ? item->rightBarButtonItem() : nullptr);
  if (item && item->leftBarButtonItem()) {
    configure(left_, item->leftBarButtonItem());
  } else if (backAction_ && !(item && item->hidesBackButton())) {
    // Clears the image an earlier item's left button may have set.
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
  // Attached to the top, the background also fills the status area above the bar.
  CGFloat above =
      barPosition() == UIBarPositionTopAttached ? std::max<CGFloat>(0, frame().origin.y) : 0;
  background_->setFrame(
      CGRectMake(b.origin.x, b.origin.y - above, b.size.width, b.size.height + above));
  shadow_->setFrame(CGRectMake(0, b.size.height, b.size.width, 0.5));
  // The controls fill the lowest 44 points: in a bar 64 high they start at 20, below the status
  // area. At a width of 320 the title runs from 70 to 250 and the right button from 256 to 316.
  CGFloat top = b.size.height - kBarHeight;
  left_->setFrame(CGRectMake(4, top, 60, kBarHeight));
  right_->setFrame(CGRectMake(b.size.width - 64, top, 60, kBarHeight));
  title_->setFrame(CGRectMake(70, top, b.size.width - 140, kBarHeight));
  if (shownTitleView_) {
    CGSize size = shownTitleView_->bounds().size;
    shownTitleView_->setCenter(CGPointMake(b.size.width / 2, top + kBarHeight / 2));
    shownTitleView_->setBounds(CGRectMake(0, 0, size.width, size.height));
  }
}
