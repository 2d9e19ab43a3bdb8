/*
 * Keeps a player and two strips in step on one start, end and play time, and returns the chosen
 * range to the opener. The bar `sc` is the reference: updateUI and done read times and mode from
 * it. Moves on the bar arrive through ontm and ontm2 and go on to the strip `rub` and the player;
 * scrolls of the strip go to the player and the bar; player reports go to both. viewDidLoad has to
 * build the player and both strips first, because setUpSC takes the clip from the player and
 * updateUI reads the bar without a null check.
 */
#include "overlay/TrimViewController.h"

#include <cmath>
#include <cstdio>

#include "overlay/ScrubberMath.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "ui/Xk2Device.h"

namespace {

// Where the large strip sits: lower on a tablet, higher on a short phone.
double stripTop() {
  switch (Xk2Device::devType()) {
    case 2:
      return 828;
    case 1:
      return 290;
    default:
      return 380;
  }
}

// Where the content starts: below an opaque navigation bar (status area included), at the top
// under a translucent one or without a bar.
double barBottom(const UIViewController& screen) {
  UINavigationController* navigation = screen.navigationController();
  if (!navigation) return 0;
  auto bar = navigation->navigationBar();
  if (!bar || bar->isTranslucent() || navigation->isNavigationBarHidden()) return 0;
  return CGRectGetMaxY(bar->frame());
}

float secondsOf(const AVAssetPtr& asset) {
  if (!asset) return 0;
  const double d = CMTimeGetSeconds(asset->duration());
  return std::isfinite(d) && d > 0 ? static_cast<float>(d) : 0;
}

}  // namespace

void TrimViewController::declareInterface(InterfaceConnections& c) {
  c.outlet("btnl", btnl);
  c.outlet("btnr", btnr);
  c.outlet("textl", textl);
  c.outlet("textr", textr);
  c.outlet("textc", textc);
  c.outlet("textk", textk);
  c.outlet("imagel", imagel);
  c.outlet("imager", imager);
  c.outlet("imagec", imagec);
  // The screen holds its buttons, so a strong pointer inside their actions could keep the screen
  // alive for good.
  std::weak_ptr<UIResponder> weak = weak_from_this();
  auto action = [weak](void (TrimViewController::*method)()) {
    return [weak, method](UIControl&) {
      if (auto self = std::static_pointer_cast<TrimViewController>(weak.lock()))
        ((*self).*method)();
    };
  };
  c.action("ontleft", action(&TrimViewController::ontleft));
  c.action("ontright", action(&TrimViewController::ontright));
  c.action("play", action(&TrimViewController::play));
}

// `y` is the top of the large strip, which is 84 high: the row at y + 90 starts 6 below it and the
// two buttons end 10 above it. With W = 375 the left button spans 20 to 110 and the right one 265
// to 355.
void TrimViewController::layOutOutlets(double W, double y) {
  btnl->setFrame(CGRectMake(20, y - 40, 90, 30));
  btnr->setFrame(CGRectMake(W - 110, y - 40, 90, 30));
  btnl->layer().setCornerRadius(5);
  btnr->layer().setCornerRadius(5);
  textk->setFrame(CGRectMake(W / 2 - 40, y - 60, 80, 30));
  textl->setFrame(CGRectMake(20, y + 90, 80, 30));
  textc->setFrame(CGRectMake(W / 2 - 40, y + 90, 80, 30));
  textr->setFrame(CGRectMake(W - 100, y + 90, 80, 30));
  imagel->setFrame(CGRectMake(10, y + 90, 10, 30));
  imager->setFrame(CGRectMake(W - 20, y + 90, 10, 30));
  imagec->setFrame(CGRectMake(W / 2 - 50, y - 25, 100, 110));
  btnl->setTitle("Start here", UIControlStateNormal);
  btnr->setTitle("End here", UIControlStateNormal);
}

