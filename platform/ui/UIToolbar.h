#pragma once
// A bar of button items laid out left to right: image buttons, fixed spaces and flexible
// spaces that share what width is left. A disabled item's button is dimmed and takes no taps.

#include <memory>
#include <vector>

#include "platform/ui/UIButton.h"
#include "platform/ui/UINavigationBar.h"

class UIToolbar : public UIView {
 public:
  explicit UIToolbar(CGRect frame);
  ~UIToolbar() override;

  const std::vector<UIBarButtonItemPtr>& items() const { return items_; }
  void setItems(std::vector<UIBarButtonItemPtr> items);
  // The button showing the item at `index` (null for spaces).
  std::shared_ptr<UIButton> buttonAtIndex(std::size_t index) const;

  void layoutSubviews() override;

  // Width of an image button with no image wider than it.
  static constexpr CGFloat kButtonWidth = 44;

 private:
  void refresh();

  std::vector<UIBarButtonItemPtr> items_;
  std::vector<std::shared_ptr<UIButton>> buttons_;
};
