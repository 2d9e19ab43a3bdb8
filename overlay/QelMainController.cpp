/*
 * Runs the overlay editor, which pastes a foreground picture or video onto a background one inside
 * a rectangle that moves between keys. type_ selects the sides: 0 is video over video, 1 video
 * over picture, 2 picture over video. gotime ties the parts together: it moves the rectangle,
 * slider, label, frames and merged still to one time, kept in curtm_. Edits pass through the model
 * into placement_, from which the composed movie takes its positions. cropchanged_ asks for a new
 * composed item, and setVsaved(false) makes the next Share export again.
 */
#include "overlay/QelMainController.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "app/AppArt.h"
#include "faceswap/AnimatedImage.h"
#include "faceswap/ImageClone.h"
#include "overlay/OverlayNavigation.h"
#include "overlay/OverlayTimeText.h"
#include "overlay/engine/LayeredItems.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "ui/ColorConfig.h"
#include "ui/Xk2Device.h"

namespace {

struct ToolRecord {
  const char* title;
  const char* icon;
  std::int64_t tag;
};

std::vector<BRNItemInfo> itemRecords(const std::vector<ToolRecord>& table) {
  std::vector<BRNItemInfo> records;
  for (const ToolRecord& tool : table) {
    BRNItemInfo record{};
    // snprintf cuts a title that is too long and still terminates it.
    std::snprintf(record.title, sizeof record.title, "%s", tool.title);
    std::snprintf(record.icon, sizeof record.icon, "%s", tool.icon);
    record.tag = tool.tag;
    records.push_back(record);
  }
  return records;
}

const std::vector<ToolRecord>& editorTools() {
  // Built at the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<ToolRecord> table = {
      {"Prev Key", "backw.png", QelMainController::kPrevKey},
      {"Next Key", "forward.png", QelMainController::kNextKey},
      {"Delete Key", "delete.png", QelMainController::kDeleteKey},
      {"Edit F", "crop.png", QelMainController::kEditForeground},
      {"Edit B", "crop.png", QelMainController::kEditBackground},
      {"Mode", "mode.png", QelMainController::kMode},
  };
  return table;
}

// The tags are the values that curmode_ takes and setCloneMode receives. A new entry also needs
// the 0 to 2 check in barButtonClicked widened.
const std::vector<ToolRecord>& blendModes() {
  static const std::vector<ToolRecord> table = {
      {"Mix", "m1.png", 0}, {"Normal", "m2.png", 1}, {"Overlay", "m3.png", 2}};
  return table;
}

UIColorPtr barGrey() { return UIColor::colorWithRed(0.2, 0.2, 0.2, 1); }

// A missing picture counts as size zero, which setupDefCar can handle.
CGSize sizeOf(const UIImagePtr& image) { return image ? image->size() : CGSizeZero; }

}  // namespace

// Two videos last as long as the shorter one: a foreground of 3 seconds over a background of 10
// gives 3. A missing one counts as 0. foredur_ is set only for type 0, the one case in which
// applyChange reads it.
void QelMainController::computeDurations() {
  const float fore = foreItem_ ? overlayUsableSeconds(foreItem_->duration()) : 0.0f;
  const float back = backItem_ ? overlayUsableSeconds(backItem_->duration()) : 0.0f;
  switch (type_) {
    case 0:
      totaldur_ = std::min(fore, back);
      foredur_ = fore;
      break;
    case 1:
      totaldur_ = fore;
      break;
    default:
      totaldur_ = back;
      break;
  }
}

