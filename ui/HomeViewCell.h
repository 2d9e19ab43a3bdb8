#pragma once
// A row of the recommended-apps popup: the application's icon, name and description, and a
// View button that asks the delegate to open the application's store page.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableViewCell.h"

class HomeDelegate {
 public:
  virtual ~HomeDelegate() = default;
  virtual void viewclick(std::int32_t r) = 0;
};

class HomeViewCell : public UITableViewCell {
 public:
  HomeViewCell(UITableViewCellStyle style, std::string reuseIdentifier);

  // 284 on a phone, or on a device that does not say what it is; 400 otherwise.
  static CGFloat rowWidth();

  std::shared_ptr<UIImageView> headerImageView;
  std::shared_ptr<UILabel> text1;
  std::shared_ptr<UILabel> text2;
  std::shared_ptr<UILabel> text3;
  std::shared_ptr<UIButton> btn;
  std::int32_t r = 0;
  std::weak_ptr<HomeDelegate> delegate;

  void onview();
};
