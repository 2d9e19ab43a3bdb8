#include "app/QelSelectController.h"

#include <cstdio>

#include "app/Alerts.h"
#include "app/AppArt.h"
#include "app/AppEnvironment.h"
#include "app/QelFaceController.h"
#include "app/ScopeExit.h"
#include "app/ShakeSound.h"
#include "faceswap/ParallelFor.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "ui/ColorConfig.h"
#include "ui/SettingController.h"
#include "ui/Xk2Device.h"

namespace {

// The blue of the flat palette (hue 224 degrees, saturation 0.5, brightness 0.63).
UIColorPtr flatBlueColor() { return UIColor::colorWithRed(0.315, 0.399, 0.63, 1); }

}  // namespace

void QelSelectController::setInt(int value, const std::string& key) {
  NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
  defaults.setInteger(value, key);
  defaults.synchronize();
}

int QelSelectController::getInt(const std::string& key) {
  return static_cast<int>(NSUserDefaults::standardUserDefaults().integerForKey(key));
}

std::shared_ptr<UIButton> QelSelectController::makeSelectButton(CGRect frame) {
  auto button = std::make_shared<UIButton>(frame);
  button->setTitle("+ Select", UIControlStateNormal);
  button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  button->titleLabel()->setFont(UIFont::systemFontOfSize(12));
  button->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
  button->setContentEdgeInsets(UIEdgeInsetsMake(0, 10, 0, 0));
  button->layer().setBorderColor(flatBlueColor());
  button->layer().setCornerRadius(10);
  button->layer().setBorderWidth(1);
  return button;
}

void QelSelectController::viewDidLoad() {
  CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  const CGFloat top = topSafeInset(), bottom = bottomSafeInset();
  const CGFloat half = (H - 124 - top - bottom) / 2;
  UIViewPtr root = view();
  root->setBackgroundColor(ColorConfig::mainColor());
  navigationItem()->setTitle("Morvex");
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  auto self = [weakSelf] { return std::static_pointer_cast<QelSelectController>(weakSelf.lock()); };

  auto select1 = makeSelectButton(CGRectMake(W - 90, top + 69, 80, 30));
  select1->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->sel1();
      },
      UIControlEventTouchUpInside);
  root->addSubview(select1);

  auto label1 = std::make_shared<UILabel>(CGRectMake(10, top + 64, W - 20, 40));
  label1->setText("Your face here");
  label1->setTextAlignment(NSTextAlignmentLeft);
  label1->setTextColor(UIColor::whiteColor());
  label1->setFont(UIFont::systemFontOfSize(18));
  root->addSubview(label1);

  car1 = std::make_shared<CarView>(CGRectMake(10, top + 104, W - 20, half - 80));
  car1->repath = "face1.bundle";
  car1->docpath = "face1";
  car1->keyext = "jpg";
  car1->create();
  car1->setTag(101);
  car1->setClipsToBounds(true);
  car1->delegate = std::dynamic_pointer_cast<CarDelegate>(shared_from_this());
  root->addSubview(car1);

  auto rule = std::make_shared<UIImageView>(CGRectMake(20, top + 34 + half, W - 40, 20));
  rule->setImage(artNamed("dasp.png"));
  root->addSubview(rule);

  auto select2 = makeSelectButton(CGRectMake(W - 90, top + 69 + half, 80, 30));
  select2->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->sel2();
      },
      UIControlEventTouchUpInside);
  root->addSubview(select2);

  auto label2 = std::make_shared<UILabel>(CGRectMake(10, top + 64 + half, W - 20, 40));
  label2->setText("Templates");
  label2->setTextAlignment(NSTextAlignmentLeft);
  label2->setTextColor(UIColor::whiteColor());
  label2->setFont(UIFont::systemFontOfSize(18));
  root->addSubview(label2);

  car2 = std::make_shared<CarView>(CGRectMake(10, top + 104 + half, W - 20, half - 80));
  car2->repath = "face2.bundle";
  car2->docpath = "face2";
  car2->keyext = "jpg";
  car2->create();
  if (int stored = getInt("face2ind")) car2->setCur(stored);
  car2->setTag(102);
  car2->setClipsToBounds(true);
  car2->delegate = std::dynamic_pointer_cast<CarDelegate>(shared_from_this());
  root->addSubview(car2);

  auto bottomRule = std::make_shared<UIImageView>(CGRectMake(0, H - 80 - bottom - 0.5, W, 1));
  bottomRule->setBackgroundColor(UIColor::blackColor());
  bottomRule->layer().setShadowRadius(2);
  bottomRule->layer().setShadowOffset(CGSizeMake(0, 1));
  bottomRule->layer().setShadowColor(UIColor::whiteColor());
  bottomRule->layer().setShadowOpacity(0.8f);
  root->addSubview(bottomRule);

  auto nextButton = std::make_shared<UIButton>(CGRectMake(W / 2 - 130, H - 60 - bottom, 260, 40));
  nextButton->setBackgroundColor(ColorConfig::topBarTintColor());
  nextButton->layer().setCornerRadius(10);
  nextButton->setClipsToBounds(true);
  nextButton->setTitle("Next", UIControlStateNormal);
  nextButton->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  nextButton->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->next();
      },
      UIControlEventTouchUpInside);
  root->addSubview(nextButton);

  navigationItem()->setRightBarButtonItem(std::make_shared<UIBarButtonItem>(
      artNamed("settingsd.png"), UIBarButtonItemStylePlain, [self] {
        if (auto s = self()) s->showgift();
      }));

  tran = std::make_shared<Swapvex>(AppEnvironment::shared().detectFaceLandmarks);
  loadShakeSound();
}

