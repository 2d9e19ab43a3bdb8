/*
 * Runs the crop screen of one video, where a player, a scrolling thumbnail timeline and a crop
 * rectangle share one current time. Player reports, finished drags and the Next Key and Delete Key
 * tools lead to dotm, which asks the key model for the rectangle at that time and shows it. Edits
 * go the other way: the rectangle view reports a change, updatekey gives it to the model, and
 * storeKeys copies the track into dobj. The views, the model's area and its keys must be set up
 * before the first dotm, which uses them unchecked.
 */
#include "overlay/QelCropController.h"

#include <cstdio>
#include <cstring>

#include "faceswap/ImageOperations.h"
#include "overlay/engine/VideoInfo.h"
#include "platform/foundation/NSBundle.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "ui/ColorConfig.h"
#include "ui/TintedImage.h"
#include "ui/Xk2Device.h"

namespace {

std::string localized(const std::string& key) {
  return NSBundle::mainBundle().localizedStringForKey(key, "", "");
}

struct CropTool {
  const char* title;
  const char* icon;
  std::int64_t tag;
};

const CropTool kCropTools[] = {
    {"Prev Key", "backw.png", kCropToolPrevKey},
    {"Next Key", "forward.png", kCropToolNextKey},
    {"Delete Key", "delete.png", kCropToolDeleteKey},
    {"Aspect", "crop.png", kCropToolAspect},
    {"Trim", "cut.png", kCropToolTrim},
    {"Slow", "slow2.png", kCropToolSlow},
};

std::vector<BRNItemInfo> cropToolRecords() {
  std::vector<BRNItemInfo> records;
  for (const CropTool& tool : kCropTools) {
    BRNItemInfo record{};
    // strncpy writes no terminator when it cuts a title short. The record starts zeroed and one
    // byte less than its size is copied, so the last byte stays 0 and ends the string.
    std::strncpy(record.title, tool.title, sizeof record.title - 1);
    std::strncpy(record.icon, tool.icon, sizeof record.icon - 1);
    record.tag = tool.tag;
    records.push_back(record);
  }
  return records;
}

// The layout's offsets on a screen with safe insets: everything under the navigation bar moves
// down by what the taller status area adds to the 20 points it was laid out for, and the tool
// bar stands on the bottom inset. Both are 0 on a screen without insets.
struct CropInsets {
  double down;
  double bottom;
};
// With a top inset of 44 and a bottom one of 34, down is 24 and bottom is 34, so the timeline's
// top edge moves from 64 to 88.
CropInsets cropInsets() { return {topSafeInset() - 20.0, bottomSafeInset()}; }

// Seconds of an asset as a float; 0 without one.
float lengthOf(const AVAssetPtr& asset) {
  if (!asset) return 0;
  const double d = CMTimeGetSeconds(asset->duration());
  // CMTimeGetSeconds gives NaN for an invalid time and infinity for an indefinite one. The
  // comparison alone would let infinity through, hence the isfinite test.
  return std::isfinite(d) && d > 0 ? static_cast<float>(d) : 0;
}

}  // namespace

// Either view is null if the screen was released before it loaded. After tearDown the player is
// gone but sc is still set, so sc is stopped a second time here.
QelCropController::~QelCropController() {
  if (vview) vview->stop();
  if (sc) sc->stop();
}

// Works only while a shared_ptr owns the screen, so not in the constructor or the destructor.
std::shared_ptr<QelCropController> QelCropController::self() {
  return std::static_pointer_cast<QelCropController>(shared_from_this());
}

void QelCropController::makeToolBar(double W, double H) {
  auto me = self();
  UIViewPtr root = view();
  const double bottom = cropInsets().bottom;
  // The bar is 60 points of tools plus the bottom inset. On a screen 844 high with an inset of 34
  // it starts at 750 and is 94 high.
  tt = BRNTabBar::createTabBar(CGRectMake(0, H - 60 - bottom, W, 60 + bottom), 0);
  tt->setBundle("pvo");
  tt->setNocheck(1);
  tt->setMargin(CGRectMake(10, 10, 5, 9), CGSizeMake(25, 25), 7);
  tt->setTextColor(UIColor::whiteColor());
  tt->setDelegate2(std::static_pointer_cast<BRNBarDelegate>(me));
  const std::vector<BRNItemInfo> tools = cropToolRecords();
  tt->setItems2(tools.data(), static_cast<int>(tools.size()));
  tt->setBackgroundColor(UIColor::colorWithRed(0.2, 0.2, 0.2, 1));
  root->addSubview(tt);
}