void QelMainController::viewDidLoad() {
  const CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  const CGFloat top = topSafeInset() + 44, bottom = bottomSafeInset();
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  // The handlers below copy this and lock the weak pointer when they run, so they do not keep the
  // screen alive and do nothing after it has gone.
  auto self = [weakSelf] { return std::static_pointer_cast<QelMainController>(weakSelf.lock()); };

  // Previews paste at the smaller working size until an export asks for the larger one.
  setPreviewBlend(1);
  UIViewPtr root = view();
  root->setBackgroundColor(ColorConfig::mainColor());
  navigationItem()->setTitle("Overlay");
  setAutomaticallyAdjustsScrollViewInsets(false);

  computeDurations();
  // Loads the first frames before any view exists. The views below show them, and setupDefCar
  // takes the sizes for the default key from them.
  upImage();

  navigationItem()->setLeftBarButtonItem(std::make_shared<UIBarButtonItem>(
      artNamed("backbutton.png"), UIBarButtonItemStylePlain, [self] {
        if (auto s = self()) s->backButtonPressed();
      }));
  navigationItem()->setRightBarButtonItem(
      std::make_shared<UIBarButtonItem>(artNamed("share.png"), UIBarButtonItemStylePlain, [self] {
        if (auto s = self()) s->share();
      }));

  makeToolBar(W, H);
  makeBottomView();
  rightTimeLabel->setText("00:00/00:00");

  // Ends 12 points above the playback bar. With a height of 844, a top inset of 44 and a bottom
  // one of 34, top is 88; the area starts at 98, is 600 high and ends at 698, and the bar starts
  // at 710.
  prc = CGRectMake(10, top + 10, static_cast<float>(W - 20), H - 186 - (top - 64) - bottom);
  model_.setPreviewArea(prc);
  vview = std::make_shared<UIImageView>(prc);
  vview->setImage(backImage_);
  vview->setContentMode(UIViewContentModeScaleAspectFit);
  root->addSubview(vview);

  // The frame is a placeholder; setupDefCar sets the real one once the key is known.
  pc = ICropRectView::create(CGRectMake(0, 0, 1, 1));
  pc->setShowsGridMajor(false);
  pc->setShowsGridMinor(false);
  pc->setImage(foreImage_);
  root->addSubview(pc);
  pc->setHaslimit(1);
  // Reaches from top exactly to the playback bar, in the same example from 88 to 710.
  pc->setWholerc(CGRectMake(0, top, W, H - 164 - (top - 64) - bottom));
  // A dynamic cast, because the delegate interface and UIResponder are separate bases and a static
  // cast cannot cross between them.
  pc->setDelegate(std::dynamic_pointer_cast<ICropRectViewDelegate>(shared_from_this()));

  preview = std::make_shared<UIImageView>(prc);
  preview->setImage(backImage_);
  preview->setContentMode(UIViewContentModeScaleAspectFit);
  // The merged still covers vview but stays under the rectangle, which must go on receiving
  // touches.
  root->insertSubviewBelow(preview, pc.get());

  lab = std::make_shared<UILabel>(CGRectMake(W / 2 - 100, top, 200, 40));
  lab->setText("Key Position");
  lab->setFont(UIFont::systemFontOfSize(20));
  lab->setTextColor(UIColor::colorWithRed(1, 0, 0, 1));
  lab->setTextAlignment(NSTextAlignmentCenter);
  root->addSubview(lab);
  // The playback bar and tool bar stay over the preview area.
  root->bringSubviewToFront(bottomView.get());
  root->bringSubviewToFront(tt.get());

  // The order matters: the default key must exist before dotm can show it, and applyChange pastes
  // at the rectangle that dotm has made current.
  setupDefCar();
  dotm(0);
  changeProgress();
  applyChange();

  vs = VShare::create(std::static_pointer_cast<UIViewController>(shared_from_this()));
  curmode_ = 0;
  setCloneMode(kCloneModeMixed);
}

void QelMainController::makeToolBar(CGFloat W, CGFloat H) {
  const CGFloat bottom = bottomSafeInset();
  tt = BRNTabBar::createTabBar(CGRectMake(0, H - 60 - bottom, W, 60 + bottom), 0);
  tt->setBundle("pvo");
  tt->setNocheck(1);
  tt->setMargin(CGRectMake(10, 10, 5, 9), CGSizeMake(25, 25), 7);
  tt->setTextColor(UIColor::whiteColor());
  tt->setDelegate2(std::dynamic_pointer_cast<BRNBarDelegate>(shared_from_this()));
  const auto records = itemRecords(editorTools());
  tt->setItems2(records.data(), static_cast<int>(records.size()));
  tt->setBackgroundColor(barGrey());
  view()->addSubview(tt);
}

