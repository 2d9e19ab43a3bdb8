/*
 * Holds how one asset is to be played and passes the work of playing it to the player that has
 * taken it. The player's attach starts the asset's background load; its callback gives the item
 * back to that player, and setReady or setFailed then fixes the status that the duration, range,
 * track and size getters test first. The link to the player is weak, so each use locks it and
 * checks that the player still holds this item. Observers are reached through the main run loop,
 * with their tokens noted at the time of the change.
 */
#include "platform/media/AVPlayerItem.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"
#include "platform/media/AVPlayer.h"
#include "platform/media/AVPlayerItemVideoOutput.h"

std::shared_ptr<AVPlayerItem> AVPlayerItem::playerItemWithAsset(AVAssetPtr asset) {
  return std::make_shared<AVPlayerItem>(std::move(asset));
}

AVPlayerItem::AVPlayerItem(AVAssetPtr asset) : asset_(std::move(asset)) {}

AVPlayerItem::~AVPlayerItem() = default;

CMTime AVPlayerItem::duration() const {
  return status_ == AVPlayerItemStatusReadyToPlay ? duration_ : kCMTimeIndefinite;
}

CMTime AVPlayerItem::currentTime() const {
  const auto player = player_.lock();
  // A live player is not enough: it may have moved on to another item, and its time would then be
  // that item's.
  if (player && player->currentItem().get() == this) return player->currentTime();
  return kCMTimeZero;
}

std::vector<CMTimeRange> AVPlayerItem::loadedTimeRanges() const {
  if (status_ != AVPlayerItemStatusReadyToPlay) return {};
  return {CMTimeRangeMake(kCMTimeZero, duration_)};
}

std::vector<AVPlayerItemTrackPtr> AVPlayerItem::tracks() const {
  std::vector<AVPlayerItemTrackPtr> out;
  if (status_ != AVPlayerItemStatusReadyToPlay || !asset_) return out;
  for (const auto& track : asset_->tracks())
    out.push_back(std::make_shared<AVPlayerItemTrack>(track));
  return out;
}

CGSize AVPlayerItem::presentationSize() const {
  if (status_ != AVPlayerItemStatusReadyToPlay || !asset_) return CGSizeZero;
  // The composition's size wins even when the asset has no video track.
  if (videoComposition_) return videoComposition_->renderSize;
  const auto video = asset_->tracksWithMediaType(AVMediaTypeVideo);
  if (video.empty()) return CGSizeZero;
  CGSize upright = CGSizeZero;
  AVUprightTransform(video.front()->naturalSize(), video.front()->preferredTransform(), &upright);
  return upright;
}

AVAudioMixPtr AVPlayerItem::audioMix() const {
  std::lock_guard<std::mutex> hold(mixLock_);
  return audioMix_;
}

void AVPlayerItem::setAudioMix(AVAudioMixPtr mix) {
  std::lock_guard<std::mutex> hold(mixLock_);
  audioMix_ = std::move(mix);
}

void AVPlayerItem::setVideoComposition(AVVideoCompositionPtr composition) {
  videoComposition_ = std::move(composition);
}

void AVPlayerItem::addOutput(const std::shared_ptr<AVPlayerItemVideoOutput>& output) {
  // Each output is listed at most once, so removeOutput has a single entry to erase.
  if (!output || std::find(outputs_.begin(), outputs_.end(), output) != outputs_.end()) return;
  outputs_.push_back(output);
  output->setItem(shared_from_this());
}

void AVPlayerItem::removeOutput(const std::shared_ptr<AVPlayerItemVideoOutput>& output) {
  const auto found = std::find(outputs_.begin(), outputs_.end(), output);
  if (found == outputs_.end()) return;
  (*found)->setItem(nullptr);
  outputs_.erase(found);
}

void AVPlayerItem::seekToTime(CMTime time, std::function<void(bool)> completion) {
  seekToTime(time, kCMTimePositiveInfinity, kCMTimePositiveInfinity, std::move(completion));
}

