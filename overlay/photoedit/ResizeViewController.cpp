/*
 * Joins the dialog's controls to a ResizeDialogModel. A slider or step button passes its input to
 * the model, then show() copies the model's texts and slider values back, so a change of one side
 * also moves the other side's slider and label. The switch goes through force() instead, which
 * touches only the enabled state. The outlets must be connected before viewDidLoad uses them, and
 * the action handlers need the model it makes.
 */
#include "overlay/photoedit/ResizeViewController.h"

#include <cstdio>

#include "platform/foundation/NSBundle.h"

namespace {

std::string resizeText(const std::string& key) {
  return NSBundle::mainBundle().localizedStringForKey(key, "", "");
}

}  // namespace

ResizeViewController::~ResizeViewController() { std::puts("free resize view"); }

// The actions capture `this` without owning it, so the connected controls must not fire once the
// controller is gone.
void ResizeViewController::declareInterface(InterfaceConnections& c) {
  c.outlet("lable1", lable1);
  c.outlet("lable2", lable2);
  c.outlet("slider1", slider1);
  c.outlet("slider2", slider2);
  c.outlet("switch1", switch1);
  c.outlet("btn1", btn1);
  c.outlet("btn2", btn2);
  c.outlet("btn3", btn3);
  c.outlet("btn4", btn4);
  c.outlet("lab1", lab1);
  c.outlet("lab2", lab2);
  c.outlet("lab3", lab3);
  c.outlet("btnok", btnok);
  c.outlet("btncancel", btncancel);
  c.action("switched", [this](UIControl&) { switched(); });
  c.action("v1change", [this](UIControl&) { v1change(); });
  c.action("v2change", [this](UIControl&) { v2change(); });
  c.action("btnsub1", [this](UIControl&) { btnsub1(); });
  c.action("btnadd1", [this](UIControl&) { btnadd1(); });
  c.action("btnsub2", [this](UIControl&) { btnsub2(); });
  c.action("btnadd2", [this](UIControl&) { btnadd2(); });
  c.action("onok", [this](UIControl&) { onok(); });
  c.action("oncancel", [this](UIControl&) { oncancel(); });
}

void ResizeViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  lab1->setText(resizeText("Width"));
  lab2->setText(resizeText("Height"));
  lab3->setText(resizeText("Image resize"));
  btnok->setTitle(resizeText("OK"), UIControlStateNormal);
  btncancel->setTitle(resizeText("Cancel"), UIControlStateNormal);
  view()->layer().setCornerRadius(kCornerRadius);
  // The setters' values are read once, here; from now on the getters answer from the model, and
  // show() and force() below need it to exist.
  model_ = std::make_unique<ResizeDialogModel>(width_, height_, forcewh_, keepaspect_, aspect_);
  switch1->setOn(model_->switchShownOn());
  show();
  force();
}

void ResizeViewController::show() {
  lable1->setText(model_->lable1());
  lable2->setText(model_->lable2());
  slider1->setValue(model_->slider1());
  slider2->setValue(model_->slider2());
}

void ResizeViewController::force() {
  const bool enabled = model_->controlsEnabled();
  // A braced list needs one element type, hence the casts to the common base.
  for (const auto& control :
       {std::static_pointer_cast<UIControl>(slider1), std::static_pointer_cast<UIControl>(slider2),
        std::static_pointer_cast<UIControl>(btn1), std::static_pointer_cast<UIControl>(btn2),
        std::static_pointer_cast<UIControl>(btn3), std::static_pointer_cast<UIControl>(btn4)}) {
    control->setEnabled(enabled);
  }
}

void ResizeViewController::switched() {
  model_->switched(switch1->isOn());
  force();
}

void ResizeViewController::v1change() {
  // The model may not accept the value: 0.01 asks for 12.8 pixels, under the smallest side of 16,
  // so show() also puts this slider back, to 16 / 1280 = 0.0125.
  model_->v1change(slider1->value());
  show();
}

void ResizeViewController::v2change() {
  model_->v2change(slider2->value());
  show();
}

void ResizeViewController::btnsub1() {
  model_->btnsub1();
  show();
}

void ResizeViewController::btnadd1() {
  model_->btnadd1();
  show();
}

void ResizeViewController::btnsub2() {
  model_->btnsub2();
  show();
}

void ResizeViewController::btnadd2() {
  model_->btnadd2();
  show();
}

void ResizeViewController::onok() {
  // Only the answer is passed; the chosen size is read from width() and height(). The lock keeps
  // the delegate alive during the call, and with no delegate left the tap does nothing.
  if (auto delegate = delegate_.lock()) delegate->didFinish(1);
}

void ResizeViewController::oncancel() {
  if (auto delegate = delegate_.lock()) delegate->didFinish(0);
}