void QelSelectController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (car1) car1->refresh();
  if (car2) car2->refresh();
}

void QelSelectController::sel1() {
  cursel = 0;
  selimage();
}

void QelSelectController::sel2() {
  cursel = 1;
  selimage();
}

void QelSelectController::selimage() {
  // Picking a photo (library or camera) comes with the picker; until then Select only
  // remembers which carousel the pick is for.
  std::fprintf(stderr, "Select for carousel %d: photo picking is not available yet\n", cursel);
}

void QelSelectController::showgift() { presentSettingController(*this); }

void QelSelectController::editItem(std::int64_t tag) {
  // Editing points opens the point editor, which comes with face picking.
  std::fprintf(stderr, "Edit for carousel %lld: the point editor is not available yet\n",
               static_cast<long long>(tag));
}

void QelSelectController::next() {
  // Each stored face is a full-size photo, decoded and redrawn: the two load side by side
  // rather than one after the other. The lists are only read; their choices are taken here.
  const std::shared_ptr<CarList> lists[2] = {car1 ? car1->lst : nullptr,
                                             car2 ? car2->lst : nullptr};
  const int chosen[2] = {car1 ? car1->curInd() : -1, car2 ? car2->curInd() : -1};
  CarObjPtr loaded[2];
  faceswap_detail::parallelFor(2, 1, [&](long begin, long end) {
    for (long i = begin; i < end; ++i)
      if (lists[i] && chosen[i] >= 0) loaded[i] = lists[i]->loadObj(chosen[i]);
  });
  CarObjPtr obj1 = loaded[0];
  CarObjPtr obj2 = loaded[1];
  if (!obj1 || !obj2) {
    showNotice("Next", obj1 ? "There is no template to swap onto: add a template first."
                            : "There is no face of yours to swap: add your face first.");
    return;
  }
  const int index = car2->curInd();
  setInt(index, "face2ind");
  tran->addCar1(obj1);
  tran->addCar2(obj2);
  UIApplication::sharedApplication().beginIgnoringInteractionEvents();
  showSwapProgress("Morvex...");
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  std::shared_ptr<Swapvex> swap = tran;
  DispatchQueue::global().async([weakSelf, swap, index] {
    UIImagePtr result = swap->doTrans2(false, false);
    DispatchQueue::main().async([weakSelf, swap, index, result] {
      ScopeExit done([] {
        hideSwapProgress();
        UIApplication::sharedApplication().endIgnoringInteractionEvents();
      });
      auto self = std::static_pointer_cast<QelSelectController>(weakSelf.lock());
      if (!result) {
        showNotice("Swap failed", "The faces could not be swapped. Try another face or template.");
        return;
      }
      if (!self || !self->navigationController()) return;
      auto screen = std::make_shared<QelFaceController>();
      screen->setTran(swap);
      screen->setInd(index);
      self->navigationController()->pushViewController(screen, true);
    });
  });
}
