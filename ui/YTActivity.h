#pragma once
// The bottom action sheet: a full-screen view that dims what is under it and slides up a
// dark panel with an optional title, a three-column grid of image buttons with captions and
// an optional full-width cancel button. The whole layout is built once, when the sheet is
// made; a tap on a button slides the panel away and then tells the delegate which one it
// was, a tap on the dimmed area slides it away and tells nobody. A sheet is used once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

// Both messages are optional: the defaults ignore them.
class YTActivityDelegate {
 public:
  virtual ~YTActivityDelegate() = default;
  // An image button was tapped: its position in the arrays, and the sheet's own tag.
  virtual void didClickOnImageIndex(int index, int tag) {}
  // The cancel button was tapped.
  virtual void didClickOnCancelButton() {}
};

class YTActivity : public UIView {
 public:
  static constexpr double kSlideDuration = 0.25;
  static constexpr CGFloat kButtonSide = 50;
  static constexpr CGFloat kRowPitch = 85;

  // Builds the sheet with its panel already sliding in; it is shown by showInView. A missing
  // title or cancel title leaves that part out, as do empty caption or image-name lists;
  // images are loaded by name from the sheet's resource bundle.
  static std::shared_ptr<YTActivity> initWithTitle(
      const std::optional<std::string>& title, std::weak_ptr<YTActivityDelegate> delegate,
      const std::optional<std::string>& cancelButtonTitle,
      const std::vector<std::string>& ShareButtonTitles,
      const std::vector<std::string>& withShareButtonImagesName);

  // The inherited initialiser: a plain view, nothing laid out.
  explicit YTActivity(CGRect frame);

  // Puts the sheet over the application's root screen. The argument is the fallback host
  // for when there is no root screen yet.
  void showInView(UIView* view);

  // Actions.
  void didClickOnImageIndex(const UIControl& button);
  void tappedCancel2(int index);
  void tappedCancel();
  void tappedBackGroundView() {}

  std::shared_ptr<UIView> backGroundView() const { return backGroundView_; }
  std::int64_t postionIndexNumber() const { return postionIndexNumber_; }
  bool isHadTitle() const { return isHadTitle_; }
  bool isHadShareButton() const { return isHadShareButton_; }
  bool isHadCancelButton() const { return isHadCancelButton_; }
  double YTActivityHeight() const { return height_; }
  std::shared_ptr<YTActivityDelegate> delegate() const { return delegate_.lock(); }
  std::string actionTitle;  // kept for callers; the sheet itself never uses it

  // The layout step and its factories.
  void creatButtonsWithTitle(const std::optional<std::string>& title,
                             const std::optional<std::string>& cancelButtonTitle,
                             const std::vector<std::string>& shareButtonTitles,
                             const std::vector<std::string>& withShareButtonImagesName);
  std::shared_ptr<UILabel> creatTitleLabelWith(const std::string& title);
  std::shared_ptr<UIButton> creatShareButtonWithColumn(int row, int column);
  std::shared_ptr<UILabel> creatShareLabelWithColumn(int row, float slot);
  std::shared_ptr<UIButton> creatCancelButtonWith(const std::string& cancelButtonTitle);

  // Grid placement of item i (from 1) of n: its row and its column, a lone last button in
  // the middle column and a last pair in the outer ones.
  static int rowOf(int i);
  static int columnOf(int i, int n);
  // The horizontal gap between buttons for a screen of width W, in single precision.
  static float gapFor(CGFloat W);

 private:
  // Closes the sheet; `report` runs once the slide-out has finished.
  void close(std::function<void()> report);

  std::shared_ptr<UIView> backGroundView_;
  std::int64_t postionIndexNumber_ = 0;
  bool isHadTitle_ = false;
  bool isHadShareButton_ = false;
  bool isHadCancelButton_ = false;
  double height_ = 0;
  std::weak_ptr<YTActivityDelegate> delegate_;
};
