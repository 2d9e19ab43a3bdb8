#pragma once
// A horizontal picker wheel: its items side by side, the selected one centred and drawn in
// the highlight colour. The recording screen keeps it hidden (its framing stays full), so it
// only needs to hold a selection and report a chosen item.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

class HorizontalPickerView;

class HorizontalPickerViewDataSource {
 public:
  virtual ~HorizontalPickerViewDataSource() = default;
  virtual int numberOfItemsInPickerView(HorizontalPickerView& picker) = 0;
  virtual std::string pickerViewTitleForItem(HorizontalPickerView& picker, int item) = 0;
};

class HorizontalPickerViewDelegate {
 public:
  virtual ~HorizontalPickerViewDelegate() = default;
  virtual CGSize pickerViewMarginForItem(HorizontalPickerView& picker, int item) {
    return CGSizeZero;
  }
  virtual void pickerViewDidSelectItem(HorizontalPickerView& picker, int item) {}
};

class HorizontalPickerView : public UIView {
 public:
  explicit HorizontalPickerView(CGRect frame);
  std::weak_ptr<HorizontalPickerViewDataSource> dataSource;
  std::weak_ptr<HorizontalPickerViewDelegate> delegate;
  UIColorPtr highlightedTextColor = UIColor::whiteColor();

  int selectedItem() const { return selected_; }
  // Selects without telling the delegate (as a program's choice is not the user's).
  void selectItem(int item, bool animated);
  // A user's choice: selects and tells the delegate.
  void chooseItem(int item);
  void reloadData();
  void layoutSubviews() override;

 private:
  std::vector<std::shared_ptr<UILabel>> labels_;
  int selected_ = 0;
};
