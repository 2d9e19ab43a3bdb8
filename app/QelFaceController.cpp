#include "app/QelFaceController.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/Alerts.h"
#include "app/AppArt.h"
#include "app/AppEnvironment.h"
#include "app/QelSelectController.h"
#include "app/ScopeExit.h"
#include "app/ShakeSound.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/URLEncoding.h"
#include "platform/graphics/PicturesFolder.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "ui/ColorConfig.h"
#include "ui/CommonActivity.h"
#include "ui/TintedImage.h"
#include "ui/Xk2Device.h"

namespace {
enum ToolTag : std::int64_t { kSwap = 1, kFix = 2, kEyebrow = 3, kFaces = 4, kShake = 5 };
}  // namespace

std::string instagramLibraryURL(const std::string& localIdentifier) {
  return "instagram://library?LocalIdentifier=" + percentEncodeQueryValue(localIdentifier);
}

const std::vector<QelFaceController::Tool>& QelFaceController::tools() {
  static const std::vector<Tool> table = {
      {"Swap", "swap.png", kSwap, "swap.png"},          {"Fix", "mode.png", kFix, "mode.png"},
      {"Eyebrow", "mode.png", kEyebrow, "eyebrow.png"}, {"Faces", "face1.png", kFaces, "face1.png"},
      {"Shake", "shake.png", kShake, "shake.png"},
  };
  return table;
}

void QelFaceController::viewDidLoad() {
  CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  const CGFloat top = topSafeInset(), bottom = bottomSafeInset();
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  auto self = [weakSelf] { return std::static_pointer_cast<QelFaceController>(weakSelf.lock()); };

  navigationItem()->setLeftBarButtonItem(std::make_shared<UIBarButtonItem>(
      artNamed("backbutton.png"), UIBarButtonItemStylePlain, [self] {
        if (auto s = self()) s->backButtonPressed();
      }));
  navigationItem()->setRightBarButtonItem(
      std::make_shared<UIBarButtonItem>(artNamed("share.png"), UIBarButtonItemStylePlain, [self] {
        if (auto s = self()) s->share();
      }));
  navigationItem()->setTitle("Morvex");
  UIViewPtr root = view();
  root->setBackgroundColor(ColorConfig::mainColor());

  tt = BRNTabBar::createTabBar(CGRectMake(0, H - 60 - bottom, W, bottom + 60), 0);
  tt->setNocheck(1);
  tt->setMargin(CGRectMake(10, 10, 5, 9), CGSizeMake(25, 25), 7);
  tt->setTextColor(UIColor::whiteColor());
  tt->setDelegate2(std::dynamic_pointer_cast<BRNBarDelegate>(shared_from_this()));
  tt->setSelTxtColor(ColorConfig::topBarTintColor());
  std::vector<BRNItemInfo> records;
  for (const Tool& tool : tools()) {
    BRNItemInfo record{};
    std::snprintf(record.title, sizeof record.title, "%s", tool.title);
    std::snprintf(record.icon, sizeof record.icon, "%s", tool.iconField);
    record.tag = tool.tag;
    records.push_back(record);
  }
  tt->setItems2(records.data(), static_cast<int>(records.size()));
  tt->setBackgroundColor(UIColor::colorWithRed(0.2, 0.2, 0.2, 1));
  root->addSubview(tt);

  CGRect photo = CGRectMake(10, top + 54, W - 20, H - 124 - top - bottom);
  vv = std::make_shared<UIImageView>(photo);
  vv->setContentMode(UIViewContentModeScaleAspectFit);
  vv->setImage(tran ? tran->resultimg2() : nullptr);
  tr = vv->image();
  root->addSubview(vv);

  btv = std::make_shared<UIButton>(photo);
  btv->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->ondown();
      },
      UIControlEventTouchDown);
  btv->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->onup();
      },
      UIControlEventTouchUpInside | UIControlEventTouchUpOutside | UIControlEventTouchCancel);
  root->addSubview(btv);

  cl = std::make_shared<CarList>("face2.bundle", "face2", "jpg",
                                 AppEnvironment::shared().detectFaceLandmarks);
  cl->load();

  becomeFirstResponder();
  AppEnvironment::shared().seedRandom(static_cast<std::uint32_t>(std::time(nullptr)));
  randar = {ind};
}

