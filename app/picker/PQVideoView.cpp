/*
 * Plays one asset in a player layer under a time label and a play mark, and passes readiness,
 * buffering, position and end on to its listener. Once the item is ready, statusChanged starts the
 * periodic time reports and tells the listener it may play. Each report goes through setCur, which
 * keeps the time, the label and the rate of a speed part in step. playbackState is 1 while
 * playing, 2 when paused and 0 after the end, and checkState makes the play mark follow it. A
 * shared_ptr must own the view before an asset is set.
 */
#include "app/picker/PQVideoView.h"

#include <cmath>
#include <cstdio>

#include "app/picker/PickerResources.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/graphics/UIFont.h"
#include "platform/ui/UIGestureRecognizer.h"

namespace {

// The time observer's interval: the label moves in quarter seconds.
constexpr std::int32_t kTicksPerSecond = 4;
// The loaded-ranges recovery restarts a stalled player once this much is buffered ahead.
constexpr double kRecoveryAheadSeconds = 2;
// Seeks from the slider may land this far before or after the time asked.
constexpr double kSeekToleranceSeconds = 0.1;
// The time label's band at the top of the view.
constexpr CGFloat kTimeLabelTop = 10, kTimeLabelHeight = 30;

// Where a sound-only clip's art goes in a view of `size` showing `art`: centred below the time
// label, so that neither covers the other; the whole view when the art would not fit there.
CGRect soundArtFrame(CGSize size, const UIImagePtr& art) {
  // The label ends at 10 + 30 = 40. A view 200 high leaves 160: art 160 high still fits below the
  // label, art 161 high gets the whole view.
  const CGFloat top = kTimeLabelTop + kTimeLabelHeight;
  const CGFloat artHeight = art ? art->size().height : 0;
  if (size.height - top < artHeight) return CGRectMake(0, 0, size.width, size.height);
  return CGRectMake(0, top, size.width, size.height - top);
}

}  // namespace

std::shared_ptr<PQVideoView> PQVideoView::initWithFrame2(CGRect frame, AVAssetPtr asset,
                                                         AVAudioMixPtr mix) {
  // The shared pointer comes first, because setAssert registers self() with the item watch. The
  // asset comes before commonSetup, which reads its tracks to choose the art view.
  auto view = std::make_shared<PQVideoView>(frame);
  view->setAssert(std::move(asset), std::move(mix));
  view->commonSetup(true);
  return view;
}

std::shared_ptr<PQVideoView> PQVideoView::initWithFrame(CGRect frame,
                                                        const std::string& contentUrl) {
  auto view = std::make_shared<PQVideoView>(frame);
  view->setContentUrl(contentUrl);
  view->commonSetup(false);
  return view;
}

PQVideoView::PQVideoView(CGRect frame) : UIView(frame) {}

PQVideoView::~PQVideoView() {
  delegate.reset();
  if (myass_) stop();
}

std::shared_ptr<PQVideoView> PQVideoView::self() {
  return std::static_pointer_cast<PQVideoView>(sharedView());
}

void PQVideoView::setContentUrl(const std::string& content) {
  const std::optional<std::string> path = playerContentPath(content);
  if (!path) return;
  setAssert(AVURLAsset::URLAssetWithURL(*path), nullptr);
}

void PQVideoView::setAssert(AVAssetPtr asset, AVAudioMixPtr mix) {
  if (!asset) return;
  myass_ = std::move(asset);
  auto item = AVPlayerItem::playerItemWithAsset(myass_);
  item->setAudioMix(std::move(mix));
  item->setAudioTimePitchAlgorithm(AVAudioTimePitchAlgorithmSpectral);
  player_ = AVPlayer::playerWithPlayerItem(item);
  // Made while the gravity is still unset: the platform's default, the whole video centred.
  layer_ = AVPlayerLayer::playerLayerWithPlayer(player_);
  if (!videoModel_.empty()) layer_->setVideoGravity(videoModel_);
  layer_->setFrame(CGRectMake(0, 0, bounds().size.width, bounds().size.height));
  videoModel_ = AVLayerVideoGravityResizeAspectFill;
  // Observed as on the platform; a rate change itself needs nothing of the view.
  rateObserver_ = player_->addObserver("rate", [] {});
  observeItem();
  insertSubview(layer_, 0);
}