// Called after the crop rectangle view is added, so both labels lie above it, and before the first
// dotm, which writes to both.
void QelCropController::makeLabels(double W) {
  UIViewPtr root = view();
  const double down = cropInsets().down;
  lab = UIView::make<UILabel>(CGRectMake(W / 2 - 100, 108 + down, 200, 40));
  lab->setText(localized("Key Position"));
  lab->setFont(UIFont::systemFontOfSize(20));
  lab->setTextColor(UIColor::colorWithRed(1, 0, 0, 1));
  lab->setTextAlignment(NSTextAlignmentCenter);
  root->addSubview(lab);
  lab2 = UIView::make<UILabel>(CGRectMake(W / 2 - 100, 148 + down, 200, 40));
  lab2->setText("00:00.0");
  lab2->setFont(UIFont::systemFontOfSize(10));
  lab2->setTextColor(UIColor::whiteColor());
  lab2->setTextAlignment(NSTextAlignmentCenter);
  root->addSubview(lab2);
}

void QelCropController::viewDidLoad() {
  const CGRect screen = UIScreen::mainScreen().bounds();
  const double W = screen.size.width, H = screen.size.height;
  auto me = self();
  UIViewPtr root = view();
  root->setBackgroundColor(ColorConfig::mainColor());
  setAutomaticallyAdjustsScrollViewInsets(false);

  makeToolBar(W, H);

  const CropInsets insets = cropInsets();
  // Ends 12 points above the tool bar. With a height of 844 and insets giving down 24 and bottom
  // 34, the area starts at 142, is 596 high and ends at 738, while the bar starts at 750.
  prc = CGRectMake(10, 118 + insets.down, W - 20, H - 190 - insets.down - insets.bottom);
  // Measured on dobj->ass and not on the asset that is played, because the keys are rectangles in
  // the source's pixels. Without a video it is zero.
  isc = dobj && dobj->ass ? VideoInfo::assSize(*dobj->ass) : CGSizeZero;
  const AVAssetPtr playing = dobj ? dobj->recreateAss() : nullptr;
  vview = RVLPlayerView::initWithFrame2(prc, playing);
  vview->setBackgroundColor(ColorConfig::mainColor());
  vview->delegate = std::static_pointer_cast<RVLPlayerViewDelegate>(me);
  root->addSubview(vview);

  sc = UIView::make<VScrubber>(CGRectMake(0, 64 + insets.down, W, 44));
  sc->setBackgroundColor(UIColor::blackColor());
  sc->setClipsToBounds(true);
  sc->setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(me));
  root->addSubview(sc);
  // Stands still at the middle of the screen while the timeline scrolls beneath it. It is 20 wide,
  // hence the 10 points of shift, and is added after sc so that it is drawn on top.
  auto playhead = UIView::make<UIImageView>(CGRectMake(W / 2 - 10, 64 + insets.down, 20, 60));
  playhead->setImage(PQF_createTintedImage(
      imageNamedRVL("oback.png"), UIColor::colorWithRed(35 / 255.0, 37 / 255.0, 52 / 255.0, 1)));
  root->addSubview(playhead);
  setUpSC(playing);

  // The buttons made below belong to this screen. A strong pointer in their handlers would keep
  // the screen alive through its own views.
  std::weak_ptr<UIResponder> weak = weak_from_this();
  // Turns a method into a handler that does nothing once the screen is gone.
  auto later = [weak](void (QelCropController::*method)()) {
    return [weak, method] {
      if (auto s = std::static_pointer_cast<QelCropController>(weak.lock())) ((*s).*method)();
    };
  };
  auto item = navigationItem();
  item->setLeftBarButtonItem(
      std::make_shared<UIBarButtonItem>(localized("Cancel"), UIBarButtonItemStylePlain,
                                        later(&QelCropController::backButtonPressed)));
  item->setRightBarButtonItem(std::make_shared<UIBarButtonItem>(
      localized("Next"), UIBarButtonItemStylePlain, later(&QelCropController::next)));
  btn = UIButton::buttonWithType(UIButtonTypeCustom);
  btn->setFrame(CGRectMake(0, 0, 40, 40));
  btn->setImage(imageNamedRVL("playgo.png"), UIControlStateNormal);
  btn->setShowsTouchWhenHighlighted(true);
  btn->addTarget(
      [weak](UIControl&) {
        if (auto s = std::static_pointer_cast<QelCropController>(weak.lock())) s->onplay();
      },
      UIControlEventTouchUpInside);
  item->setTitleView(btn);

  // The model gets the preview area and the source size first, since getrc below reads the fitted
  // image rectangle from it.
  model_.setPreviewArea(prc);
  model_.setupCropTrack(dobj ? dobj->car : std::vector<CropItem>{}, isc);
  // Writes back the track the model settled on, so dobj and the model agree before any edit.
  storeKeys();
  pc = NCropRectView::create(getrc());
  root->addSubview(pc);
  pc->setHaslimit(1);
  pc->setLimitrc(getrc());
  // Reaches from 108 points, moved by the inset, exactly to the top of the tool bar: 108 + H - 168
  // is H - 60.
  pc->setWholerc(CGRectMake(0, 108 + insets.down, W, H - 168 - insets.down - insets.bottom));
  pc->setDelegate(std::static_pointer_cast<NCropRectViewDelegate>(me));

  makeLabels(W);
  dotm(0);
}

