/*
 * Plays one asset in a view and passes readiness, time, buffering, state and end on to a listener.
 * The factories make the view, attach the source, then add the controls; each step relies on the
 * one before. `playbackState` ties the methods together: 0 ended, 1 playing, 2 paused. Player and
 * layer stay for the life of the view while items are swapped under them, the old item being
 * forgotten before the swap and the new one observed after it. When an item is ready its time
 * observer is installed and the listener is told it may play. stop() undoes the registrations and
 * drops the asset, after which play() does nothing.
 */
#include "overlay/RVLPlayerView.h"

#include <cmath>
#include <cstdio>

#include "faceswap/ImageOperations.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/graphics/UIFont.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIGestureRecognizer.h"

namespace {

// The time observer's interval: a twentieth of a second, for the screens' scrubbers.
constexpr std::int32_t kTicksPerSecond = 20;
// The loaded-ranges recovery restarts a stalled player once this much is buffered ahead.
constexpr double kRecoveryAheadSeconds = 2;
// Seeks may land this far before or after the time asked.
constexpr double kSeekToleranceSeconds = 0.1;
// The art view turns once in this many seconds.
constexpr double kSpinSeconds = 10;
// Only the smoothness of the turn depends on this step, since the angle comes from the clock: 300
// steps a turn, 1.2 degrees each.
constexpr double kSpinStepSeconds = 1.0 / 30;

// False for a null asset and for one with no tracks at all: it takes at least one audio track and
// no video track.
bool soundOnly(const AVAssetPtr& asset) {
  return asset && !asset->tracksWithMediaType(AVMediaTypeAudio).empty() &&
         asset->tracksWithMediaType(AVMediaTypeVideo).empty();
}

}  // namespace

// Content that gives no path leaves the view without a player. The controls are still built, and
// the methods that use the player check for it.
std::shared_ptr<RVLPlayerView> RVLPlayerView::initWithFrame(CGRect frame,
                                                            const std::string& contentUrl) {
  auto view = std::make_shared<RVLPlayerView>(frame);
  if (const std::optional<std::string> path = playerContentPath(contentUrl)) {
    view->setSource(AVURLAsset::URLAssetWithURL(*path), nullptr, nullptr);
  }
  // Comes after setSource() because it looks at the asset's tracks to decide on the art view, and
  // pauses the player.
  view->commonSetup(false);
  return view;
}

std::shared_ptr<RVLPlayerView> RVLPlayerView::initWithFrame2(CGRect frame, AVAssetPtr contentUrl) {
  auto view = std::make_shared<RVLPlayerView>(frame);
  view->setSource(std::move(contentUrl), nullptr, nullptr);
  view->commonSetup(true);
  return view;
}

std::shared_ptr<RVLPlayerView> RVLPlayerView::initWithComposed(
    CGRect frame, AVAssetPtr composition, AVAudioMixPtr audioMix,
    AVVideoCompositionPtr videoComposition) {
  auto view = std::make_shared<RVLPlayerView>(frame);
  view->setSource(std::move(composition), std::move(audioMix), std::move(videoComposition));
  view->commonSetup(true);
  return view;
}

std::shared_ptr<RVLPlayerView> RVLPlayerView::initWithFrame3(CGRect frame,
                                                             const VideoItemPtr& contentUrl) {
  // A null item still gives a view with its controls, but without a player.
  if (!contentUrl) return initWithComposed(frame, nullptr, nullptr, nullptr);
  return initWithComposed(frame, contentUrl->ass, contentUrl->audioMix,
                          contentUrl->videoComposition);
}

RVLPlayerView::RVLPlayerView(CGRect frame) : UIView(frame) {}

RVLPlayerView::~RVLPlayerView() {
  // A set asset means stop() has not run yet. The spin timer is invalidated separately because
  // stop() leaves it alone.
  if (myass_) stop();
  if (spin_) spin_->invalidate();
}

// Works only once a shared pointer owns the view, so not from the constructor or destructor. That
// is why the factories attach the source after make_shared, and why forgetItem(), reached from the
// destructor through stop(), passes `this`.
std::shared_ptr<RVLPlayerView> RVLPlayerView::self() {
  return std::static_pointer_cast<RVLPlayerView>(sharedView());
}