void QelMainController::makeBottomView() {
  // A second call would otherwise stack another bar on the first.
  if (bottomView) return;
  const CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  const CGFloat barHeight = 40;
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  auto self = [weakSelf] { return std::static_pointer_cast<QelMainController>(weakSelf.lock()); };

  // Sits directly on the 60 point tool bar: 40 + 60 gives the 100.
  bottomView = std::make_shared<UIView>(CGRectMake(0, H - 100 - bottomSafeInset(), W, barHeight));
  auto fill = std::make_shared<UIView>(CGRectMake(0, 0, W, barHeight));
  fill->setBackgroundColor(barGrey());
  fill->setTag(10001);
  bottomView->addSubview(fill);
  auto line = std::make_shared<UIView>(CGRectMake(0, 39.5, W, 0.5));
  line->setBackgroundColor(UIColor::colorWithWhite(0.5, 1));
  bottomView->addSubview(line);

  playOrPauseBtn = std::make_shared<UIButton>(CGRectMake(10, (barHeight - 40) / 2, 40, 40));
  playOrPauseBtn->setImage(artNamed("playgo.png"), UIControlStateNormal);
  // The button's selected state stands for playing. playerStateChanged switches it, and the
  // picture follows.
  playOrPauseBtn->setImage(artNamed("pause.png"), UIControlStateSelected);
  playOrPauseBtn->setShowsTouchWhenHighlighted(true);
  playOrPauseBtn->setTag(kPlayButtonTag);
  playOrPauseBtn->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->doPlay();
      },
      UIControlEventTouchUpInside);
  bottomView->addSubview(playOrPauseBtn);

  leftTimeLabel = std::make_shared<UILabel>(CGRectMake(0, 0, 60, barHeight));
  leftTimeLabel->setTextAlignment(NSTextAlignmentCenter);
  leftTimeLabel->setTextColor(UIColor::whiteColor());
  leftTimeLabel->setBackgroundColor(UIColor::clearColor());
  leftTimeLabel->setFont(UIFont::systemFontOfSize(11));
  leftTimeLabel->setTag(3);
  bottomView->addSubview(leftTimeLabel);

  rightTimeLabel = std::make_shared<UILabel>(CGRectMake(W - 85, 0, 80, barHeight));
  rightTimeLabel->setTextAlignment(NSTextAlignmentRight);
  rightTimeLabel->setTextColor(UIColor::whiteColor());
  rightTimeLabel->setBackgroundColor(UIColor::clearColor());
  rightTimeLabel->setFont(UIFont::systemFontOfSize(10));
  rightTimeLabel->setTag(kRightTimeLabelTag);
  bottomView->addSubview(rightTimeLabel);

  makeSlider(W, barHeight);
  bottomView->addSubview(progressSlider);
  view()->addSubview(bottomView);
  view()->bringSubviewToFront(bottomView.get());
}

// The slider runs from 0 to 1 as a share of totaldur_, so its range can stay when an edited video
// changes the length. Touching it pauses, moving it changes only the time and the label, and
// letting go loads the frames.
void QelMainController::makeSlider(CGFloat W, CGFloat barHeight) {
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  auto self = [weakSelf] { return std::static_pointer_cast<QelMainController>(weakSelf.lock()); };
  // Fills the gap between the first 60 points and the time label, which starts 85 from the right
  // edge: 245 points on a screen 390 wide.
  progressSlider =
      std::make_shared<UISlider>(CGRectMake(60, 0, static_cast<float>(W - 60 - 85), barHeight));
  progressSlider->setMinimumValue(0);
  progressSlider->setMaximumValue(1);
  progressSlider->setValue(0);
  progressSlider->setThumbImage(artNamed("thumb.png"), UIControlStateNormal);
  progressSlider->setMinimumTrackTintColor(UIColor::colorWithRed(1, 0, 0, 1));
  progressSlider->setTag(kSliderTag);
  progressSlider->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->touchBeganProgress();
      },
      UIControlEventTouchDown);
  progressSlider->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->changeProgress();
      },
      UIControlEventValueChanged);
  // Cancel counts as letting go, so a drag the system interrupts still ends with the frames of the
  // time it reached.
  progressSlider->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->updateProgress();
      },
      UIControlEventTouchUpInside | UIControlEventTouchUpOutside | UIControlEventTouchCancel);
}

