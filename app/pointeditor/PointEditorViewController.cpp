#include "app/pointeditor/PointEditorViewController.h"

#include "platform/ui/UIScreen.h"
#include "ui/ColorConfig.h"

namespace {

// The strings table has no translations of its own yet: a key shows as itself.
std::string localized(const std::string& key) { return key; }

std::shared_ptr<UIButton> barButton(const std::string& title, CGRect frame) {
  auto button = std::make_shared<UIButton>(frame, UIButtonTypeSystem);
  button->setTitle(localized(title), UIControlStateNormal);
  button->setTitleColor(ColorConfig::topBarTintColor(), UIControlStateNormal);
  return button;
}

}  // namespace

void PointEditorViewController::UseMovePoint(CGPoint point) {
  hasmovepoint_ = 1;
  movepoint_ = point;
}

void PointEditorViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  const CGRect screen = UIScreen::mainScreen().bounds();
  view()->setBackgroundColor(ColorConfig::mainColor());
  view()->setFrame(screen);

  pv_ = std::make_shared<PointEditorView>(
      CGRectMake(0, kEditorTop, screen.size.width, screen.size.height - kEditorTop));
  pv_->setBackgroundColor(UIColor::whiteColor());
  pv_->setImage(image_);
  pv_->setArrpoint(arrpoint_);
  pv_->Update();
  pv_->UpdateFaceRect(facerect_);
  view()->addSubview(pv_);

  setTitle(localized("Feature Editor"));
  if (hasmovepoint_) pv_->UseMovePoint(movepoint_);

  // The navigation bar: translucent, over the top of the editor view as on the phone.
  bar_ = std::make_shared<UIView>(CGRectMake(0, 0, screen.size.width, kEditorTop));
  bar_->setBackgroundColor(ColorConfig::topBarColor());
  titleLabel_ = std::make_shared<UILabel>(CGRectMake(80, 20, screen.size.width - 160, 44));
  titleLabel_->setText(title());
  titleLabel_->setTextColor(UIColor::whiteColor());
  titleLabel_->setTextAlignment(NSTextAlignmentCenter);
  bar_->addSubview(titleLabel_);
  cancelButton_ = barButton("Cancel", CGRectMake(8, 20, 72, 44));
  doneButton_ = barButton("Done", CGRectMake(screen.size.width - 80, 20, 72, 44));
  std::weak_ptr<PointEditorViewController> self =
      std::static_pointer_cast<PointEditorViewController>(shared_from_this());
  cancelButton_->addTarget(
      [self](UIControl&) {
        if (auto screen = self.lock()) screen->oncancel();
      },
      UIControlEventTouchUpInside);
  doneButton_->addTarget(
      [self](UIControl&) {
        if (auto screen = self.lock()) screen->onok();
      },
      UIControlEventTouchUpInside);
  bar_->addSubview(cancelButton_);
  bar_->addSubview(doneButton_);
  view()->addSubview(bar_);
}

void PointEditorViewController::onok() {
  // The screen may go with its dismissal: keep it until the delegate has heard.
  auto keep = shared_from_this();
  dismissScreen();
  if (auto delegate = delegate_.lock()) delegate->doneEdit(arrpoint_, image_);
}

void PointEditorViewController::oncancel() {
  auto keep = shared_from_this();
  dismissScreen();
}

void PointEditorViewController::dismissScreen() {
  // The screen is presented on its own or as the root of a presented navigation controller:
  // the nearest presented screen holding it is the one that goes.
  for (UIViewController* screen = this; screen;) {
    if (screen->presentingViewController()) {
      screen->dismissViewController(true);
      return;
    }
    UIView* up = screen->isViewLoaded() ? screen->view()->superview() : nullptr;
    screen = nullptr;
    for (; up && !screen; up = up->superview()) screen = up->viewController();
  }
  // Shown without a presentation (a tool's window): its shower says how it goes, or it leaves.
  if (dismissHandler_) {
    auto handler = dismissHandler_;
    handler();
  } else if (isViewLoaded()) {
    view()->removeFromSuperview();
  }
}