void RVLPlayerView::setSource(AVAssetPtr asset, AVAudioMixPtr mix,
                              AVVideoCompositionPtr composition) {
  if (!asset) return;
  myass_ = std::move(asset);
  auto item = AVPlayerItem::playerItemWithAsset(myass_);
  item->setAudioTimePitchAlgorithm(AVAudioTimePitchAlgorithmSpectral);
  item->setAudioMix(std::move(mix));
  item->setVideoComposition(std::move(composition));
  player_ = AVPlayer::playerWithPlayerItem(item);
  // Made while the gravity is still unset: the platform's default, the whole video centred.
  layer_ = AVPlayerLayer::playerLayerWithPlayer(player_);
  if (!videoModel_.empty()) layer_->setVideoGravity(videoModel_);
  layer_->setFrame(CGRectMake(0, 0, bounds().size.width, bounds().size.height));
  videoModel_ = AVLayerVideoGravityResizeAspectFill;
  // Observed as on the platform; a rate change itself needs nothing of the view.
  rateObserver_ = player_->addObserver("rate", [] {});
  observeItem();
  regBack();
  // Index 0 keeps the video beneath the art, the play icon and the time label.
  insertSubview(layer_, 0);
}

void RVLPlayerView::observeItem() { itemWatch_.watch(*player_, self()); }

void RVLPlayerView::forgetItem() { itemWatch_.forget(this); }

// The closure holds the view weakly, so a registration does not keep it alive. Registering under
// `this` lets stop() remove it by the same key.
void RVLPlayerView::regBack() {
  std::weak_ptr<RVLPlayerView> weak = self();
  NSNotificationCenter::defaultCenter().addObserver(
      this, UIApplicationDidEnterBackgroundNotification, nullptr, [weak](const NSNotification&) {
        if (const auto view = weak.lock()) view->pause();
      });
}

// The order of adding is the stacking order: art, top view, play icon, time label.
void RVLPlayerView::commonSetup(bool clipArt) {
  const CGFloat w = frame().size.width, h = frame().size.height;
  auto tap = std::make_shared<UITapGestureRecognizer>();
  std::weak_ptr<RVLPlayerView> weak = self();
  tap->addTarget([weak](UIGestureRecognizer&) {
    if (const auto view = weak.lock()) view->handleTap();
  });
  addGestureRecognizer(tap);
  if (soundOnly(myass_)) {
    ua_ = std::make_shared<UIImageView>(art ? art : imageNamedRVL("audioart.png"));
    ua_->setContentMode(UIViewContentModeCenter);
    ua_->setFrame(CGRectMake(0, 0, w, h));
    if (clipArt) ua_->setClipsToBounds(true);
    addSubview(ua_);
  }
  topview_ = std::make_shared<UIView>(CGRectMake(0, 0, w, h));
  topview_->setClipsToBounds(true);
  addSubview(topview_);
  imagePlay_ = std::make_shared<UIImageView>(imageNamedRVL("play.png"));
  imagePlay_->setContentMode(UIViewContentModeCenter);
  imagePlay_->setFrame(CGRectMake(0, 0, w, h));
  addSubview(imagePlay_);
  imagePlay_->setHidden(true);
  // Puts the state at 2, so the first tap plays. It runs after the icon exists, which checkState()
  // may show, and before the label does, which checkState() therefore tests for null.
  pause();
  labelTime_ = std::make_shared<UILabel>(CGRectMake(0, 10, w, 30));
  labelTime_->setTextColor(UIColor::whiteColor());
  labelTime_->setTextAlignment(NSTextAlignmentCenter);
  labelTime_->setFont(UIFont::systemFontOfSize(12));
  addSubview(labelTime_);
  labelTime_->setHidden(true);
  // play() hands `r` to the player as its rate, and unmute2() builds the mix with `v`. Both are
  // reset here, so other values must be set after the factory returns.
  r = 1;
  v = 1;
}

void RVLPlayerView::setVideoModel(const std::string& model) {
  if (model.empty() || model == videoModel_) return;
  videoModel_ = model;
  // As on the platform, the layer made here is not the one shown.
  if (player_) AVPlayerLayer::playerLayerWithPlayer(player_)->setVideoGravity(model);
}

// Swaps the item under the same player and layer, and leaves the view paused: the caller has to
// call play() again.
void RVLPlayerView::replaceItem(AVAssetPtr asset, AVAudioMixPtr mix,
                                AVVideoCompositionPtr composition) {
  // The player and its layer are made only with a first source, so a view opened without one
  // cannot be switched to another.
  if (!player_) return;
  forgetItem();
  pause();
  myass_ = std::move(asset);
  if (!myass_) {
    // Nothing to play: the player stands empty and nothing reports until the next switch.
    player_->replaceCurrentItemWithPlayerItem(nullptr);
    return;
  }
  auto item = AVPlayerItem::playerItemWithAsset(myass_);
  item->setAudioTimePitchAlgorithm(AVAudioTimePitchAlgorithmSpectral);
  item->setAudioMix(std::move(mix));
  item->setVideoComposition(std::move(composition));
  player_->replaceCurrentItemWithPlayerItem(item);
  observeItem();
  regBack();
  unmute();
}

