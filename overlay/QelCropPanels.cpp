// The crop screen's Aspect, Trim and Slow tools: the pop-up panels, the aspect bar, the trim
// screen's result and the speed slider.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "faceswap/ImageOperations.h"
#include "overlay/CropToolModel.h"
#include "overlay/QelCropController.h"
#include "overlay/TrimViewController.h"
#include "overlay/photoedit/PhotoRatioTable.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "ui/Xk2Device.h"

namespace {

constexpr double kPanelSeconds = 0.3;
// Marks the panel inside its full-screen button, so the closing methods, which are given only the
// button, can find it.
constexpr std::int64_t kPanelTag = 1;

std::vector<BRNItemInfo> aspectRecords() {
  std::vector<BRNItemInfo> records;
  for (const PhotoAspectItem& aspect : photoCropAspectItems()) {
    BRNItemInfo record{};
    // The zeroed record and the byte held back keep a title that is cut short terminated.
    std::strncpy(record.title, aspect.title, sizeof record.title - 1);
    std::strncpy(record.icon, aspect.icon, sizeof record.icon - 1);
    record.tag = aspect.tag;
    records.push_back(record);
  }
  return records;
}

// Accepts null, so callers may look up the panel before they test the button.
UIViewPtr panelOf(const UIViewPtr& button) {
  return button ? button->viewWithTag(kPanelTag) : nullptr;
}

}  // namespace

// Slides a panel up from the bottom edge. A clear button the size of the screen holds it and
// closes it on a tap outside. Of the caller's frame only the height is kept: 60 points with an
// inset of 34 become 94.
void QelCropController::showBottomPopview(const UIViewPtr& panel) {
  const CGRect bounds = UIScreen::mainScreen().bounds();
  auto button = UIButton::buttonWithType(UIButtonTypeCustom);
  button->setFrame(bounds);
  std::weak_ptr<UIResponder> weak = weak_from_this();
  // The button owns this handler, so a strong pointer to itself would keep it from being freed.
  std::weak_ptr<UIButton> weakButton = button;
  button->addTarget(
      [weak, weakButton](UIControl&) {
        auto s = std::static_pointer_cast<QelCropController>(weak.lock());
        if (auto b = weakButton.lock(); s && b) s->onclosebottom(b);
      },
      UIControlEventTouchUpInside);
  // It covers the tool bar, bottom safe inset included.
  const double height = panel->frame().size.height + bottomSafeInset();
  panel->setTag(kPanelTag);
  panel->setFrame(CGRectMake(0, bounds.size.height - height, bounds.size.width, height));
  button->addSubview(panel);
  view()->addSubview(button);
  // Set after the frame, because UIKit's frame is not meaningful under a transform. Shifted by its
  // own height, the panel starts just below the screen.
  panel->setTransform(CGAffineTransformMakeTranslation(0, height));
  panel->setAlpha(0);
  UIView::animateWithDuration(kPanelSeconds, [panel] {
    panel->setTransform(CGAffineTransformIdentity);
    panel->setAlpha(1);
  });
}

void QelCropController::onclosebottom(const UIViewPtr& button) {
  const UIViewPtr panel = panelOf(button);
  if (!button) return;
  // The blocks hold the panel and the button until the slide has ended. The panel is a subview of
  // the button, so fading the button fades both.
  UIView::animateWithDuration(
      kPanelSeconds,
      [panel, button] {
        if (panel)
          panel->setTransform(CGAffineTransformMakeTranslation(0, panel->bounds().size.height));
        button->setAlpha(0);
      },
      [button](bool) { button->removeFromSuperview(); });
}

// Keeps the panel's size and centres it: 200 by 150 on a screen of 390 by 844 lands at 95, 347.
void QelCropController::showMidPopview(const UIViewPtr& panel) {
  const CGRect bounds = UIScreen::mainScreen().bounds();
  auto button = UIButton::buttonWithType(UIButtonTypeCustom);
  button->setFrame(bounds);
  std::weak_ptr<UIResponder> weak = weak_from_this();
  std::weak_ptr<UIButton> weakButton = button;
  button->addTarget(
      [weak, weakButton](UIControl&) {
        auto s = std::static_pointer_cast<QelCropController>(weak.lock());
        if (auto b = weakButton.lock(); s && b) s->onclose(b);
      },
      UIControlEventTouchUpInside);
  const CGSize size = panel->frame().size;
  panel->setTag(kPanelTag);
  panel->setFrame(CGRectMake(bounds.size.width / 2 - size.width / 2,
                             bounds.size.height / 2 - size.height / 2, size.width, size.height));
  button->addSubview(panel);
  view()->addSubview(button);
  // Starts at a twentieth of its size, so a panel 200 wide grows from 10 points.
  panel->setTransform(CGAffineTransformMakeScale(0.05, 0.05));
  panel->setAlpha(0);
  UIView::animateWithDuration(kPanelSeconds, [panel] {
    panel->setTransform(CGAffineTransformIdentity);
    panel->setAlpha(1);
  });
}