void PQVideoView::observeItem() { itemWatch_.watch(*player_, self()); }

// Uses the plain pointer, since stop also runs from the destructor, where a shared pointer to this
// view can no longer be made.
void PQVideoView::forgetItem() { itemWatch_.forget(this); }

void PQVideoView::commonSetup(bool assetForm) {
  const CGFloat w = frame().size.width, h = frame().size.height;
  auto tap = std::make_shared<UITapGestureRecognizer>();
  // The view owns the recognizer and so this closure; a strong pointer would keep the view alive
  // for good.
  std::weak_ptr<PQVideoView> weak = self();
  tap->addTarget([weak](UIGestureRecognizer&) {
    if (const auto view = weak.lock()) view->handleTap();
  });
  addGestureRecognizer(tap);
  if (assetForm) {
    if (myass_ && !myass_->tracksWithMediaType(AVMediaTypeAudio).empty() &&
        myass_->tracksWithMediaType(AVMediaTypeVideo).empty()) {
      makeArtView(CGRectMake(0, 0, w, h), true);
    }
  } else {
    updateAudio(CGRectMake(0, 0, w, h));
  }
  imagePlay_ = std::make_shared<UIImageView>(PQHelp::imageNamedRVL("play.png"));
  imagePlay_->setContentMode(UIViewContentModeCenter);
  imagePlay_->setFrame(CGRectMake(0, 0, w, h));
  addSubview(imagePlay_);
  imagePlay_->setHidden(true);
  // Called once imagePlay_ exists, so that checkState can show the mark: the view waits in the
  // paused state until a tap or its owner starts it.
  pause();
  labelTime_ = std::make_shared<UILabel>(CGRectMake(0, kTimeLabelTop, w, kTimeLabelHeight));
  labelTime_->setTextColor(UIColor::whiteColor());
  labelTime_->setTextAlignment(NSTextAlignmentCenter);
  labelTime_->setFont(UIFont::systemFontOfSize(12));
  addSubview(labelTime_);
  r = 1;
  v = 1;
}

void PQVideoView::makeArtView(CGRect rect, bool clips) {
  // A switch between sound-only clips would otherwise pile up art views.
  if (ua_) ua_->removeFromSuperview();
  ua_ = std::make_shared<UIImageView>(art ? art : UIImage::imageNamed("audioart.png"));
  ua_->setContentMode(UIViewContentModeCenter);
  ua_->setFrame(soundArtFrame(rect.size, ua_->image()));
  ua_->setClipsToBounds(clips);
  // Over the picture, under the play mark and the time label: a switch made after those exist
  // must not cover them.
  if (imagePlay_)
    insertSubviewBelow(ua_, imagePlay_.get());
  else
    addSubview(ua_);
}

void PQVideoView::updateAudio(CGRect rect) {
  const bool audioOnly = myass_ && !myass_->tracksWithMediaType(AVMediaTypeAudio).empty() &&
                         myass_->tracksWithMediaType(AVMediaTypeVideo).empty();
  if (audioOnly) {
    makeArtView(CGRectMake(0, 0, rect.size.width, rect.size.height), true);
  } else if (ua_) {
    ua_->setHidden(true);
  }
}

void PQVideoView::setVideoModel(const std::string& model) {
  if (model.empty() || model == videoModel_) return;
  videoModel_ = model;
  // As on the platform, the layer made here is not the one shown.
  if (player_) AVPlayerLayer::playerLayerWithPlayer(player_)->setVideoGravity(model);
}