void QelFaceController::viewDidAppear(bool animated) {
  // Shakes reach the screen that is first responder.
  becomeFirstResponder();
}

UIImagePtr QelFaceController::barIcon(int index) const {
  const bool flags[] = {bswap != 0, bfix != 0, bbrow != 0, false, bshake != 0};
  if (index < 0 || index >= static_cast<int>(tools().size()) || index == 3) {
    return artNamed("face1.png");
  }
  const std::string name = tools()[index].iconShown;
  UIImagePtr icon = artNamed(name);
  if (!flags[index]) return icon;
  UIImagePtr tinted = PQF_createTintedImage(icon, ColorConfig::topBarTintColor());
  rememberArtName(tinted, name + " (tinted)");
  return tinted;
}

bool QelFaceController::isButtonSelected(int index) const {
  switch (index) {
    case 0:
      return bswap != 0;
    case 1:
      return bfix != 0;
    case 2:
      return bbrow != 0;
    case 4:
      return bshake != 0;
    default:
      return false;
  }
}

std::optional<UIImagePtr> QelFaceController::barIcon(BRNTabBar& bar, int ind) {
  if (&bar != tt.get()) return std::nullopt;
  return barIcon(ind);
}

std::optional<int> QelFaceController::isButtonSelected(BRNTabBar& bar, int ind) {
  return &bar == tt.get() && isButtonSelected(ind) ? 1 : 0;
}

int QelFaceController::barButtonClicked(BRNTabBar& bar, std::int64_t ptr, int index) {
  return &bar == tt.get() ? barButtonClicked(ptr, index) : 0;
}

void QelFaceController::reloadBar() {
  if (!tt) return;
  for (const Tool& tool : tools()) tt->updateItemPtr(tool.tag);
}

int QelFaceController::barButtonClicked(std::int64_t tag, int index) {
  if (busy_) return 0;
  switch (tag) {
    case kSwap:
      bswap = !bswap;
      applyChange();
      break;
    case kFix:
      bfix = !bfix;
      applyChange();
      break;
    case kEyebrow:
      bbrow = !bbrow;
      applyChange();
      break;
    case kFaces:
      // The template bar comes with template import.
      std::fprintf(stderr, "Faces: the template bar is not available yet\n");
      break;
    case kShake:
      bshake = !bshake;
      reloadBar();
      if (bshake) shake();
      break;
    default:
      applyChange();
  }
  return 0;
}

void QelFaceController::applyChange() { rerun(true); }

void QelFaceController::applyChange2() { rerun(false); }

void QelFaceController::rerun(bool withOverlay) {
  if (busy_ || !tran) return;
  reloadBar();
  busy_ = true;
  UIApplication::sharedApplication().beginIgnoringInteractionEvents();
  if (withOverlay) showSwapProgress("Morvex...");
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  std::shared_ptr<Swapvex> swap = tran;
  const bool direction = bswap != 0, fix = bfix != 0, brow = bbrow != 0;
  DispatchQueue::global().async([weakSelf, swap, direction, fix, brow, withOverlay] {
    UIImagePtr result = direction ? swap->doTrans1(fix, brow) : swap->doTrans2(fix, brow);
    DispatchQueue::main().async([weakSelf, result, withOverlay] {
      auto self = std::static_pointer_cast<QelFaceController>(weakSelf.lock());
      ScopeExit done([self, withOverlay] {
        if (withOverlay) hideSwapProgress();
        if (self) self->busy_ = false;
        UIApplication::sharedApplication().endIgnoringInteractionEvents();
      });
      if (!self) return;
      if (!withOverlay) self->stopBlink();
      if (!result) {
        showNotice("Swap failed", "The faces could not be swapped this way.");
        return;
      }
      self->vv->setImage(result);
      self->tr = result;
    });
  });
}

void QelFaceController::motionBegan(UIEventSubtype motion, UIEvent* event) {
  std::printf("开始摇动\n");
  std::fflush(stdout);
  shake();
}

void QelFaceController::motionCancelled(UIEventSubtype motion, UIEvent* event) {
  std::printf("取消摇动\n");
  std::fflush(stdout);
}

