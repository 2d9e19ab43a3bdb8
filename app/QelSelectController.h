#pragma once
// The start screen: the user's faces above the templates, each carousel with its Select
// button, the settings button and Next, which swaps the current face onto the current template
// in the background and pushes the result screen.

#include <cstdint>
#include <memory>
#include <string>

#include "app/CarView.h"
#include "faceswap/Swapvex.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIViewController.h"

class QelSelectController : public UIViewController, public CarDelegate {
 public:
  QelSelectController() = default;

  int type() const { return type_; }
  void setType(int type) { type_ = type; }
  int cursel = 0;
  int vidimg = 1;
  int edtype = 0;
  std::shared_ptr<Swapvex> tran;
  std::shared_ptr<CarView> car1;
  std::shared_ptr<CarView> car2;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void sel1();
  void sel2();
  // Swaps in the background and pushes the result screen.
  void next();
  void showgift();
  void editItem(std::int64_t tag) override;
  void forwardButtonPressed() {}

  // Process-wide integers in the user defaults, written through at once.
  static void setInt(int value, const std::string& key);
  static int getInt(const std::string& key);

 private:
  void selimage();
  std::shared_ptr<UIButton> makeSelectButton(CGRect frame);
  int type_ = 0;
};
