#pragma once
// The resize dialog: a popup asking for a new pixel size of the edited photo, its controls from
// the interface file "ResizeViewController". Width and height each have a slider (a side /
// 1280) and two step buttons; the switch enables or disables them; the ratio never changes
// (ResizeDialogModel keeps the numbers). OK and Cancel only tell the delegate, which closes it.

#include <memory>

#include "overlay/photoedit/ResizeDialogModel.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UIViewController.h"

class ResizeDelegate {
 public:
  virtual ~ResizeDelegate() = default;
  // 1 for OK, 0 for Cancel.
  virtual void didFinish(int ok) = 0;
};

class ResizeViewController : public UIViewController, public InterfaceOwner {
 public:
  static constexpr double kCornerRadius = 10;

  // Set before the view loads.
  void setWidth(int width) { width_ = width; }
  void setHeight(int height) { height_ = height; }
  void setForcewh(int forcewh) { forcewh_ = forcewh; }
  void setKeepaspect(int keep) { keepaspect_ = keep; }
  void setAspect(float aspect) { aspect_ = aspect; }
  void setDelegate(std::weak_ptr<ResizeDelegate> delegate) { delegate_ = std::move(delegate); }

  // The size being edited (after load, the model's).
  int width() const { return model_ ? model_->width() : width_; }
  int height() const { return model_ ? model_->height() : height_; }
  int forcewh() const { return model_ ? (model_->controlsEnabled() ? 1 : 0) : forcewh_; }
  float aspect() const { return model_ ? model_->aspect() : aspect_; }

  void declareInterface(InterfaceConnections& connections) override;
  void viewDidLoad() override;
  ~ResizeViewController() override;

  void force();
  void switched();
  void v1change();
  void v2change();
  void btnsub1();
  void btnadd1();
  void btnsub2();
  void btnadd2();
  void onok();
  void oncancel();

  std::shared_ptr<UILabel> lable1, lable2, lab1, lab2, lab3;
  std::shared_ptr<UISlider> slider1, slider2;
  std::shared_ptr<UISwitch> switch1;
  std::shared_ptr<UIButton> btn1, btn2, btn3, btn4, btnok, btncancel;

 private:
  void show();

  int width_ = 0;
  int height_ = 0;
  int forcewh_ = 0;
  int keepaspect_ = 0;
  float aspect_ = 0;
  std::weak_ptr<ResizeDelegate> delegate_;
  std::unique_ptr<ResizeDialogModel> model_;
};
