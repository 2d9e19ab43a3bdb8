/*
 * Builds the overlay start screen and routes its taps. A mode button presents a new start screen
 * carrying its mode number. Sample presents a list with this controller as delegate; a pick
 * returns through subevent, which has the `prepare` hook make the editor and pushes it onto the
 * list's navigation controller, remembered in nav_. The `rows` and `prepare` hooks may be empty:
 * the list then gets no rows, or a pick opens nothing.
 */
#include "overlay/QelCoverController.h"

#include "app/AppArt.h"
#include "app/QelSelectController.h"
#include "overlay/OverlayNavigation.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"
#include "ui/ColorConfig.h"
#include "ui/RecPopupPresenter.h"
#include "ui/TintedImage.h"

void QelCoverController::viewDidLoad() {
  const CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  UIViewPtr root = view();
  root->setBackgroundColor(ColorConfig::mainColor());
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  // Handlers go through this weak lookup: it keeps the buttons from holding the controller in a
  // cycle and gives null once it is gone.
  auto self = [weakSelf] { return std::static_pointer_cast<QelCoverController>(weakSelf.lock()); };

  const char* titles[] = {"Video\n+\nVideo", "Video\n+\nImage", "Image\n+\nVideo"};
  // The centres lie at quarters of the height: 200, 400 and 600 for H = 800.
  for (int mode = 0; mode < 3; ++mode) addModeButton(mode, titles[mode], H * (mode + 1) / 4);

  auto sample = std::make_shared<UIButton>(CGRectMake(W - 100, H - 40, 80, 30));
  sample->setTitle("💡 Sample", UIControlStateNormal);
  sample->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  sample->titleLabel()->setFont(UIFont::systemFontOfSize(15));
  sample->setShowsTouchWhenHighlighted(true);
  sample->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->showsample();
      },
      UIControlEventTouchUpInside);
  root->addSubview(sample);

  auto settings = std::make_shared<UIButton>(CGRectMake(20, H - 40, 30, 30));
  UIImagePtr gear = artNamed("settings.png");
  // A missing gear image leaves the button blank but still tappable. The tinted copy is a separate
  // image, so the art name is recorded for it as well.
  UIImagePtr tinted = gear ? PQF_createTintedImage(gear, UIColor::whiteColor()) : nullptr;
  if (tinted) rememberArtName(tinted, "settings.png");
  settings->setImage(tinted, UIControlStateNormal);
  settings->setShowsTouchWhenHighlighted(true);
  settings->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->showgift();
      },
      UIControlEventTouchUpInside);
  root->addSubview(settings);
}

void QelCoverController::addModeButton(int mode, const char* title, CGFloat y) {
  const CGFloat W = UIScreen::mainScreen().bounds().size.width;
  UIViewPtr root = view();
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  // y is the centre of both circles. With W = 400 and y = 200 the ring starts at (145, 145) and
  // the button at (150, 150), so 5 points of ring show all round; the ring is added first to lie
  // beneath.
  auto ring = std::make_shared<UILabel>(
      CGRectMake(W / 2 - kRingSide / 2, y - kRingSide / 2, kRingSide, kRingSide));
  ring->setClipsToBounds(true);
  ring->layer().setCornerRadius(kRingSide / 2);
  ring->setBackgroundColor(UIColor::colorWithWhite(0.5, 0.8));
  root->addSubview(ring);

  auto button = std::make_shared<UIButton>(
      CGRectMake(W / 2 - kButtonSide / 2, y - kButtonSide / 2, kButtonSide, kButtonSide));
  button->layer().setCornerRadius(kButtonSide / 2);
  button->setClipsToBounds(true);
  button->setBackgroundColor(ColorConfig::topBarTintColor());
  button->setShowsTouchWhenHighlighted(true);
  auto label = std::make_shared<UILabel>(CGRectMake(0, 0, kButtonSide, kButtonSide));
  label->setNumberOfLines(0);
  label->setTextColor(UIColor::whiteColor());
  label->setTextAlignment(NSTextAlignmentCenter);
  label->setText(title);
  // Lets taps on the text reach the button, which the label covers completely.
  label->setUserInteractionEnabled(false);
  button->addSubview(label);
  button->addTarget(
      [weakSelf, mode](UIControl&) {
        if (auto s = std::static_pointer_cast<QelCoverController>(weakSelf.lock())) {
          s->onpoptype(mode);
        }
      },
      UIControlEventTouchUpInside);
  root->addSubview(button);
}

void QelCoverController::onpoptype(int mode) {
  auto start = std::make_shared<QelSelectController>();
  start->setType(mode);
  auto navigation = overlayStyledNavigation(start, true);
  // Set before presenting, since the transition style is read when the presentation starts.
  navigation->setModalTransitionStyle(UIModalTransitionStyleCrossDissolve);
  presentViewController(navigation, true);
}

void QelCoverController::showsample() {
  auto list = std::make_shared<SampleController>();
  list->setDelegate(std::static_pointer_cast<QelCoverController>(shared_from_this()));
  list->setPm(1);
  // Rows are fetched anew each time the list opens.
  if (samples_.rows) list->setRows(samples_.rows());
  list->setPlayerOpener(samples_.openPlayer);
  auto navigation = overlayStyledNavigation(list);
  // Held weakly, because the presentation owns the controller: once the list is dismissed and
  // released, nav() gives null.
  nav_ = navigation;
  presentViewController(navigation, true);
}

void QelCoverController::showgift() {
  RecPopupPresenter::showRec(std::static_pointer_cast<UIViewController>(shared_from_this()));
}

void QelCoverController::subevent(const std::any& object, int index) {
  if (index != 0) return;
  // The pointer form of any_cast gives null instead of throwing when the object is not exactly a
  // SampleItemPtr.
  const auto* row = std::any_cast<SampleItemPtr>(&object);
  if (!row || !*row || !samples_.prepare) return;
  // A sample whose files make no objects opens nothing; the list stays.
  auto editor = samples_.prepare(*row);
  auto navigation = nav_.lock();
  if (editor && navigation) navigation->pushViewController(editor, true);
}