void RVLPlayerView::switchAss(AVAssetPtr asset) { replaceItem(std::move(asset), nullptr, nullptr); }

void RVLPlayerView::switchComposed(AVAssetPtr composition, AVAudioMixPtr audioMix,
                                   AVVideoCompositionPtr videoComposition) {
  replaceItem(std::move(composition), std::move(audioMix), std::move(videoComposition));
}

void RVLPlayerView::switchAss3(const VideoItemPtr& item) {
  if (!item) {
    replaceItem(nullptr, nullptr, nullptr);
    return;
  }
  replaceItem(item->ass, item->audioMix, item->videoComposition);
}

void RVLPlayerView::play() {
  // Without an asset (an edit that rebuilt to nothing) there is nothing to play.
  if (!player_ || !myass_) return;
  // A nonzero rate starts the player by itself and keeps the speed `r`, where the player's own
  // play() would go at the default rate.
  player_->setRate(r);
  playbackState = 1;
  checkState();
}

// Works without a player too: the state still becomes 2 and the listener is still told.
void RVLPlayerView::pause() {
  if (player_) player_->pause();
  playbackState = 2;
  checkState();
}

// Rewinds first, because a player standing at the end of its item has nothing left to play.
void RVLPlayerView::repeatPlaying() {
  if (!player_ || !myass_) return;
  player_->seekToTime(kCMTimeZero);
  player_->setRate(r);
  playbackState = 1;
  checkState();
}

// After the end the state is 0, which matches neither branch, so a tap does nothing until play()
// or repeatPlaying() is called.
void RVLPlayerView::handleTap() {
  if (playbackState == 1)
    pause();
  else if (playbackState == 2)
    play();
}

// Pushes the state to the controls and the listener without comparing it with the last one, so a
// second pause() is reported again. The icon shows only in state 2; with `showcontrol` at 0 both
// controls stay as they were.
void RVLPlayerView::checkState() {
  if (showcontrol != 0) {
    if (imagePlay_) imagePlay_->setHidden(playbackState != 2);
    if (labelTime_) labelTime_->setHidden(false);
  }
  if (const auto told = listener()) told->checkState(*this);
}

MediaPlaybackView::State RVLPlayerView::mediaPlaybackState() const {
  if (playbackState == 1) return State::Playing;
  if (playbackState == 2) return State::Paused;
  return State::Ended;
}

// Rejects NaN and infinity, which make no usable time. With the tolerance, a seek to 12.5 may land
// anywhere from 12.4 to 12.6.
void RVLPlayerView::seekToTime(float seconds) {
  if (!player_ || !std::isfinite(seconds)) return;
  const CMTime tolerance = CMTimeMakeWithSeconds(kSeekToleranceSeconds, 1000000000);
  player_->seekToTime(CMTimeMakeWithSeconds(seconds, 1000000000), tolerance, tolerance);
}

// Moves the current item to a time; the playback rate is not touched.
void RVLPlayerView::speed(CMTime time) {
  if (player_ && player_->currentItem()) player_->currentItem()->seekToTime(time);
}

// The time kept here is also what loadedRangesChanged() measures the buffer against.
void RVLPlayerView::setCur(float seconds) {
  currentTime_ = seconds;
  tmLabel(seconds);
}

void RVLPlayerView::tmLabel(float seconds) {
  if (labelTime_) labelTime_->setText(playerTimeLabel(seconds));
}

// The closure holds the item it was made for and reads the time from it, so each new item needs a
// new observer. statusChanged() calls this when the item is ready, and the previous observer is
// removed first so that only one reports.
void RVLPlayerView::monitoringPlayback() {
  if (!player_) return;
  if (observ_) player_->removeTimeObserver(observ_);
  std::weak_ptr<RVLPlayerView> weak = self();
  AVPlayerItemPtr item = player_->currentItem();
  observ_ = player_->addPeriodicTimeObserverForInterval(
      CMTimeMake(1, kTicksPerSecond), [weak, item](CMTime) {
        const auto view = weak.lock();
        if (!view) return;
        const CMTime now = item->currentTime();
        const double t = static_cast<double>(now.value) / now.timescale;
        view->setCur(static_cast<float>(t));
        if (const auto told = view->listener()) told->currentPlayerTimeLengh(t);
      });
}

