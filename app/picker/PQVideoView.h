#pragma once
// The picker's small video player: the grid shows it above itself while a video is selected,
// switches it to each newly selected asset, seeks it from its slider and stops it when the
// preview closes. A tap toggles play and pause (nothing once the clip has played to its end);
// the play icon shows while paused and a minutes:seconds label the position, in the time of a
// speed-changed result when one segment is previewed slower or faster (emulated by changing
// the player's rate as the play head crosses the segment's ends).
//
// Playback state: 0 at the end (or not yet played), 1 playing, 2 paused. Every report reaches
// the delegate on the main thread, and none after `stop` or after a switch to another asset.

#include <cstdint>
#include <memory>
#include <string>

#include "app/picker/PlayerItemWatch.h"
#include "app/picker/PlayerViewRules.h"
#include "platform/graphics/UIImage.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVAudioMix.h"
#include "platform/media/AVPlayer.h"
#include "platform/ui/AVPlayerLayer.h"
#include "platform/ui/MediaPlaybackView.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

class PQVideoView;

// Every method is optional: the default does nothing.
class PQVideoViewDelegate {
 public:
  virtual ~PQVideoViewDelegate() = default;
  // The item is ready: timescale, duration and the time observer are set.
  virtual void canStartPlaying(PQVideoView& view) {}
  // Buffered ranges changed while the view should play but the player stands.
  virtual void networkNotBest(PQVideoView& view) {}
  // The item failed to load.
  virtual void dontPlayer(PQVideoView& view) {}
  // Start plus duration of the first buffered range, at every change.
  virtual void bufferTimeLengh(double seconds) {}
  // The play head, every quarter second while playing.
  virtual void currentPlayerTimeLengh(double seconds) {}
  // Played to the end; the state is 0.
  virtual void playEnd(PQVideoView& view) {}
};

class PQVideoView : public UIView, public MediaPlaybackView {
 public:
  // The grid's form: an asset and an audio mix (or none).
  static std::shared_ptr<PQVideoView> initWithFrame2(CGRect frame, AVAssetPtr asset,
                                                     AVAudioMixPtr mix);
  // A file path or "file://" URL; an empty string, or one naming anything but a local file,
  // leaves the view without player, item or layer (every player message then does nothing).
  static std::shared_ptr<PQVideoView> initWithFrame(CGRect frame, const std::string& contentUrl);
  explicit PQVideoView(CGRect frame);
  ~PQVideoView() override;

  // Source set-up and switching.
  void setContentUrl(const std::string& content);
  void switchAss2(AVAssetPtr asset, AVAudioMixPtr mix);
  // A null asset (an edit that rebuilt to nothing) leaves the view quiet and paused.
  void switchAss(AVAssetPtr asset) { switchAss2(std::move(asset), nullptr); }
  void updateAudio(CGRect rect);
  const std::string& videoModel() const { return videoModel_; }
  void setVideoModel(const std::string& model);

  // Playback.
  void play();
  void pause();
  void repeatPlaying();
  void handleTap();
  int isPlaying() const { return playbackState == 1 ? 1 : 0; }
  void checkState();
  // Lands within 0.1 s of the time and shows it in the label at once.
  void seekToTime(float seconds);
  void speed(CMTime time);
  void changeSpeed(float rate) { r = rate; }
  void changeVolumn(float volume);
  void changePart(float start, float end, float rate, float rate2, int mode);
  void setCur(float seconds);
  void tmLabel(float seconds);
  double availableDuration() const;
  void stop();

  // Audio.
  void mute();
  void unmute();
  void unmute2(float gain1, float gain2);

  void setArt(UIImagePtr image);
  void layoutSubviews() override;

  State mediaPlaybackState() const override;

  std::int32_t timeScale() const { return timeScale_; }
  double totalTime() const { return totalTime_; }
  const AVPlayerPtr& player() const { return player_; }
  const AVPlayerLayerPtr& playerLayer() const { return layer_; }
  const AVAssetPtr& myass() const { return myass_; }
  const std::shared_ptr<UIImageView>& imagePlay() const { return imagePlay_; }
  const std::shared_ptr<UILabel>& labelTime() const { return labelTime_; }
  const std::shared_ptr<UIImageView>& artView() const { return ua_; }

  float r = 1;
  float v = 1;
  std::int64_t playbackState = 2;
  std::weak_ptr<PQVideoViewDelegate> delegate;
  UIImagePtr art;

 private:
  friend class PlayerItemWatch;
  void setAssert(AVAssetPtr asset, AVAudioMixPtr mix);
  void commonSetup(bool assetForm);
  void observeItem();
  void forgetItem();
  void statusChanged();
  void loadedRangesChanged();
  void monitoringPlayback();
  void moviePlayDidEnd();
  std::shared_ptr<PQVideoView> self();
  std::shared_ptr<PQVideoViewDelegate> listener() const { return delegate.lock(); }
  void makeArtView(CGRect rect, bool clips);

  std::string videoModel_;
  std::int32_t timeScale_ = 0;
  AVPlayerPtr player_;
  double currentTime_ = 0;
  AVPlayerLayerPtr layer_;
  SpeedPart part_;
  double totalTime_ = 0;
  AVAssetPtr myass_;
  std::shared_ptr<UIImageView> imagePlay_;
  std::shared_ptr<UILabel> labelTime_;
  std::uint64_t observ_ = 0;
  std::shared_ptr<UIImageView> ua_;
  std::uint64_t rateObserver_ = 0;
  PlayerItemWatch itemWatch_;
};