// Unlike onclosebottom this ends in goclose, so a speed picked in the panel takes effect only
// after the panel has gone.
void QelCropController::onclose(const UIViewPtr& button) {
  const UIViewPtr panel = panelOf(button);
  if (!button) return;
  std::weak_ptr<UIResponder> weak = weak_from_this();
  UIView::animateWithDuration(
      kPanelSeconds,
      [panel, button] {
        if (panel) panel->setTransform(CGAffineTransformMakeScale(5, 5));
        button->setAlpha(0);
      },
      [button, weak](bool) {
        button->removeFromSuperview();
        // The screen may have closed during the animation, hence the weak pointer.
        if (auto s = std::static_pointer_cast<QelCropController>(weak.lock())) s->goclose();
      });
}

void QelCropController::openAspect() {
  const double W = UIScreen::mainScreen().bounds().size.width;
  auto container = UIView::make<UIView>(CGRectMake(0, 0, W, 60));
  container->setBackgroundColor(UIColor::blackColor());
  // Kept in the member so that barButtonClicked can tell this bar from the tool bar. Each opening
  // makes a new one.
  tabbar = BRNTabBar::createTabBar(CGRectMake(0, 0, W, 60), 0);
  tabbar->setMargin(CGRectMake(10, 5, 10, 9), CGSizeMake(25, 25), 8);
  tabbar->setBackgroundColor(UIColor::colorWithRed(0.2, 0.2, 0.2, 1));
  tabbar->setBundle("pvo");
  tabbar->setTextColor(UIColor::whiteColor());
  const std::vector<BRNItemInfo> records = aspectRecords();
  tabbar->setItems2(records.data(), static_cast<int>(records.size()));
  // Marks the last choice, and does so before the delegate is set, so that it cannot arrive here
  // as a tap.
  tabbar->selectItem(tabsel, 0);
  tabbar->setDelegate2(std::static_pointer_cast<BRNBarDelegate>(self()));
  container->addSubview(tabbar);
  showBottomPopview(container);
}

// Tag 0 frees the rectangle's shape and leaves the keys as they are. Another tag locks the shape
// and restarts the track from one key of that shape, so earlier movement is given up.
void QelCropController::chooseAspect(std::int64_t tag) {
  tabsel = tag;
  const CGSize ratio = cropAspectRatio(static_cast<int>(tag), isc);
  const auto a = static_cast<float>(ratio.width), b = static_cast<float>(ratio.height);
  if (tag == 0) {
    pc->setKeepingAspectRatio(false, 1.0f);
  } else {
    pc->setKeepingAspectRatio(true, a / b);
    model_.restartTrack(cropAspectKey(isc, a, b));
    storeKeys();
  }
  // The panel closes once the new rectangle has been shown.
  std::weak_ptr<UIResponder> weak = weak_from_this();
  // Climbs from the bar to its container and on to the full-screen button, the nesting that
  // openAspect and showBottomPopview build. If a step is missing the button is null, and
  // onclosebottom ignores that.
  UIView* bar = tabbar.get();
  UIView* container = bar ? bar->superview() : nullptr;
  UIViewPtr button =
      container && container->superview() ? container->superview()->sharedView() : nullptr;
  UIView::animateWithDuration(
      kPanelSeconds,
      [weak] {
        if (auto s = std::static_pointer_cast<QelCropController>(weak.lock()))
          s->dotm(s->sc->curTime());
      },
      [weak, button](bool) {
        if (auto s = std::static_pointer_cast<QelCropController>(weak.lock()))
          s->onclosebottom(button);
      });
}