void PQVideoView::switchAss2(AVAssetPtr asset, AVAudioMixPtr mix) {
  if (!player_) return;
  // The old item is let go before the new one goes in, so that a late report of its status or end
  // is not taken for the new clip's. Watching starts again only after the replacement.
  forgetItem();
  pause();
  myass_ = std::move(asset);
  updateAudio(bounds());
  if (!myass_) {
    // Nothing to play: the player stands empty and nothing reports until the next switch.
    player_->replaceCurrentItemWithPlayerItem(nullptr);
    return;
  }
  auto item = AVPlayerItem::playerItemWithAsset(myass_);
  item->setAudioTimePitchAlgorithm(AVAudioTimePitchAlgorithmSpectral);
  item->setAudioMix(std::move(mix));
  player_->replaceCurrentItemWithPlayerItem(item);
  observeItem();
  unmute();
}

void PQVideoView::play() {
  // Without an asset (an edit that rebuilt to nothing) there is nothing to play.
  if (!player_ || !myass_) return;
  player_->setRate(r);
  playbackState = 1;
  checkState();
}

void PQVideoView::pause() {
  if (player_) player_->pause();
  playbackState = 2;
  checkState();
}

void PQVideoView::repeatPlaying() {
  if (!player_ || !myass_) return;
  player_->seekToTime(kCMTimeZero);
  player_->setRate(r);
  playbackState = 1;
  checkState();
}

// After the end the state is 0 and a tap does nothing until the listener pauses or restarts the
// view; the grid's playEnd pauses it.
void PQVideoView::handleTap() {
  if (playbackState == 1)
    pause();
  else if (playbackState == 2)
    play();
}

void PQVideoView::checkState() {
  if (imagePlay_) imagePlay_->setHidden(playbackState != 2);
}

MediaPlaybackView::State PQVideoView::mediaPlaybackState() const {
  if (playbackState == 1) return State::Playing;
  if (playbackState == 2) return State::Paused;
  return State::Ended;
}

void PQVideoView::seekToTime(float seconds) {
  if (!player_ || !std::isfinite(seconds)) return;
  const CMTime tolerance = CMTimeMakeWithSeconds(kSeekToleranceSeconds, 1000000000);
  player_->seekToTime(CMTimeMakeWithSeconds(seconds, 1000000000), tolerance, tolerance);
  // The label moves at once to the time asked, without waiting for the next report.
  setCur(seconds);
}

// Moves the position and not the rate, despite its name; the label waits for the next report.
void PQVideoView::speed(CMTime time) {
  if (player_ && player_->currentItem()) player_->currentItem()->seekToTime(time);
}

// Applying the volume goes through unmute, so this also ends a mute.
void PQVideoView::changeVolumn(float volume) {
  v = volume;
  unmute();
}

void PQVideoView::changePart(float start, float end, float rate, float rate2, int mode) {
  part_ = SpeedPart{start, end, rate, rate2, mode};
  setCur(static_cast<float>(currentTime_));
}

void PQVideoView::setCur(float seconds) {
  currentTime_ = seconds;
  const SpeedPreview preview = speedPreviewAt(part_, seconds);
  tmLabel(static_cast<float>(preview.label));
  // A paused player keeps rate 0; the next report after play corrects it.
  if (preview.rate && player_ && player_->rate() != 0 && player_->rate() != *preview.rate) {
    player_->setRate(*preview.rate);
    std::printf("change rate to %f\n", static_cast<double>(*preview.rate));
  }
}

void PQVideoView::tmLabel(float seconds) {
  if (labelTime_) labelTime_->setText(playerTimeLabel(seconds));
}

void PQVideoView::monitoringPlayback() {
  if (!player_) return;
  // Each ready item brings a new observer; the old one must go, or two would report.
  if (observ_) player_->removeTimeObserver(observ_);
  std::weak_ptr<PQVideoView> weak = self();
  AVPlayerItemPtr item = player_->currentItem();
  observ_ = player_->addPeriodicTimeObserverForInterval(
      CMTimeMake(1, kTicksPerSecond), [weak, item](CMTime) {
        const auto view = weak.lock();
        if (!view) return;
        const CMTime now = item->currentTime();
        // The cast comes before the division to keep the fraction: 1500 / 600 gives 2.5 and not 2.
        const double t = static_cast<double>(now.value) / now.timescale;
        view->setCur(static_cast<float>(t));
        if (const auto told = view->listener()) told->currentPlayerTimeLengh(t);
      });
}