// Gives the position where the first loaded range ends, not the amount ahead of the playhead: a
// range starting at 4 and lasting 6 gives 10. Later ranges are ignored.
double RVLPlayerView::availableDuration() const {
  if (!player_ || !player_->currentItem()) return 0;
  const auto ranges = player_->currentItem()->loadedTimeRanges();
  if (ranges.empty()) return 0;
  return static_cast<float>(CMTimeGetSeconds(ranges.front().start)) +
         static_cast<float>(CMTimeGetSeconds(ranges.front().duration));
}

float RVLPlayerView::nowplaytime() const {
  if (!player_ || !player_->currentItem()) return 0;
  const CMTime now = player_->currentItem()->currentTime();
  // An invalid time has timescale 0 and would divide by zero. Otherwise value over timescale gives
  // seconds: 1500 / 600 is 2.5.
  if (now.timescale < 1) return 0;
  return static_cast<float>(static_cast<double>(now.value) / now.timescale);
}

void RVLPlayerView::statusChanged() {
  const AVPlayerItemPtr item = itemWatch_.item();
  if (!item || !player_) return;
  if (item->status() == AVPlayerItemStatusReadyToPlay) {
    timeScale_ = item->currentTime().timescale;
    // Read only now because an item's duration may still be unknown before it is ready.
    totalTime_ = CMTimeGetSeconds(player_->currentItem()->duration());
    playbackState = 2;
    checkState();
    monitoringPlayback();
    // Told last, so a listener that calls play() from here ends in state 1 instead of being set
    // back to paused above.
    if (const auto told = listener()) told->canStartPlaying(*this);
  } else if (item->status() == AVPlayerItemStatusFailed) {
    if (const auto told = listener()) told->dontPlayer(*this);
  }
}

void RVLPlayerView::loadedRangesChanged() {
  const double available = availableDuration();
  const auto told = listener();
  if (told) told->bufferTimeLengh(available);
  // State 1 with the player at rate 0 means playback was asked for but has stalled.
  if (player_ && static_cast<int>(player_->rate()) == 0 && playbackState == 1) {
    if (told) told->networkNotBest(*this);
    // At 10 seconds, 12.5 buffered restarts the player since 12 < 12.5, while 11.5 waits for the
    // next report.
    if (currentTime_ + kRecoveryAheadSeconds < available) player_->play();
  }
}

void RVLPlayerView::moviePlayDidEnd() {
  // Set before the listener is told, so it can call repeatPlaying() from playEnd and keep state 1.
  // checkState() is not called, so the listener hears only playEnd.
  playbackState = 0;
  std::puts("end");
  if (const auto told = listener()) told->playEnd(*this);
}

// Runs once per asset: the reset at the end turns a second call, or the destructor's, into a
// no-op. The pause comes first, while the player is still fully wired.
void RVLPlayerView::stop() {
  if (!myass_) return;
  pause();
  if (displayLink_) {
    displayLink_->setPaused(true);
    // The run loop would go on calling the link if it were only released.
    displayLink_->invalidate();
    displayLink_.reset();
  }
  if (player_) {
    player_->removeObserver(rateObserver_);
    rateObserver_ = 0;
  }
  NSNotificationCenter::defaultCenter().removeObserver(this);
  if (observ_ && player_) {
    player_->removeTimeObserver(observ_);
    observ_ = 0;
  }
  forgetItem();
  myass_.reset();
  std::puts("now stop");
}

// The item keeps running in silence. `v` is not changed, so unmute2() can bring the sound back at
// the same level.
void RVLPlayerView::mute() {
  if (player_ && player_->currentItem())
    player_->currentItem()->setAudioMix(playerAudioMix(*player_->currentItem(), {}, 0));
}

void RVLPlayerView::unmute2(float gain1, float gain2) {
  if (!player_ || !player_->currentItem()) return;
  const AVPlayerItem& item = *player_->currentItem();
  player_->currentItem()->setAudioMix(
      playerAudioMix(item, playerTrackGains(playerAudioTrackCount(item), v, gain1, gain2), v));
}

// The art view exists only for a sound-only asset, so for a video this does nothing. A null image
// keeps the present picture.
void RVLPlayerView::setArt(UIImagePtr image) {
  if (image && ua_) ua_->setImage(std::move(image));
}