// --- Keys ---------------------------------------------------------------------------------

CGSize QelMainController::backgroundRenderSize() const {
  // The loaded frame comes first because applyChange pastes onto that very picture, and the keys
  // must be in its pixels.
  if (backImage_) return backImage_->size();
  if (type_ == 1) return sizeOf(orgbackImage_);
  return backItem_ ? backItem_->renderSize() : CGSizeZero;
}

void QelMainController::setupDefCar() {
  const CGSize background = backgroundRenderSize();
  model_.setImageSize(background);
  // Without a foreground frame the rectangle takes the render size's shape, never a NaN.
  const CGSize render = background.width > 0 && background.height > 0 ? background : CGSizeZero;
  // A render size of 1920 by 1080 gives about 1.78. With a zero size the division would yield NaN,
  // so 16 to 9 is used.
  const float fallback =
      render.width > 0 ? static_cast<float>(render.width / render.height) : 16.0f / 9;
  model_.setupDefaultKey(sizeOf(foreImage_), background, orgPos_, fallback);
  // The default key replaces what an earlier composition was using, so it is handed on at once.
  publishKeys();
  if (pc) {
    pc->setLimitrc(model_.fittedImageRect());
    pc->setFrame(model_.currentRectInView());
    pc->setKeepingAspectRatio(true, model_.foregroundAspect());
  }
}

// Kept apart from dotm so that a running edit can refresh the marks without moving the rectangle
// under the finger.
void QelMainController::showKeyMarks() {
  if (pc) pc->setKeyframe(model_.onKey() ? 1 : 0);
  if (lab) lab->setHidden(!model_.onKey());
}

// Moves only the rectangle and its marks. The time, slider and frames stay, so use gotime for a
// full move. NaN or infinity is treated as 0.
void QelMainController::dotm(double t) {
  model_.showTime(std::isfinite(t) ? t : 0.0);
  if (pc) {
    pc->setFrame(model_.currentRectInView());
    pc->reback();
  }
  showKeyMarks();
}

// The order counts: dotm makes the rectangle current, curtm_ selects the frames that upImage
// loads, and applyChange merges those frames at that rectangle.
void QelMainController::gotime(float t) {
  t = overlayUsableSeconds(t);
  dotm(t);
  if (progressSlider) progressSlider->setValue(overlaySliderValue(t, totaldur_));
  curtm_ = t;
  // The label follows every move, so a jump to a key never shows the time it left.
  if (rightTimeLabel) rightTimeLabel->setText(overlayTimeLabel(t, totaldur_));
  upImage();
  applyChange();
}

void QelMainController::prevKey() { gotime(model_.previousKeyTime(curtm_)); }

// totaldur_ bounds the search, so the move stays inside the composed movie.
void QelMainController::nextKey() {
  const float t = model_.nextKeyTime(curtm_, totaldur_);
  gotime(t);
  dotm(t);
}

void QelMainController::deleteKey() {
  if (!model_.onKey()) return;
  // Returns false when the key has to stay. The still is refreshed below in either case.
  if (model_.deleteCurrentKey()) {
    publishKeys();
    // The movie a Share saved still moves through the key: the next Share exports again.
    setVsaved(false);
  }
  gotime(curtm_);
}

// For the length of the drag, the live foreground picture replaces the merged still, which would
// show the old position.
void QelMainController::cropRectViewDidBeginEditing(ICropRectView&) { hideResult(); }