void QelCropController::openTrim() {
  auto trim = std::make_shared<TrimViewController>();
  // The trim screen works on dobj->ass and not on the rebuilt video that plays here. Its result
  // comes back through subevent.
  trim->asset = dobj ? dobj->ass : nullptr;
  trim->delegate = std::static_pointer_cast<SubEventDelegate>(self());
  trim->st = dobj ? dobj->st : 0;
  trim->et = dobj ? dobj->et : 0;
  trim->mode = dobj ? static_cast<int>(dobj->mode) : 0;
  auto navigation = std::make_shared<UINavigationController>(trim);
  auto bar = navigation->navigationBar();
  bar->setBarStyle(UIBarStyleBlack);
  bar->setBarTintColor(UIColor::colorWithRed(0.2, 0.2, 0.2, 1));
  bar->setTintColor(UIColor::whiteColor());
  bar->setTranslucent(false);
  bar->setBackgroundColor(UIColor::blackColor());
  navigation->setNavigationBarHidden(false, false);
  navigation->setModalPresentationStyle(UIModalPresentationFullScreen);
  // Loaded once it is in its navigation controller: the layout starts under the opaque bar.
  std::string why;
  // On failure nothing has been presented yet, so the crop screen stays as it was and only a
  // message is printed.
  if (!loadViewFromInterfaceFile(*trim, kTrimInterfaceFile, &why)) {
    std::fprintf(stderr, "the trim screen cannot open: %s\n", why.c_str());
    return;
  }
  presentViewController(navigation, true);
}

void QelCropController::subevent(const std::any& object, int index) {
  if (index != kTrimResultEvent || !dobj) return;
  // The pointer form of any_cast gives null for another type instead of throwing.
  const auto* trim = std::any_cast<std::shared_ptr<TrimViewController>>(&object);
  if (!trim || !*trim) return;
  // The old position may lie past the end of the trimmed video, so the player goes to the start
  // first.
  gotime(0);
  dobj->st = (*trim)->st;
  dobj->et = (*trim)->et;
  dobj->mode = static_cast<float>((*trim)->mode);
  applyRebuiltVideo();
}

// Expects the new st, et, mode or rate to be in dobj already. Later keys carry times of the old
// video: after a cut from 10 seconds to 4, a key at 6 would lie past the end. So only the first
// one is kept.
void QelCropController::applyRebuiltVideo() {
  const AVAssetPtr rebuilt = dobj ? dobj->recreateAss() : nullptr;
  if (vview) vview->switchAss(rebuilt);
  setUpSC(rebuilt);
  model_.keepFirstKeyOnly();
  storeKeys();
  dotm(0);
}

void QelCropController::openSlow() {
  auto panel = UIView::make<UIView>(CGRectMake(0, 0, 200, 150));
  panel->setBackgroundColor(UIColor::colorWithWhite(0, 0.8));
  panel->layer().setCornerRadius(10);
  panel->setClipsToBounds(true);
  dlab = UIView::make<UILabel>(CGRectMake(10, 30, 180, 30));
  dlab->setTextAlignment(NSTextAlignmentCenter);
  dlab->setTextColor(UIColor::whiteColor());
  panel->addSubview(dlab);
  // Starts at the stored rate, so closing the panel untouched leaves both equal and goclose
  // rebuilds nothing.
  newrate = dobj ? dobj->rate : 0;
  const float shown = slowShownRate(newrate);
  auto slider = UIView::make<UISlider>(CGRectMake(10, 80, 180, 30));
  slider->setMinimumValue(kSlowSliderMinimum);
  slider->setMaximumValue(kSlowSliderMaximum);
  slider->setThumbImage(imageNamedRVL("thumb.png"), UIControlStateNormal);
  slider->setMinimumTrackTintColor(UIColor::colorWithRed(1, 0, 0, 1));
  std::weak_ptr<UIResponder> weak = weak_from_this();
  slider->addTarget(
      [weak](UIControl& control) {
        if (auto s = std::static_pointer_cast<QelCropController>(weak.lock()))
          s->onslide(static_cast<UISlider&>(control));
      },
      UIControlEventValueChanged);
  // Setting the value in code sends no change event in UIKit, so onslide does not run and newrate
  // keeps the exact stored rate.
  slider->setValue(slowSliderValueForRate(newrate));
  panel->addSubview(slider);
  dlab->setText(slowSpeedText(shown));
  showMidPopview(panel);
}

// Only remembers the speed and shows it; rebuilding waits until the panel closes.
void QelCropController::onslide(UISlider& slider) {
  const float speed = slowSpeedForSliderValue(slider.value());
  dlab->setText(slowSpeedText(speed));
  newrate = speed;
}

void QelCropController::goclose() {
  if (!dobj || dobj->rate == newrate) return;
  // Must be stored before applyRebuiltVideo, which rebuilds from dobj.
  dobj->rate = newrate;
  gotime(0);
  applyRebuiltVideo();
}