CGRect QelCropController::getrc() const { return model_.fittedImageRect(); }

// Replaces the whole list. A change made to dobj->car elsewhere is lost at the next call, so keys
// have to be changed through the model.
void QelCropController::storeKeys() {
  if (dobj) dobj->car = model_.keys();
}

void QelCropController::dotm(double t) {
  lab2->setText(cropTimeText(t));
  // Must come before the lines below, which read the rectangle and the on-key state for the time
  // set here.
  model_.showTime(t);
  pc->setFrame(model_.currentRectInView());
  pc->reback();
  pc->setKeyframe(model_.onKey() ? 1 : 0);
  lab->setHidden(!model_.onKey());
}

// Runs on each report of the rectangle view, so it leaves the view's frame alone and only takes it
// over. The key count tells whether the edit made a new key or changed an existing one; the track
// is printed only when the count changed.
void QelCropController::updatekey(int resize) {
  const std::size_t before = model_.keys().size();
  model_.rectangleEdited(pc->frame(), resize != 0);
  storeKeys();
  if (model_.keys().size() != before) {
    for (const CropItem& key : model_.keys()) std::printf("item %f\n", key.tm);
  }
  // The edit has just made the current time a key, so the marks are switched on without asking the
  // model.
  pc->setKeyframe(1);
  lab->setHidden(false);
}

void QelCropController::cropRectViewEditingChanged(NCropRectView&, int resize) {
  updatekey(resize);
}

// Moves the player alone. The timeline and the rectangle follow from the caller or from the
// player's report.
void QelCropController::gotime(float t) {
  if (vview) vview->seekToTime(t);
}

// Leaves the button's picture alone; checkState sets it when the player reports its new state.
void QelCropController::onplay() {
  if (!vview) return;
  if (vview->isPlaying()) {
    vview->pause();
  } else {
    vview->play();
  }
}

void QelCropController::setUpSC(const AVAssetPtr& asset) {
  if (!asset) {
    // An edit that rebuilt to nothing: an empty, still timeline.
    sc->setupWithAV(nullptr);
    return;
  }
  std::weak_ptr<UIResponder> weak = weak_from_this();
  asset->loadValuesAsynchronouslyForKeys({"tracks", "duration"}, [weak, asset] {
    // The values may arrive after the screen has closed. The block keeps the asset alive, but not
    // the screen.
    if (auto s = std::static_pointer_cast<QelCropController>(weak.lock())) {
      s->sc->setupWithAV(asset);
    }
  });
}

