/*
 * Shows a list of bar items as a row of buttons and gaps. setItems builds a button for each item
 * that is not a space, refresh copies the items' looks into the buttons, and layoutSubviews places
 * them. items_ and buttons_ run in parallel, so an index means the same entry in both.
 */
#include "platform/ui/UIToolbar.h"

#include <algorithm>

UIToolbar::UIToolbar(CGRect frame) : UIView(frame) {
  setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
}

UIToolbar::~UIToolbar() {
  // Items may outlive the bar; they must not call back into it.
  for (auto& item : items_) {
    if (item) item->setChanged(nullptr);
  }
}

void UIToolbar::setItems(std::vector<UIBarButtonItemPtr> items) {
  for (auto& button : buttons_) {
    if (button) button->removeFromSuperview();
  }
  // Dropped items may live on elsewhere, so their handlers go before the list is replaced. An item
  // that is also in the new list gets its handler back below.
  for (auto& item : items_) {
    if (item) item->setChanged(nullptr);
  }
  items_ = std::move(items);
  buttons_.clear();
  for (auto& item : items_) {
    std::shared_ptr<UIButton> button;
    if (item && item->space() == UIBarButtonItem::Space::None) {
      button = std::make_shared<UIButton>(CGRectZero);
      // A weak reference keeps the button's action from holding the item alive.
      std::weak_ptr<UIBarButtonItem> weakItem = item;
      button->addTarget(
          [weakItem](UIControl&) {
            if (auto strong = weakItem.lock()) strong->trigger();
          },
          UIControlEventTouchUpInside);
      addSubview(button);
      UIToolbar* self = this;
      item->setChanged([self] { self->refresh(); });
    }
    // Spaces and null items push a null button, which keeps the indices in step.
    buttons_.push_back(button);
  }
  refresh();
}

std::shared_ptr<UIButton> UIToolbar::buttonAtIndex(std::size_t index) const {
  return index < buttons_.size() ? buttons_[index] : nullptr;
}

void UIToolbar::refresh() {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto& button = buttons_[i];
    if (!button) continue;
    button->setImage(items_[i]->image(), UIControlStateNormal);
    if (!items_[i]->title().empty()) button->setTitle(items_[i]->title(), UIControlStateNormal);
    button->setEnabled(items_[i]->isEnabled());
    button->setAlpha(items_[i]->isEnabled() ? 1.0 : 0.3);
  }
  setNeedsLayout();
  setNeedsDisplay();
}

void UIToolbar::layoutSubviews() {
  CGSize size = bounds().size;
  CGFloat fixed = 0;
  int flexible = 0;
  std::vector<CGFloat> widths(items_.size(), 0);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const auto& item = items_[i];
    if (!item) continue;
    switch (item->space()) {
      case UIBarButtonItem::Space::Flexible:
        ++flexible;
        break;
      case UIBarButtonItem::Space::Fixed:
        widths[i] = static_cast<CGFloat>(item->width());
        break;
      case UIBarButtonItem::Space::None: {
        CGFloat imageWidth = item->image() ? item->image()->size().width + 16 : 0;
        // A 40 point image gives 56, while a 20 point one gives 36 and is raised to 44.
        widths[i] = std::max(kButtonWidth, imageWidth);
        break;
      }
    }
    fixed += widths[i];
  }
  // With a width of 320, two 44 point buttons and two flexible spaces, each space gets (320 - 88)
  // / 2 = 116. An overfull bar gives them 0.
  CGFloat share = flexible > 0 ? std::max<CGFloat>(0, (size.width - fixed) / flexible) : 0;
  CGFloat x = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const auto& item = items_[i];
    if (!item) continue;
    CGFloat width = item->space() == UIBarButtonItem::Space::Flexible ? share : widths[i];
    if (buttons_[i]) buttons_[i]->setFrame(CGRectMake(x, 0, width, size.height));
    x += width;
  }
}