double PQVideoView::availableDuration() const {
  if (!player_ || !player_->currentItem()) return 0;
  const auto ranges = player_->currentItem()->loadedTimeRanges();
  if (ranges.empty()) return 0;
  // The end of the first loaded range as a position in the clip: a range starting at second 2 with
  // 6 loaded gives 8.
  return static_cast<float>(CMTimeGetSeconds(ranges.front().start)) +
         static_cast<float>(CMTimeGetSeconds(ranges.front().duration));
}

void PQVideoView::statusChanged() {
  const AVPlayerItemPtr item = itemWatch_.item();
  if (!item || !player_) return;
  if (item->status() == AVPlayerItemStatusReadyToPlay) {
    timeScale_ = item->currentTime().timescale;
    totalTime_ = CMTimeGetSeconds(player_->currentItem()->duration());
    monitoringPlayback();
    // The listener is told last, since it may start playback right away and the total time and the
    // reports should be in place by then.
    if (const auto told = listener()) told->canStartPlaying(*this);
  } else if (item->status() == AVPlayerItemStatusFailed) {
    if (const auto told = listener()) told->dontPlayer(*this);
  }
}

void PQVideoView::loadedRangesChanged() {
  const double available = availableDuration();
  const auto told = listener();
  if (told) told->bufferTimeLengh(available);
  // State 1 with a player at rate 0 means it stalled and was not paused by the user. At second 5
  // it restarts with 7.5 buffered, as 5 + 2 < 7.5, and keeps waiting with 7.
  if (player_ && static_cast<int>(player_->rate()) == 0 && playbackState == 1) {
    if (told) told->networkNotBest(*this);
    if (currentTime_ + kRecoveryAheadSeconds < available) player_->play();
  }
}

void PQVideoView::moviePlayDidEnd() {
  playbackState = 0;
  checkState();
  std::puts("end");
  // Told last, so that a pause or restart by the listener is not overwritten by the ended state.
  if (const auto told = listener()) told->playEnd(*this);
}

void PQVideoView::stop() {
  // myass_ marks a view that still has something to stop; it is reset near the end, so a second
  // call does nothing.
  if (!myass_) return;
  pause();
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

// Silences the clip with a mix at volume 0 and leaves v alone, so unmute can bring the old volume
// back while the clip plays on.
void PQVideoView::mute() {
  if (player_ && player_->currentItem())
    player_->currentItem()->setAudioMix(playerAudioMix(*player_->currentItem(), {}, 0));
}

void PQVideoView::unmute() {
  if (player_ && player_->currentItem())
    player_->currentItem()->setAudioMix(playerAudioMix(*player_->currentItem(), {}, v));
}

void PQVideoView::unmute2(float gain1, float gain2) {
  if (!player_ || !player_->currentItem()) return;
  const AVPlayerItem& item = *player_->currentItem();
  // These track gains last until the next mute, unmute or changeVolumn, which set a mix with no
  // gains of their own.
  player_->currentItem()->setAudioMix(
      playerAudioMix(item, playerTrackGains(playerAudioTrackCount(item), v, gain1, gain2), v));
}

void PQVideoView::setArt(UIImagePtr image) {
  if (!image || !ua_) return;
  ua_->setImage(std::move(image));
  ua_->setFrame(soundArtFrame(bounds().size, ua_->image()));
}

void PQVideoView::layoutSubviews() {
  const CGRect whole = CGRectMake(0, 0, bounds().size.width, bounds().size.height);
  if (imagePlay_) imagePlay_->setFrame(whole);
  // A new height can change whether the art still fits under the label.
  if (ua_) ua_->setFrame(soundArtFrame(whole.size, ua_->image()));
  if (layer_) layer_->setFrame(whole);
}