// Shows the key at once and does not wait for the player's report, so it also works without a
// player.
void QelCropController::showKeyTime(float t) {
  gotime(t);
  sc->setPlayTime(t);
  dotm(t);
}

int QelCropController::barButtonClicked(BRNTabBar& bar, std::int64_t ptr, int) {
  if (vview) vview->pause();
  // Both bars report here and each has its own tags, so the bar's address decides and not the tag.
  // tabbar is null until the Aspect panel has been opened once.
  if (tabbar && &bar == tabbar.get()) {
    chooseAspect(ptr);
    return 0;
  }
  // The time comes from the timeline, which is also there when the player is not.
  const float t = sc->curTime();
  switch (ptr) {
    case kCropToolPrevKey: {
      // The display follows from the player's report after the seek.
      const float key = model_.previousKeyTime(t);
      gotime(key);
      sc->setPlayTime(key);
      break;
    }
    case kCropToolNextKey:
      // The length bounds the search for the next key; it is 0 while the timeline has no asset.
      showKeyTime(model_.nextKeyTime(t, lengthOf(sc->myass())));
      break;
    case kCropToolDeleteKey:
      // Off a key nothing happens; the first key is never removed.
      if (!model_.onKey()) break;
      if (model_.deleteCurrentKey()) storeKeys();
      // Refreshes the rectangle and the marks at the same time t, whether or not a key was
      // removed.
      dotm(t);
      break;
    case kCropToolAspect:
      openAspect();
      break;
    case kCropToolTrim:
      openTrim();
      break;
    case kCropToolSlow:
      openSlow();
      break;
    default:
      break;
  }
  return 0;
}

void QelCropController::currentPlayerTimeLengh(double t) {
  if (!vview) return;
  // Only a playing video moves the timeline. A report that answers a drag's seek finds the
  // timeline already in place.
  if (vview->isPlaying()) sc->setPlayTime(static_cast<float>(t));
  dotm(t);
}

void QelCropController::playEnd(RVLPlayerView&) {
  if (!vview) return;
  vview->pause();
  gotime(0);
  // Needed because the player is paused by now, and reports of a paused player do not move the
  // timeline.
  sc->setPlayTime(0);
}

void QelCropController::checkState(RVLPlayerView& view) {
  btn->setImage(imageNamedRVL(view.isPlaying() ? "pause.png" : "playgo.png"), UIControlStateNormal);
}

// A video that went on playing would keep moving the timeline under the finger.
void QelCropController::scrollViewWillBeginDragging(UIScrollView&) {
  if (vview) vview->pause();
}

void QelCropController::scrollViewDidEndDragging(UIScrollView&, bool willDecelerate) {
  // A flick goes on scrolling, and the seek is then left to scrollViewDidEndDecelerating. Either
  // way the player seeks once the timeline rests, not at each step of the scroll.
  if (willDecelerate) return;
  gotime(sc->curTime());
  dotm(sc->curTime());
}

void QelCropController::scrollViewDidEndDecelerating(UIScrollView&) {
  gotime(sc->curTime());
  dotm(sc->curTime());
}

void QelCropController::next() {
  if (vview) vview->pause();
  auto preview = std::make_shared<QelAfterCropController>();
  preview->delegate = delegate;
  // Done before the preview is pushed, as the preview shares this same dobj and does not get a
  // copy.
  if (dobj) dobj->recreateItem();
  preview->dobj = dobj;
  if (auto navigation = navigationController()) navigation->pushViewController(preview, true);
}

void QelCropController::tearDown() {
  if (vview) {
    // Cleared before stop, so that nothing the player reports while stopping reaches a screen that
    // is being taken down. Once vview is null, gotime and onplay do nothing and a second tearDown
    // has no effect.
    vview->delegate.reset();
    vview->stop();
    sc->stop();
    vview->removeFromSuperview();
    vview.reset();
  }
}

void QelCropController::backButtonPressed() {
  tearDown();
  dismissViewController(true);
}