// Derives the angle from the time passed, so late timer ticks do not slow the turn: 2.5 seconds
// in, a quarter turn has been added to the angle kept from the last stop. A set `spin_` means it
// is already turning.
void RVLPlayerView::anim() {
  if (!ua_ || spin_) return;
  spinSince_ = RunLoop::main().now();
  std::weak_ptr<RVLPlayerView> weak = self();
  spin_ = NSTimer::scheduledTimerWithTimeInterval(kSpinStepSeconds, true, [weak](NSTimer&) {
    const auto view = weak.lock();
    if (!view || !view->ua_) return;
    const double turned = (RunLoop::main().now() - view->spinSince_) / kSpinSeconds;
    view->ua_->setTransform(
        CGAffineTransformMakeRotation(view->spinAngle_ + 2 * M_PI * std::fmod(turned, 1.0)));
  });
}

void RVLPlayerView::stopAnim() {
  if (!ua_ || !spin_) return;
  const double turned = (RunLoop::main().now() - spinSince_) / kSpinSeconds;
  // Keeps the angle reached so that anim() goes on from there without a jump. After 12.5 seconds
  // from angle 0, 1.25 turns fold to a quarter turn.
  spinAngle_ = std::fmod(spinAngle_ + 2 * M_PI * turned, 2 * M_PI);
  spin_->invalidate();
  spin_.reset();
}

void RVLPlayerView::layoutSubviews() {
  const CGRect whole = CGRectMake(0, 0, bounds().size.width, bounds().size.height);
  if (imagePlay_) imagePlay_->setFrame(whole);
  if (ua_) ua_->setFrame(whole);
  if (topview_) topview_->setFrame(whole);
  if (layer_) layer_->setFrame(whole);
}

// Delivers decoded frames to the listener through a video output. The link starts paused and is
// released by outputMediaDataWillChange() once the output has data. The item is replaced, so
// playback stands paused at the start of the new one.
void RVLPlayerView::enableDisplayLink() {
  if (!player_ || !myass_) return;
  std::weak_ptr<RVLPlayerView> weak = self();
  displayLink_ = CADisplayLink::displayLinkWithTarget([weak](CADisplayLink& link) {
    if (const auto view = weak.lock()) view->displayLinkCallback(link);
  });
  displayLink_->addToRunLoop();
  displayLink_->setPaused(true);
  videoOutput_ = AVPlayerItemVideoOutput::videoOutputWithPixelFormat(
      kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  // The main queue stands for the platform's private serial one: the delegate only un-pauses
  // the display link, which then needs no lock against the view stopping it.
  outputQueue_ = &DispatchQueue::main();
  videoOutput_->setDelegate(std::static_pointer_cast<AVPlayerItemOutputPullDelegate>(self()),
                            outputQueue_);
  displayLink_->setPaused(true);
  // A fresh item with the output: the old one's observers and notices go, the background
  // registration is not renewed (as on the platform).
  const AVPlayerItemPtr old = player_->currentItem();
  forgetItem();
  pause();
  auto item = AVPlayerItem::playerItemWithAsset(myass_);
  if (old) {
    // Without these a composed item would lose its blended picture and its sound levels in the
    // swap.
    item->setAudioMix(old->audioMix());
    item->setVideoComposition(old->videoComposition());
  }
  item->setAudioTimePitchAlgorithm(AVAudioTimePitchAlgorithmSpectral);
  item->addOutput(videoOutput_);
  videoOutput_->requestNotificationOfMediaDataChangeWithAdvanceInterval(0.03);
  player_->replaceCurrentItemWithPlayerItem(item);
  observeItem();
  unmute();
}

// The link is null after stop(), and a late notice is then ignored.
void RVLPlayerView::outputMediaDataWillChange(AVPlayerItemVideoOutput& /*sender*/) {
  if (const auto link = displayLink_) link->setPaused(false);
}

void RVLPlayerView::displayLinkCallback(CADisplayLink& link) {
  // Asks for the frame due at the next screen refresh: a timestamp of 100 with a duration of 0.02
  // gives host time 100.02.
  const double host = link.timestamp() + link.duration();
  const CMTime itemTime = videoOutput_ ? videoOutput_->itemTimeForHostTime(host) : kCMTimeInvalid;
  // The link fires on each refresh, often faster than the video has frames, so a tick without a
  // new one ends here and the listener gets no repeats.
  if (!videoOutput_ || !videoOutput_->hasNewPixelBufferForItemTime(itemTime)) return;
  CVPixelBufferRef buffer = videoOutput_->copyPixelBufferForItemTime(itemTime, nullptr);
  if (!buffer) return;
  if (const auto told = listener())
    told->displayCallback(buffer, static_cast<float>(CMTimeGetSeconds(itemTime)));
}