// Runs for each step of a drag, so it only stores the key and leaves the merge to
// cropRectViewDidEndEditing.
void QelMainController::cropRectViewEditingChanged(ICropRectView& view, int resize) {
  model_.rectangleEdited(view.frame(), resize != 0);
  publishKeys();
  showKeyMarks();
}

void QelMainController::cropRectViewDidEndEditing(ICropRectView&) {
  applyChange();
  cropchanged_ = true;
  setVsaved(false);
}

// Hands over the whole key list. updateItem passes this same placement_ to the item it composes.
void QelMainController::publishKeys() { placement_->publish(model_.keys()); }

// --- Composed item, playing and sharing -------------------------------------------------

void QelMainController::updateItem() {
  // The composed item is reused until an edit. The flag is not cleared here, because doPlay still
  // needs it to see that its player holds the old item. A Share after an edit therefore leaves the
  // next play to compose again.
  if (curitem_ && !cropchanged_) return;
  const VideoItemPtr fore = foreItem_ ? foreItem_->composedItem() : nullptr;
  const VideoItemPtr back = backItem_ ? backItem_->composedItem() : nullptr;
  std::string why;
  switch (type_) {
    case 0:
      curitem_ = makeVideoOverVideoItem(fore, back, placement_, &why);
      break;
    case 1:
      curitem_ = makeVideoOverImageItem(fore, orgbackImage_, placement_, &why);
      break;
    case 2:
      curitem_ = makeImageOverVideoItem(orgforeImage_, back, placement_, &why);
      break;
    default:
      curitem_ = nullptr;
      why = "no composition in mode " + std::to_string(type_);
      break;
  }
  // A failed composition leaves curitem_ null, and doPlay and share both stop on that.
  if (!curitem_) std::fprintf(stderr, "overlay: nothing to play or share: %s\n", why.c_str());
}

void QelMainController::doPlay() {
  updateItem();
  if (!curitem_) return;
  // The player is made on the first play. It begins in canStartPlaying, which also seeks to the
  // chosen time.
  if (!player) {
    // It starts once it reports that it can play.
    player = RVLPlayerView::initWithFrame3(prc, curitem_);
    player->delegate = std::dynamic_pointer_cast<RVLPlayerViewDelegate>(shared_from_this());
    view()->addSubview(player);
    cropchanged_ = false;
    return;
  }
  // After an edit the player keeps its view and only gets the new item. This comes before the
  // pause test, since the old item is of no more use.
  if (cropchanged_) {
    player->setHidden(false);
    player->switchAss3(curitem_);
    cropchanged_ = false;
    return;
  }
  if (player->isPlaying()) {
    player->pause();
    // Hiding the player uncovers the merged still below it.
    player->setHidden(true);
    return;
  }
  player->setHidden(false);
  // The slider may have moved while the player was paused, so it seeks before it plays.
  player->seekToTime(curtm_);
  player->play();
}

void QelMainController::share() {
  pausePlayer();
  updateItem();
  // Leaves before the working size is switched, so a failed composition cannot leave the previews
  // at the larger one.
  if (!curitem_ || !vs) return;
  // The export pastes at the larger working size; whatever the export says, the previews go
  // back to the smaller one when it calls back. Sharing a saved result again exports nothing
  // and calls nothing back.
  setPreviewBlend(0);
  // The callback captures nothing of this screen, so it may run after the screen has closed.
  vs->doSave(curitem_, [](const std::string&, const VideoSaveResult&) { setPreviewBlend(1); });
}

// --- Frames and the still preview -------------------------------------------------------

void QelMainController::upImage() {
  const double t = curtm_;
  // Videos are asked for the frame at curtm_, so that must be set first. Pictures go through
  // imageForTime, which lets an animated one change with the time too. A missing source gives a
  // null image.
  switch (type_) {
    case 0:
      foreImage_ = foreItem_ ? foreItem_->frameAt(t) : nullptr;
      backImage_ = backItem_ ? backItem_->frameAt(t) : nullptr;
      break;
    case 1:
      foreImage_ = foreItem_ ? foreItem_->frameAt(t) : nullptr;
      backImage_ = orgbackImage_ ? imageForTime(orgbackImage_, curtm_) : nullptr;
      break;
    default:
      foreImage_ = orgforeImage_ ? imageForTime(orgforeImage_, curtm_) : nullptr;
      backImage_ = backItem_ ? backItem_->frameAt(t) : nullptr;
      break;
  }
  // vview does not exist yet when viewDidLoad makes the first call.
  if (vview) vview->setImage(backImage_);
}