void TrimViewController::viewDidLoad() {
  const double W = UIScreen::mainScreen().bounds().size.width;
  // The opener's bar is opaque: the screen's own layout starts under it.
  const double top = barBottom(*this);
  duration = 10;
  auto self = std::static_pointer_cast<TrimViewController>(shared_from_this());
  UIViewPtr root = view();

  const double y = top + stripTop();
  // The player ends above the length label and the row of "Start here" and "End here" (on a
  // tall phone its square would otherwise cover them).
  const double playerHeight =
      std::min(Xk2Device::currentResolution() == 2 ? W - 130 : W - 40, y - 60 - 4 - (top + 44));
  // With W = 375, a strip top of 380 and no bar, the smaller of 335 and 380 - 64 - 44 = 272 is
  // taken, so the player spans 44 to 316 and ends 4 above the length label at 320.
  vview = RVLPlayerView::initWithFrame2(CGRectMake(0, top + 44, W, playerHeight), asset);
  vview->setArt(img);
  vview->setBackgroundColor(UIColor::blackColor());
  vview->delegate = std::static_pointer_cast<RVLPlayerViewDelegate>(self);
  root->addSubview(vview);

  sc = UIView::make<HVScrubberSimple>(CGRectMake(0, top, W, 44));
  sc->setBackgroundColor(UIColor::colorWithWhite(1.0 / 3, 1));
  sc->setClipsToBounds(true);
  sc->setDelegate(std::static_pointer_cast<ScSimpleDelegate>(self));
  root->addSubview(sc);

  rub = UIView::make<HVScrubber>(CGRectMake(0, y, W, 84));
  rub->setBackgroundColor(UIColor::colorWithWhite(1.0 / 3, 1));
  rub->setClipsToBounds(true);
  rub->setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(self));
  root->addSubview(rub);
  // imagec reaches from y - 25 to y + 85, across this strip, which was added later; at the back
  // the strip does not cover it.
  root->sendSubviewToBack(rub.get());

  layOutOutlets(W, y);

  std::weak_ptr<UIResponder> weak = weak_from_this();
  auto later = [weak](void (TrimViewController::*method)()) {
    return [weak, method] {
      if (auto s = std::static_pointer_cast<TrimViewController>(weak.lock())) ((*s).*method)();
    };
  };
  auto item = navigationItem();
  item->setLeftBarButtonItem(std::make_shared<UIBarButtonItem>(UIImage::imageNamed("cancel.png"),
                                                               UIBarButtonItemStylePlain,
                                                               later(&TrimViewController::cancel)));
  item->setRightBarButtonItem(std::make_shared<UIBarButtonItem>(UIImage::imageNamed("done.png"),
                                                                UIBarButtonItemStylePlain,
                                                                later(&TrimViewController::done)));

  textl->setText("");
  textr->setText("");
  textc->setText("");
  setUpSC();

  const TrimRange entry = trimEntryRange(st, et, secondsOf(asset));
  updateStart(entry.start);
  updateEnd(entry.end);
  updateUI();

  seg = UIView::make<UISegmentedControl>(CGRectMake(0, 0, 70, 25));
  seg->insertSegmentWithImage(UIImage::imageNamed("trimmode0.png"), 0);
  seg->insertSegmentWithImage(UIImage::imageNamed("trimmode1.png"), 1);
  seg->setTintColor(UIColor::whiteColor());
  seg->setMultipleTouchEnabled(false);
  seg->addTarget(
      [weak](UIControl&) {
        if (auto s = std::static_pointer_cast<TrimViewController>(weak.lock())) s->Selectbutton();
      },
      UIControlEventValueChanged);
  seg->setSelectedSegmentIndex(0);
  item->setTitleView(seg);
  if (mode == 1) {
    seg->setSelectedSegmentIndex(1);
    Selectbutton();
  }
}

void TrimViewController::setUpSC() {
  const AVAssetPtr playing = vview ? vview->myass() : nullptr;
  sc->setupWithAV(playing);
  rub->setupWithAV(playing);
  const float length = secondsOf(playing);
  // A clip under a tenth of a second counts as one second: nothing divides by its length.
  duration = length < 0.1f ? 1 : length;
}

void TrimViewController::canStartPlaying(RVLPlayerView&) {
  // The flag lets the previews load a single time, however often the player reports. The large
  // strip's preview waits for the bar's to complete, and that completion does nothing once the
  // strip is gone.
  if (scsetup) return;
  scsetup = 1;
  std::weak_ptr<HVScrubber> strip = rub;
  sc->loadPreview([strip] {
    if (auto s = strip.lock()) s->loadPreview();
  });
}

void TrimViewController::Selectbutton() {
  mode = seg && seg->selectedSegmentIndex() == 1 ? 1 : 0;
  sc->setMode(mode);
  rub->setMode(mode);
  updateUI();
}

void TrimViewController::ontleft() {
  // Pausing first holds the play position: currentPlayerTimeLengh drops reports while the player
  // is not playing, so the bar's time does not move on before it becomes the start.
  if (vview) vview->pause();
  updateStart(sc->playt());
  updateUI();
}

void TrimViewController::ontright() {
  if (vview) vview->pause();
  updateEnd(sc->playt());
  updateUI();
}

void TrimViewController::updateStart(float t) {
  rub->setStartTime(t);
  sc->setStartTime(t);
}

void TrimViewController::updateEnd(float t) {
  rub->setEndTime(t);
  sc->setEndTime(t);
}