void QelFaceController::motionEnded(UIEventSubtype motion, UIEvent* event) {
  if (motion == UIEventSubtypeMotionShake) {
    std::printf("摇动结束\n");
    std::fflush(stdout);
  }
}

void QelFaceController::startBlink() {
  if (!vv) return;
  blinking_ = true;
  std::weak_ptr<UIView> weakView = vv;
  // One fade out and back per two seconds until the new result arrives; the screen owns the
  // step, so a popped screen ends the blink.
  blinkStep_ = std::make_shared<std::function<void(bool)>>();
  std::weak_ptr<std::function<void(bool)>> weakStep = blinkStep_;
  *blinkStep_ = [weakView, weakStep](bool toClear) {
    auto photo = weakView.lock();
    if (!photo || weakStep.expired()) return;
    UIView::animateWithDuration(
        1.0, 0, UIViewAnimationOptionCurveEaseInOut,
        [photo, toClear] { photo->setAlpha(toClear ? 0 : 1); },
        [weakStep, toClear](bool finished) {
          auto step = weakStep.lock();
          if (finished && step) (*step)(!toClear);
        });
  };
  (*blinkStep_)(true);
}

void QelFaceController::stopBlink() {
  blinking_ = false;
  blinkStep_.reset();
  if (!vv) return;
  vv->removeAllAnimations();
  vv->setAlpha(1);
}

void QelFaceController::shake() {
  if (!bshake || busy_ || !cl) return;
  playShakeSound();
  startBlink();
  ind = randind();
  QelSelectController::setInt(ind, "face2ind");
  CarObjPtr next = cl->loadObj(ind);
  if (!next) {
    stopBlink();
    return;
  }
  tran->addCar2(next);
  bswap = 0;
  bfix = 0;
  applyChange2();
}

int QelFaceController::randind() {
  const int n = cl ? static_cast<int>(cl->ar.size()) : 0;
  // With fewer than two templates there is nothing else to draw.
  if (n < 2) return ind;
  if (static_cast<int>(randar.size()) >= n) {
    randar.clear();
    randar.push_back(ind);
  }
  for (;;) {
    int r = static_cast<int>(AppEnvironment::shared().random() % static_cast<std::uint32_t>(n));
    if (std::find(randar.begin(), randar.end(), r) == randar.end()) {
      randar.push_back(r);
      return r;
    }
  }
}

void QelFaceController::ondown() {
  if (!tran) return;
  vv->setImage(bswap ? tran->faceimg1() : tran->faceimg2());
}

void QelFaceController::onup() { vv->setImage(tr); }

void QelFaceController::backButtonPressed() {
  if (auto navigation = navigationController()) navigation->popViewControllerAnimated(true);
}

void QelFaceController::share() {
  UIImagePtr image = vv ? vv->image() : nullptr;
  if (!image) return;
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  auto instagram = CommonActivity::initWithTitle(
      "Instagram", UIImage::imageNamed("act_instagram.png"), "instagram.app", [weakSelf, image] {
        if (auto s = std::static_pointer_cast<QelFaceController>(weakSelf.lock())) {
          s->shareToInstagram(image);
        }
      });
  auto sheet = std::make_shared<UIActivityViewController>(
      std::vector<UIActivityItem>{UIActivityItem::image(image)},
      std::vector<UIActivityPtr>{instagram});
  sheet->setExcludedActivityTypes({UIActivityTypeAssignToContact, UIActivityTypePrint});
  presentViewController(sheet, true);
}

void QelFaceController::shareToInstagram(const UIImagePtr& image) {
  // The photo library's change runs on its own queue; the identifier is the saved file's name
  // in the Pictures folder.
  DispatchQueue::global().async([image] {
    std::string identifier = saveImageToPictures(image);
    if (identifier.empty()) return;  // a failed save ends silently
    DispatchQueue::main().async([identifier] {
      std::string url = instagramLibraryURL(identifier);
      if (!UIApplication::sharedApplication().openURL(url)) {
        std::fprintf(stderr,
                     "Instagram: no application here opens %s; the image is saved in the "
                     "Pictures folder as %s\n",
                     url.c_str(), identifier.c_str());
      }
    });
  });
}