void QelMainController::applyChange() {
  if (pc) pc->setImage(foreImage_);
  std::printf("begin merge\n");
  // A missing frame keeps the last still preview on screen.
  if (!foreImage_ || !backImage_) return;
  UIImagePtr merged;
  // Past the end of the foreground video only the background is shown, for example at 3.5 seconds
  // with a foreground of 3.
  if (type_ == 0 && curtm_ > foredur_) {
    merged = backImage_;
  } else {
    // This is the key rectangle in background pixels and not the frame on screen, because the
    // paste works on the full picture.
    const CGRect r = model_.current().rc;
    merged = pasteImagePatch(backImage_, foreImage_, 0, r.origin.x, r.origin.y, r.size.width,
                             r.size.height);
  }
  std::printf("end merge\n");
  showResult(merged);
}

// The merged still already contains the foreground. The rectangle view therefore hides its own
// picture and fades to 0.2, or the foreground would be seen twice.
void QelMainController::showResult(const UIImagePtr& image) {
  result_ = image;
  if (preview) {
    preview->setImage(image);
    preview->setHidden(false);
  }
  if (pc) {
    pc->setAlpha(0.2);
    if (pc->imageView()) pc->imageView()->setHidden(true);
  }
}

// Undoes showResult. With the still hidden, the plain background frame in vview shows through
// behind the rectangle.
void QelMainController::hideResult() {
  if (pc) {
    pc->setAlpha(1);
    if (pc->imageView()) pc->imageView()->setHidden(false);
  }
  if (preview) preview->setHidden(true);
}

// --- Playback bar -------------------------------------------------------------------------

void QelMainController::touchBeganProgress() { pausePlayer(); }

// Reads the time back from the slider, so the slider must be set before this is called. It loads
// no frames, which keeps dragging and playback light.
void QelMainController::changeProgress() {
  const float t = overlayTimeForSlider(progressSlider ? progressSlider->value() : 0, totaldur_);
  if (rightTimeLabel) rightTimeLabel->setText(overlayTimeLabel(t, totaldur_));
  curtm_ = t;
}

// Finishes what changeProgress began. The slider and the label are already right, so only the
// rectangle, the frames and the still are brought to curtm_.
void QelMainController::updateProgress() {
  dotm(curtm_);
  upImage();
  applyChange();
}

// Playback takes the same path as a drag: the report moves the slider, and curtm_ is then read
// from it. The rectangle and the still are left alone until playing stops.
void QelMainController::currentPlayerTime(double seconds) {
  if (progressSlider) progressSlider->setValue(overlaySliderValue(seconds, totaldur_));
  changeProgress();
}

void QelMainController::playerStateChanged(bool playing) {
  if (playOrPauseBtn) playOrPauseBtn->setSelected(playing);
  // Once playback stops, the still is rebuilt at the time reached.
  if (!playing) gotime(curtm_);
}

void QelMainController::canStartPlaying(RVLPlayerView& view) {
  // Starts where the slider stands and not at the beginning.
  view.seekToTime(curtm_);
  view.play();
}

void QelMainController::currentPlayerTimeLengh(double seconds) { currentPlayerTime(seconds); }

// The player is visible only while it plays. It is hidden before playerStateChanged builds the
// still that takes its place.
void QelMainController::checkState(RVLPlayerView& view) {
  const bool playing = view.isPlaying() != 0;
  view.setHidden(!playing);
  playerStateChanged(playing);
}

