#pragma once
// The overlay editor's player view: the crop and trim screens play a plain asset in it (and
// switch it when the speed or trim changes), the editor and the crop preview a composed item
// (composition, audio mix and video composition played through its compositor). A tap toggles
// play and pause (nothing once played to the end); with `showcontrol` the play icon shows while
// paused and a minutes:seconds label the position. It pauses when the application goes to the
// background, mutes or gives its audio tracks separate gains, shows a picture for sound-only
// sources, and can pull every decoded frame into its delegate through a display link.
//
// Playback state: 0 at the end (or not yet played), 1 playing, 2 paused. Every report reaches
// the delegate on the main thread, and none after `stop` or after a switch to another source.

#include <cstdint>
#include <memory>
#include <string>

#include "app/picker/PlayerItemWatch.h"
#include "app/picker/PlayerViewRules.h"
#include "overlay/engine/VideoItem.h"
#include "platform/foundation/NSTimer.h"
#include "platform/graphics/UIImage.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVAudioMix.h"
#include "platform/media/AVPlayer.h"
#include "platform/media/AVPlayerItemVideoOutput.h"
#include "platform/media/AVVideoComposition.h"
#include "platform/ui/AVPlayerLayer.h"
#include "platform/ui/CADisplayLink.h"
#include "platform/ui/MediaPlaybackView.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

class RVLPlayerView;

// Every method is optional: the default does nothing.
class RVLPlayerViewDelegate {
 public:
  virtual ~RVLPlayerViewDelegate() = default;
  // Ready: duration and timescale stored, paused, the time observer running.
  virtual void canStartPlaying(RVLPlayerView& view) {}
  // Buffered ranges changed while the view should play but the player stands.
  virtual void networkNotBest(RVLPlayerView& view) {}
  // The source failed to load.
  virtual void dontPlayer(RVLPlayerView& view) {}
  // Start plus duration of the first buffered range, at every change.
  virtual void bufferTimeLengh(double seconds) {}
  // The play head, every twentieth of a second while playing.
  virtual void currentPlayerTimeLengh(double seconds) {}
  // Played to the end; the state is 0.
  virtual void playEnd(RVLPlayerView& view) {}
  // After every play, pause, repeat and readiness.
  virtual void checkState(RVLPlayerView& view) {}
  // A new decoded frame ('420v') and its item time, once frame pulling is on. The view lets
  // go of the buffer after the call; a delegate that keeps it keeps the reference.
  virtual void displayCallback(const CVPixelBufferRef& buffer, float seconds) {}
};

