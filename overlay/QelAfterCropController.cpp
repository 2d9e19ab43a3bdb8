/*
 * Shows a finished crop in a player between a navigation bar and a Done button. viewDidLoad builds
 * it all from `dobj`, so that field must be set before the view loads, and creates the share
 * object that saving needs. Done passes `dobj` to the delegate and closes the modal; Back only
 * pops this screen and passes nothing on.
 */
#include "overlay/QelAfterCropController.h"

#include "faceswap/ImageOperations.h"
#include "overlay/engine/VideoItem.h"
#include "platform/foundation/NSBundle.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "ui/ColorConfig.h"
#include "ui/Xk2Device.h"

namespace {

std::string localizedText(const std::string& key) {
  return NSBundle::mainBundle().localizedStringForKey(key, "", "");
}

}  // namespace

// vview is null when the view never loaded. The player view is shared and could outlive this
// screen, so it is stopped here.
QelAfterCropController::~QelAfterCropController() {
  if (vview) vview->stop();
}

void QelAfterCropController::viewDidLoad() {
  const CGRect screen = UIScreen::mainScreen().bounds();
  const double W = screen.size.width, H = screen.size.height;
  // Laid out under a 20-point status area and on no bottom inset: a screen with insets moves the
  // player below its taller bar and the button above the home indicator.
  const double down = topSafeInset() - 20.0, bottom = bottomSafeInset();
  UIViewPtr root = view();
  root->setBackgroundColor(ColorConfig::mainColor());
  // The buttons belong to the view, which this controller owns, so their handlers hold the
  // controller weakly; a strong reference would form a cycle and it would never be freed.
  std::weak_ptr<UIResponder> weak = weak_from_this();
  auto later = [weak](void (QelAfterCropController::*method)()) {
    return [weak, method] {
      if (auto s = std::static_pointer_cast<QelAfterCropController>(weak.lock())) ((*s).*method)();
    };
  };
  auto item = navigationItem();
  item->setLeftBarButtonItem(
      std::make_shared<UIBarButtonItem>(imageNamedRVL("backbutton.png"), UIBarButtonItemStylePlain,
                                        later(&QelAfterCropController::back)));
  item->setRightBarButtonItem(std::make_shared<UIBarButtonItem>(
      imageNamedRVL("more.png"), UIBarButtonItemStylePlain, later(&QelAfterCropController::save)));
  item->setTitle(localizedText("Video Crop"));

  auto done = UIButton::buttonWithType(UIButtonTypeCustom);
  done->setFrame(CGRectMake(W / 2 - 130, H - 60 - bottom, 260, 40));
  done->layer().setCornerRadius(10);
  done->setClipsToBounds(true);
  done->setBackgroundColor(ColorConfig::topBarTintColor());
  done->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  done->setTitle(localizedText("Done"), UIControlStateNormal);
  done->setShowsTouchWhenHighlighted(true);
  done->addTarget(
      [weak](UIControl&) {
        if (auto s = std::static_pointer_cast<QelAfterCropController>(weak.lock())) s->cropdone();
      },
      UIControlEventTouchUpInside);
  root->addSubview(done);

  const VideoItemPtr edited = dobj ? dobj->item : nullptr;
  // The player ends 10 points above the button whatever the insets: with H = 812, down = 24 and
  // bottom = 34 it runs from 98 to 708 and Done starts at 718.
  vview = RVLPlayerView::initWithFrame3(
      CGRectMake(10, 74 + down, static_cast<float>(W - 20), H - 144 - down - bottom), edited);
  vview->setBackgroundColor(ColorConfig::mainColor());
  vview->showcontrol = 1;
  // shared_from_this throws unless a shared_ptr owns the controller, so one must hold it before
  // the view loads.
  vview->delegate = std::static_pointer_cast<RVLPlayerViewDelegate>(
      std::static_pointer_cast<QelAfterCropController>(shared_from_this()));
  root->addSubview(vview);

  vs = VShare::create(std::static_pointer_cast<UIViewController>(shared_from_this()));
}

void QelAfterCropController::save() {
  auto sheet =
      UIAlertController::alertControllerWithTitle("", "", UIAlertControllerStyleActionSheet);
  sheet->setActionSheetStyle(UIActionSheetStyleBlackTranslucent);
  std::weak_ptr<UIResponder> weak = weak_from_this();
  sheet->addAction(UIAlertAction::actionWithTitle(
      localizedText("Save edited video"), UIAlertActionStyleDestructive, [weak](UIAlertAction&) {
        if (auto s = std::static_pointer_cast<QelAfterCropController>(weak.lock()))
          s->saveEditedVideo();
      }));
  sheet->addAction(
      UIAlertAction::actionWithTitle(localizedText("Cancel"), UIAlertActionStyleCancel, nullptr));
  presentViewController(sheet, true);
}

void QelAfterCropController::saveEditedVideo() {
  // vs exists only after viewDidLoad. noshare is set before doSave starts, so that this save ends
  // without the share sheet.
  if (!vs) return;
  vs->noshare = 1;
  vs->doSave(dobj ? dobj->item : nullptr, nullptr);
}

void QelAfterCropController::cropdone() {
  // The hand-over comes before the dismissal, which may release this screen. With the opener gone
  // the modal still closes.
  if (auto opener = delegate.lock()) opener->cropfinish(dobj);
  if (auto navigation = navigationController()) {
    navigation->dismissViewController(true);
  } else {
    dismissViewController(true);
  }
}

void QelAfterCropController::back() {
  if (auto navigation = navigationController()) navigation->popViewControllerAnimated(true);
}

// Pausing and rewinding leaves the video at its start, ready to be played again.
void QelAfterCropController::playEnd(RVLPlayerView& view) {
  view.pause();
  view.seekToTime(0);
}