// Puts both the player and the editor back to 0, so the next play begins at the start.
void QelMainController::playEnd(RVLPlayerView& view) {
  view.pause();
  view.seekToTime(0);
  view.setHidden(true);
  if (playOrPauseBtn) playOrPauseBtn->setSelected(false);
  gotime(0);
}

void QelMainController::pausePlayer() {
  // The hook may be unset, and calling an empty std::function would throw.
  if (services_.pause) services_.pause(*this);
  if (player && player->isPlaying()) {
    player->pause();
    player->setHidden(true);
  }
}

// There is no player unless something was played.
QelMainController::~QelMainController() {
  if (player) player->stop();
}

// --- Tools ----------------------------------------------------------------------------------

int QelMainController::barButtonClicked(BRNTabBar& bar, std::int64_t ptr, int) {
  // The tool bar and the mode bar report to the same method. Their tags are separate numberings,
  // so the bar's address decides.
  if (tabbar && &bar == tabbar.get()) {
    if (ptr >= 0 && ptr <= 2) {
      // Another blend mode makes another movie: Share exports again instead of sharing the
      // one saved in the old mode.
      if (ptr != curmode_) setVsaved(false);
      curmode_ = static_cast<int>(ptr);
    }
    // The full-screen button under the panel holds the bar's container.
    if (UIView* container = bar.superview()) {
      if (UIView* button = container->superview()) onclosebottom(button->sharedView());
    }
    // The mode must be set before applyChange, or the new still would be merged in the old one.
    setCloneMode(curmode_);
    applyChange();
    return 0;
  }
  // Stops playback first, so a key tool acts on a time that no longer moves.
  pausePlayer();
  switch (ptr) {
    case kPrevKey:
      prevKey();
      break;
    case kNextKey:
      nextKey();
      break;
    case kDeleteKey:
      deleteKey();
      break;
    case kEditForeground:
    case kEditBackground:
      editSide(ptr == kEditForeground ? 0 : 1);
      break;
    case kMode:
      showModeBar();
      break;
    default:
      break;
  }
  return 0;
}

void QelMainController::editSide(int seltype) {
  // Remembered because the result arrives later, in videoEdited or imageEdited, which read it to
  // know which side to replace.
  seltype_ = seltype;
  const OverlayVideoPtr& video = seltype == 0 ? foreItem_ : backItem_;
  if (video) {
    // Videos are edited outside this class through the hook; only pictures open the crop screen
    // below.
    if (services_.editSide) services_.editSide(*this, seltype);
    return;
  }
  // The whole picture, not the frame shown now: an animated one is edited frame by frame.
  UIImagePtr picture = seltype == 0 ? orgforeImage_ : orgbackImage_;
  if (!picture) return;
  auto editor = FYCropViewController::create();
  editor->setDelegate(std::dynamic_pointer_cast<FYCropViewControllerDelegate>(shared_from_this()));
  editor->setImage(picture);
  editor->setType(1);
  UIViewController* host = navigationController();
  (host ? *host : static_cast<UIViewController&>(*this))
      .presentViewController(overlayStyledNavigation(editor), true);
}

void QelMainController::cropViewController(FYCropViewController& editor, const UIImagePtr& image) {
  editor.dismissViewController(true);
  imageEdited(image);
}

void QelMainController::cropViewControllerDidCancel(FYCropViewController& editor) {
  editor.dismissViewController(true);
}

// Starts over after either side was replaced. upImage must come before setupDefCar, which sizes
// the new default key from the frames, and the slider must be at 0 before changeProgress reads the
// time from it.
void QelMainController::commonTail() {
  cropchanged_ = true;
  setVsaved(false);
  curtm_ = 0;
  upImage();
  setupDefCar();
  dotm(0);
  if (progressSlider) progressSlider->setValue(0);
  changeProgress();
  applyChange();
}

void QelMainController::videoEdited(OverlayVideoPtr video) {
  // Null leaves the present side and its keys untouched.
  if (!video) return;
  if (seltype_ == 1) {
    backItem_ = std::move(video);
  } else {
    foreItem_ = std::move(video);
  }
  // A new video may be longer or shorter, so the total is worked out before commonTail shows it.
  // imageEdited needs no such step, as pictures do not count towards the length.
  computeDurations();
  commonTail();
}

