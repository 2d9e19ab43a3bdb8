#pragma once
// The system player screen: a player's picture whole and centred on black, a play/pause button
// and a position slider along the bottom, and Done at the top, which dismisses the screen and
// stops the sound. The opener makes the player and, once the presentation completes, plays it.

#include <cstdint>
#include <memory>

#include "platform/media/AVPlayer.h"
#include "platform/ui/AVPlayerLayer.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UIViewController.h"

class AVPlayerViewController : public UIViewController {
 public:
  ~AVPlayerViewController() override;

  const AVPlayerPtr& player() const { return player_; }
  void setPlayer(AVPlayerPtr player);

  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;

  // The controls, as a finger uses them.
  void togglePlayback();
  void done();

  std::shared_ptr<AVPlayerLayer> playerLayer;
  std::shared_ptr<UIButton> playButton, doneButton;
  std::shared_ptr<UISlider> positionSlider;
  std::shared_ptr<UILabel> timeLabel;

 private:
  // Play/pause, the position slider and the time along the bottom.
  void makeControlBar(CGFloat W, CGFloat H);
  void observe();
  void forget();
  void showTime(double seconds);

  AVPlayerPtr player_;
  std::uint64_t timeObserver_ = 0, rateObserver_ = 0;
  // While the thumb is held the play head follows it, not the other way round.
  bool scrubbing_ = false;
  bool resumeAfterScrub_ = false;
};