// The bar is the caller and has to hold the new value already: only the large strip and the player
// are updated here, and updateUI then reads the times back from the bar. An unknown index changes
// nothing.
void TrimViewController::ontm(float t, int ind) {
  switch (ind) {
    case 1:
      rub->setStartTime(t);
      break;
    case 3:
      rub->setEndTime(t);
      break;
    case 2:
      if (vview) vview->seekToTime(t);
      rub->setPlayTime(t);
      break;
    default:
      return;
  }
  updateUI();
}

void TrimViewController::ontm2(float start, float end) {
  rub->setTimes(start, end);
  updateUI();
}

void TrimViewController::play() {
  if (vview) vview->repeatPlaying();
}

void TrimViewController::currentPlayerTimeLengh(double t) {
  std::printf("now time:%f\n", t);
  if (!vview || !vview->isPlaying()) return;
  sc->setPlayTime(static_cast<float>(t));
  rub->setPlayTime(static_cast<float>(t));
  updateUI();
}

void TrimViewController::playEnd(RVLPlayerView&) {
  if (!vview) return;
  vview->pause();
  // The strips are set to 0 by hand because the paused player's reports are ignored. "End here" is
  // then disabled, since 0 is not greater than a start of 0 or more.
  vview->seekToTime(0);
  sc->setPlayTime(0);
  rub->setPlayTime(0);
  updateUI();
}

void TrimViewController::scrollViewWillBeginDragging(UIScrollView&) {
  std::printf("Scrolling...\n");
  if (vview) vview->pause();
}

// The large strip is not set here: the time was read from its offset, and setting it again would
// start another scroll.
void TrimViewController::seekAndShow(float t) {
  if (vview) vview->seekToTime(t);
  sc->setPlayTime(t);
  updateUI();
}

void TrimViewController::scrollViewDidEndDragging(UIScrollView&, bool willDecelerate) {
  std::printf("scrollViewDidEndDragging  -  End of Scrolling.,%d\n", willDecelerate ? 1 : 0);
  // A flick goes on scrolling after the finger lifts; scrollViewDidEndDecelerating then does the
  // seek, so the player seeks once, to where the strip came to rest.
  if (willDecelerate) return;
  std::printf("%f\n", rub->curTime());
  seekAndShow(rub->curTime());
}

void TrimViewController::scrollViewDidEndDecelerating(UIScrollView&) {
  std::printf(
      "scrollViewDidEndDecelerating  -   End of Scrolling.\n%f\nnow "
      "seek begin\n",
      sc->curTime());
  seekAndShow(rub->curTime());
  std::printf("now seek end\n");
}

void TrimViewController::updateUI() {
  textc->setText(trimTimeText(sc->playt()));
  textl->setText(trimTimeText(sc->st()));
  textr->setText(trimTimeText(sc->et()));
  const UIColorPtr on = scrubberAccentColor();
  const UIColorPtr off = UIColor::colorWithWhite(1.0 / 3, 1);
  // Both comparisons are strict so that neither button can make an empty range. With a start of 2
  // and an end of 9, a play time of 2 turns off "End here" and 9 turns off "Start here".
  const bool endable = sc->playt() > sc->st();
  const bool startable = sc->playt() < sc->et();
  btnr->setEnabled(endable);
  btnr->setBackgroundColor(endable ? on : off);
  btnl->setEnabled(startable);
  btnl->setBackgroundColor(startable ? on : off);
  textk->setText(trimLengthText({sc->st(), sc->et()}, sc->duration(), sc->mode() != 0));
}

void TrimViewController::tearDown() {
  if (vview) {
    // The delegate goes first so that stopping the player cannot call back into the screen. The
    // strips are stopped but kept, because done still reads the times and the mode from the bar
    // afterwards.
    vview->delegate.reset();
    vview->stop();
    vview->removeFromSuperview();
    vview.reset();
  }
  sc->stop();
  rub->stop();
}

void TrimViewController::cancel() {
  tearDown();
  dismissViewController(true);
}

void TrimViewController::done() {
  tearDown();
  st = sc->st();
  et = sc->et();
  mode = sc->mode();
  TrimRange kept = trimRangeWithMinimumLength({st, et});
  // Cutting out all of the clip would hand back a video of nothing.
  if (mode != 0) kept = trimCutLeavingMinimum(kept, sc->duration());
  st = kept.start;
  et = kept.end;
  // The opener gets this object itself, so st, et and mode are final before the call. std::any
  // keeps the exact type: the receiver has to cast to a shared pointer to TrimViewController. When
  // the opener is gone, the screen still closes.
  auto self = std::static_pointer_cast<TrimViewController>(shared_from_this());
  if (auto opener = delegate.lock()) opener->subevent(std::any(self), kTrimResultEvent);
  dismissViewController(true);
}