void QelMainController::imageEdited(UIImagePtr image) {
  if (!image) return;
  if (seltype_ == 1) {
    orgbackImage_ = std::move(image);
  } else {
    orgforeImage_ = std::move(image);
  }
  commonTail();
}

void QelMainController::showModeBar() {
  const CGFloat W = UIScreen::mainScreen().bounds().size.width;
  auto container = std::make_shared<UIView>(CGRectMake(0, 0, W, 60));
  container->setBackgroundColor(UIColor::colorWithWhite(0, 1));
  tabbar = BRNTabBar::createTabBar(CGRectMake(0, 0, W, 60), 0);
  tabbar->setMargin(CGRectMake(10, 5, 10, 9), CGSizeMake(25, 25), 8);
  tabbar->setBackgroundColor(barGrey());
  tabbar->setBundle("pvo");
  tabbar->setTextColor(UIColor::whiteColor());
  const auto records = itemRecords(blendModes());
  tabbar->setItems2(records.data(), static_cast<int>(records.size()));
  // Selected before the delegate is set, so showing the current mode does not count as choosing
  // it.
  tabbar->selectItem(curmode_, 0);
  tabbar->setDelegate2(std::dynamic_pointer_cast<BRNBarDelegate>(shared_from_this()));
  container->addSubview(tabbar);
  showBottomPopview(container);
}

void QelMainController::showBottomPopview(const UIViewPtr& panel) {
  const CGRect screen = UIScreen::mainScreen().bounds();
  auto button = std::make_shared<UIButton>(screen);
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  // Weak, as the button owns the handler and would otherwise hold itself.
  std::weak_ptr<UIView> weakButton = button;
  button->addTarget(
      [weakSelf, weakButton](UIControl&) {
        auto s = std::static_pointer_cast<QelMainController>(weakSelf.lock());
        if (auto b = weakButton.lock(); s && b) s->onclosebottom(b);
      },
      UIControlEventTouchUpInside);
  // It covers the tool bar, which stands on the bottom safe inset: without it the tools showed
  // above the panel and the panel's titles lay on the home indicator.
  const CGFloat height = panel->frame().size.height + bottomSafeInset();
  panel->setTag(kPopupPanelTag);
  panel->setFrame(CGRectMake(0, screen.size.height - height, screen.size.width, height));
  button->addSubview(panel);
  view()->addSubview(button);
  // The frame is set before the shift because UIKit does not define it under a transform. A panel
  // of 60 points over an inset of 34 slides up by 94.
  panel->setTransform(CGAffineTransformMakeTranslation(0, height));
  panel->setAlpha(0);
  UIView::animateWithDuration(kPopupAnimation, [panel] {
    panel->setTransform(CGAffineTransformIdentity);
    panel->setAlpha(1);
  });
}

void QelMainController::onclosebottom(const UIViewPtr& button) {
  if (!button) return;
  UIViewPtr panel;
  // Looks only at the button's direct subviews, so a view deeper in the panel with the same tag is
  // not taken for it.
  for (const UIViewPtr& sub : button->subviews()) {
    if (sub->tag() == kPopupPanelTag) panel = sub;
  }
  // Touches stop at once: a second tap while it slides away closes nothing twice.
  button->setUserInteractionEnabled(false);
  UIView::animateWithDuration(
      kPopupAnimation, 0, 0,
      [panel, button] {
        if (panel) {
          panel->setTransform(CGAffineTransformMakeTranslation(0, panel->frame().size.height));
        }
        button->setAlpha(0);
      },
      [button](bool) { button->removeFromSuperview(); });
}

// Pausing comes first so that the services_.pause hook runs too. The player is then stopped for
// good before the screen is popped.
void QelMainController::backButtonPressed() {
  pausePlayer();
  if (player) player->stop();
  if (auto navigation = navigationController()) navigation->popViewControllerAnimated(true);
}