class RVLPlayerView : public UIView,
                      public MediaPlaybackView,
                      public AVPlayerItemOutputPullDelegate {
 public:
  // A file path or "file://" URL; an empty string, or one naming anything but a local file,
  // leaves the view without player, item or layer (every player message then does nothing).
  static std::shared_ptr<RVLPlayerView> initWithFrame(CGRect frame, const std::string& contentUrl);
  // The crop and trim screens' form.
  static std::shared_ptr<RVLPlayerView> initWithFrame2(CGRect frame, AVAssetPtr contentUrl);
  // A composed source: the composition, its audio mix and video composition. The editor's
  // item form uses this with the item's parts.
  static std::shared_ptr<RVLPlayerView> initWithComposed(CGRect frame, AVAssetPtr composition,
                                                         AVAudioMixPtr audioMix,
                                                         AVVideoCompositionPtr videoComposition);
  // The editor's and the crop preview's form: the item's composition, audio mix and video
  // composition (its frames through the engine's compositor). A null item plays nothing.
  static std::shared_ptr<RVLPlayerView> initWithFrame3(CGRect frame,
                                                       const VideoItemPtr& contentUrl);
  explicit RVLPlayerView(CGRect frame);
  ~RVLPlayerView() override;

  // Source switching: pauses and waits for the new item's readiness. A null asset (an edit
  // that rebuilt to nothing) leaves the view quiet and paused.
  void switchAss(AVAssetPtr asset);
  void switchComposed(AVAssetPtr composition, AVAudioMixPtr audioMix,
                      AVVideoCompositionPtr videoComposition);
  void switchAss3(const VideoItemPtr& item);
  void regBack();
  const std::string& videoModel() const { return videoModel_; }
  void setVideoModel(const std::string& model);

  // Playback.
  void play();
  void pause();
  void repeatPlaying();
  void handleTap();
  int isPlaying() const { return playbackState == 1 ? 1 : 0; }
  // Lands within 0.1 s of the time.
  void seekToTime(float seconds);
  void speed(CMTime time);
  void changeSpeed(float rate) { r = rate; }
  void changeVolumn(float volume) { v = volume; }
  void checkState();
  void setCur(float seconds);
  void tmLabel(float seconds);
  double availableDuration() const;
  float nowplaytime() const;
  void stop();

  // Audio. `unmute` does nothing in this view: a switch keeps the gains the screen set.
  void mute();
  void unmute() {}
  void unmute2(float gain1, float gain2);

  // Views.
  void setArt(UIImagePtr image);
  void anim();
  void stopAnim();
  void layoutSubviews() override;

  // Frame pulling.
  void enableDisplayLink();
  void displayLinkCallback(CADisplayLink& link);
  void outputMediaDataWillChange(AVPlayerItemVideoOutput& sender) override;
  DispatchQueue* getqueue() const { return outputQueue_; }

  State mediaPlaybackState() const override;

  std::int32_t timeScale() const { return timeScale_; }
  double totalTime() const { return totalTime_; }
  const AVPlayerPtr& player() const { return player_; }
  const AVPlayerLayerPtr& playerLayer() const { return layer_; }
  const AVAssetPtr& myass() const { return myass_; }
  const std::shared_ptr<UIImageView>& imagePlay() const { return imagePlay_; }
  const std::shared_ptr<UILabel>& labelTime() const { return labelTime_; }
  const std::shared_ptr<UIImageView>& artView() const { return ua_; }
  const UIViewPtr& topview() const { return topview_; }
  const std::shared_ptr<CADisplayLink>& displayLink() const { return displayLink_; }

  std::int32_t showcontrol = 0;
  float r = 1;
  float v = 1;
  std::int64_t playbackState = 2;
  std::weak_ptr<RVLPlayerViewDelegate> delegate;
  UIImagePtr art;

 private:
  friend class PlayerItemWatch;
  void setSource(AVAssetPtr asset, AVAudioMixPtr mix, AVVideoCompositionPtr composition);
  void replaceItem(AVAssetPtr asset, AVAudioMixPtr mix, AVVideoCompositionPtr composition);
  void commonSetup(bool clipArt);
  void observeItem();
  void forgetItem();
  void statusChanged();
  void loadedRangesChanged();
  void monitoringPlayback();
  void moviePlayDidEnd();
  std::shared_ptr<RVLPlayerView> self();
  std::shared_ptr<RVLPlayerViewDelegate> listener() const { return delegate.lock(); }

  AVPlayerPtr player_;
  double currentTime_ = 0;
  AVPlayerLayerPtr layer_;
  std::int32_t timeScale_ = 0;
  double totalTime_ = 0;
  std::string videoModel_;
  AVAssetPtr myass_;
  std::shared_ptr<UIImageView> imagePlay_;
  std::shared_ptr<UILabel> labelTime_;
  std::uint64_t observ_ = 0;
  std::shared_ptr<UIImageView> ua_;
  UIViewPtr topview_;
  AVPlayerItemVideoOutputPtr videoOutput_;
  std::shared_ptr<CADisplayLink> displayLink_;
  DispatchQueue* outputQueue_ = nullptr;
  std::uint64_t rateObserver_ = 0;
  PlayerItemWatch itemWatch_;
  // The art view's spin: its angle when last stopped, and since when it turns again.
  std::shared_ptr<NSTimer> spin_;
  double spinAngle_ = 0;
  double spinSince_ = 0;
};
