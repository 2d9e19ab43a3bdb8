#pragma once
// What a player plays: an asset with how to play it (audio mix, video composition, pitch
// algorithm) and where it is (status, play head, loaded ranges). An item loads its asset's
// facts in the background once a player takes it, then turns ready to play (or failed, with
// the reason) and reports its whole length as loaded: every source here is a local file.
//
// Observers of "status" and "loadedTimeRanges" and the end-of-item notice are told on the main
// queue only, whichever thread finished the work; an observer removed before a change is
// delivered hears nothing of it. Items are made and used on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/graphics/CGGeometry.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVAssetExportSession.h"
#include "platform/media/AVAudioMix.h"
#include "platform/media/AVVideoComposition.h"
#include "platform/media/CMTime.h"

class AVPlayer;
class AVPlayerItemVideoOutput;

enum AVPlayerItemStatus : int {
  AVPlayerItemStatusUnknown = 0,
  AVPlayerItemStatusReadyToPlay = 1,
  AVPlayerItemStatusFailed = 2,
};

// How sound played at a rate other than 1 is stretched. Spectral and time-domain keep the
// pitch (libavfilter's rubberband, atempo where it is missing); varispeed plays it like tape.

// Posted with the item as its object when the item played to its end.
inline const std::string AVPlayerItemDidPlayToEndTimeNotification =
    "AVPlayerItemDidPlayToEndTimeNotification";

// One track of the item as it plays, with the asset's track behind it.
class AVPlayerItemTrack {
 public:
  explicit AVPlayerItemTrack(AVAssetTrackPtr track) : assetTrack_(std::move(track)) {}
  const AVAssetTrackPtr& assetTrack() const { return assetTrack_; }
  bool isEnabled() const { return true; }

 private:
  AVAssetTrackPtr assetTrack_;
};

using AVPlayerItemTrackPtr = std::shared_ptr<AVPlayerItemTrack>;

class AVPlayerItem : public std::enable_shared_from_this<AVPlayerItem> {
 public:
  static std::shared_ptr<AVPlayerItem> playerItemWithAsset(AVAssetPtr asset);
  explicit AVPlayerItem(AVAssetPtr asset);
  ~AVPlayerItem();
  AVPlayerItem(const AVPlayerItem&) = delete;
  AVPlayerItem& operator=(const AVPlayerItem&) = delete;

  const AVAssetPtr& asset() const { return asset_; }
  AVPlayerItemStatus status() const { return status_; }
  // Why the item failed; empty otherwise.
  const std::string& error() const { return error_; }
  // The asset's duration once ready; indefinite before.
  CMTime duration() const;
  // The play head: where the item's player is (zero before it plays).
  CMTime currentTime() const;
  // [0, duration) once ready, empty before.
  std::vector<CMTimeRange> loadedTimeRanges() const;
  // The asset's tracks once ready, empty before.
  std::vector<AVPlayerItemTrackPtr> tracks() const;
  // The size of the pictures shown (upright, or the video composition's render size); zero
  // without video or before ready.
  CGSize presentationSize() const;

  // Read by the sound thread as it plays, so a new mix is heard within a tenth of a second.
  AVAudioMixPtr audioMix() const;
  void setAudioMix(AVAudioMixPtr mix);
  // Frames composed by this composition (its custom compositor, if any) instead of the
  // asset's video tracks as recorded. Set before the item plays.
  AVVideoCompositionPtr videoComposition() const { return videoComposition_; }
  void setVideoComposition(AVVideoCompositionPtr composition);
  const std::string& audioTimePitchAlgorithm() const { return pitchAlgorithm_; }
  void setAudioTimePitchAlgorithm(const std::string& algorithm) { pitchAlgorithm_ = algorithm; }

  void addOutput(const std::shared_ptr<AVPlayerItemVideoOutput>& output);
  void removeOutput(const std::shared_ptr<AVPlayerItemVideoOutput>& output);
  const std::vector<std::shared_ptr<AVPlayerItemVideoOutput>>& outputs() const { return outputs_; }

  // Moves the play head (through the item's player); `completion` gets true once the frame
  // there is shown, false when a later seek or the item's removal overtook it.
  void seekToTime(CMTime time, std::function<void(bool)> completion = nullptr);
  void seekToTime(CMTime time, CMTime toleranceBefore, CMTime toleranceAfter,
                  std::function<void(bool)> completion = nullptr);

  // Key-value observation of "status" and "loadedTimeRanges": the block runs on the main
  // queue after each change. Returns a token for removeObserver (0 for another key).
  std::uint64_t addObserver(const std::string& keyPath, std::function<void()> block);
  void removeObserver(std::uint64_t token);
  std::size_t observerCount() const;

 private:
  friend class AVPlayer;
  friend class AVPlayerItemVideoOutput;
  // The player that plays the item now, or none.
  void attach(const std::shared_ptr<AVPlayer>& player);
  void detach(const AVPlayer* player);
  void changed(const std::string& keyPath);
  void setReady(CMTime duration);
  void setFailed(const std::string& reason);
  bool stillObserved(std::uint64_t token) const;

  AVAssetPtr asset_;
  AVPlayerItemStatus status_ = AVPlayerItemStatusUnknown;
  std::string error_;
  CMTime duration_ = kCMTimeIndefinite;
  bool loading_ = false;
  std::weak_ptr<AVPlayer> player_;
  AVVideoCompositionPtr videoComposition_;
  std::string pitchAlgorithm_ = AVAudioTimePitchAlgorithmSpectral;
  std::vector<std::shared_ptr<AVPlayerItemVideoOutput>> outputs_;
  mutable std::mutex mixLock_;  // guards audioMix_
  AVAudioMixPtr audioMix_;
  struct Observer {
    std::uint64_t token;
    std::string keyPath;
    std::function<void()> block;
  };
  std::vector<Observer> observers_;
  std::uint64_t nextToken_ = 1;
};

using AVPlayerItemPtr = std::shared_ptr<AVPlayerItem>;