void AVPlayerItem::seekToTime(CMTime time, CMTime toleranceBefore, CMTime toleranceAfter,
                              std::function<void(bool)> completion) {
  const auto player = player_.lock();
  if (player && player->currentItem().get() == this) {
    player->seekToTime(time, toleranceBefore, toleranceAfter, std::move(completion));
  } else if (completion) {
    // Posted rather than called here, so the completion cannot run before this method has
    // returned.
    RunLoop::main().post([completion = std::move(completion)] { completion(false); });
  }
}

std::uint64_t AVPlayerItem::addObserver(const std::string& keyPath, std::function<void()> block) {
  // Zero can stand for refusal because real tokens start at 1.
  if ((keyPath != "status" && keyPath != "loadedTimeRanges") || !block) return 0;
  observers_.push_back(Observer{nextToken_, keyPath, std::move(block)});
  return nextToken_++;
}

void AVPlayerItem::removeObserver(std::uint64_t token) {
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [&](const Observer& o) { return o.token == token; }),
                   observers_.end());
}

std::size_t AVPlayerItem::observerCount() const { return observers_.size(); }

bool AVPlayerItem::stillObserved(std::uint64_t token) const {
  return std::any_of(observers_.begin(), observers_.end(),
                     [&](const Observer& o) { return o.token == token; });
}

void AVPlayerItem::changed(const std::string& keyPath) {
  std::vector<std::uint64_t> tokens;
  for (const auto& o : observers_) {
    if (o.keyPath == keyPath) tokens.push_back(o.token);
  }
  if (tokens.empty()) return;
  // Told on the main queue, after the change is complete; an observer removed in the meantime
  // hears nothing.
  std::weak_ptr<AVPlayerItem> weak = weak_from_this();
  RunLoop::main().post([weak, tokens] {
    for (std::uint64_t token : tokens) {
      // Locked again for each token, since a block may release the last reference to the item; the
      // remaining tokens are then skipped.
      const auto item = weak.lock();
      if (!item) return;
      for (const auto& o : item->observers_) {
        if (o.token == token) {
          // The block is copied and the loop left right after the call, because a block that adds
          // or removes observers invalidates both the entry and the iteration.
          const auto block = o.block;
          block();
          break;
        }
      }
    }
  });
}

void AVPlayerItem::attach(const std::shared_ptr<AVPlayer>& player) {
  // Set before the early return, so an item that is loading or already loaded still follows its
  // new player.
  player_ = player;
  if (loading_ || status_ != AVPlayerItemStatusUnknown) return;
  if (!asset_) {
    setFailed("no asset to play");
    return;
  }
  loading_ = true;
  std::weak_ptr<AVPlayerItem> weak = weak_from_this();
  asset_->loadValuesAsynchronouslyForKeys({"tracks", "duration", "playable"}, [weak] {
    const auto item = weak.lock();
    if (!item) return;
    // Cleared even when no player takes the result: the status is then still unknown, and the next
    // attach loads again.
    item->loading_ = false;
    const auto owner = item->player_.lock();
    if (owner && owner->currentItem() == item) owner->itemLoaded(item);
  });
}

void AVPlayerItem::detach(const AVPlayer* player) {
  const auto owner = player_.lock();
  // A detach from a former player leaves the link to the present one alone.
  if (owner.get() == player) player_.reset();
}

void AVPlayerItem::setReady(CMTime duration) {
  status_ = AVPlayerItemStatusReadyToPlay;
  // A duration that is not a number becomes zero, which makes the loaded range empty. Both fields
  // are set before either notice is queued.
  duration_ = duration.isNumeric() ? duration : kCMTimeZero;
  changed("status");
  changed("loadedTimeRanges");
}

void AVPlayerItem::setFailed(const std::string& reason) {
  status_ = AVPlayerItemStatusFailed;
  error_ = reason.empty() ? "the item cannot be played" : reason;
  changed("status");
}
