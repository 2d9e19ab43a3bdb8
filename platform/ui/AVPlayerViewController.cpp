/*
 * Builds a full-screen player: the picture layer, a Done button and a control bar with play,
 * slider and time. Touches go to the player as play, pause and seek, and the player answers
 * through two observers, one for time and one for rate, which move the slider and switch the
 * button's title. observe() registers that pair once there is both a player and a view, and
 * forget() removes it before the player changes or the controller goes. The scrubbing_ flag
 * decides whether the finger or the player drives the slider.
 */
#include "platform/ui/AVPlayerViewController.h"

#include <cmath>
#include <cstdio>

#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UIScreen.h"

namespace {

std::string clockText(double seconds) {
  // Fractions are cut off and minutes are not split into hours: 125.9 gives 2:05 and 3725 gives
  // 62:05. Negative, infinite and NaN times give 0:00, which also keeps the cast to int away from
  // NaN and infinity.
  const int s = std::isfinite(seconds) && seconds > 0 ? static_cast<int>(seconds) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
  return text;
}

// Zero stands for an unknown length (no player, no item, or an indefinite duration), so callers
// test for a positive result before dividing by it.
double itemSeconds(const AVPlayerPtr& player) {
  if (!player || !player->currentItem()) return 0;
  const double d = CMTimeGetSeconds(player->currentItem()->duration());
  return std::isfinite(d) && d > 0 ? d : 0;
}

// The home indicator's inset, on a screen whose status area is the taller one.
CGFloat playerHomeInset() { return UINavigationBar::statusAreaHeight() > 20 ? 34 : 0; }

}  // namespace

AVPlayerViewController::~AVPlayerViewController() { forget(); }

void AVPlayerViewController::setPlayer(AVPlayerPtr player) {
  // Must run while player_ is still the old player, because the observer ids belong to that one.
  forget();
  player_ = std::move(player);
  if (playerLayer) playerLayer->setPlayer(player_);
  // Before the view is loaded there are no controls to update; viewDidLoad calls observe() itself.
  if (isViewLoaded()) observe();
}

void AVPlayerViewController::viewDidLoad() {
  const CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  UIViewPtr root = view();
  root->setBackgroundColor(UIColor::blackColor());
  // The controller owns its buttons and they own these closures, so a strong reference here would
  // form a cycle and neither would be freed.
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  auto self = [weakSelf] {
    return std::static_pointer_cast<AVPlayerViewController>(weakSelf.lock());
  };

  // Done sits in a bar's place under the status area, the controls on the home indicator.
  const CGFloat top = UINavigationBar::statusAreaHeight() + UINavigationBar::kBarHeight;
  playerLayer = AVPlayerLayer::playerLayerWithPlayer(player_);
  // The layer ends where the control bar begins; the 60 and the home inset must match the bar's
  // frame in makeControlBar.
  playerLayer->setFrame(CGRectMake(0, top, W, H - top - 60 - playerHomeInset()));
  playerLayer->setVideoGravity(AVLayerVideoGravityResizeAspect);
  root->addSubview(playerLayer);

  doneButton = std::make_shared<UIButton>(CGRectMake(10, top - 40, 60, 36));
  doneButton->setTitle("Done", UIControlStateNormal);
  doneButton->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  doneButton->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->done();
      },
      UIControlEventTouchUpInside);
  root->addSubview(doneButton);

  makeControlBar(W, H);
  observe();
}

void AVPlayerViewController::makeControlBar(CGFloat W, CGFloat H) {
  UIViewPtr root = view();
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  auto self = [weakSelf] {
    return std::static_pointer_cast<AVPlayerViewController>(weakSelf.lock());
  };
  const CGFloat bottom = playerHomeInset();
  auto bar = std::make_shared<UIView>(CGRectMake(0, H - 60 - bottom, W, 60 + bottom));
  bar->setBackgroundColor(UIColor::colorWithWhite(0.12, 1));
  root->addSubview(bar);
  playButton = std::make_shared<UIButton>(CGRectMake(10, 10, 60, 40));
  playButton->setTitle("Play", UIControlStateNormal);
  playButton->setTitle("Pause", UIControlStateSelected);
  playButton->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  playButton->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->togglePlayback();
      },
      UIControlEventTouchUpInside);
  bar->addSubview(playButton);
  positionSlider = std::make_shared<UISlider>(CGRectMake(80, 10, W - 80 - 70, 40));
  positionSlider->addTarget(
      [self](UIControl&) {
        auto s = self();
        if (!s || !s->player_) return;
        s->scrubbing_ = true;
        // Whether the player was running is read before the pause, so that letting go of the thumb
        // can restore it.
        s->resumeAfterScrub_ = s->player_->rate() > 0;
        s->player_->pause();
      },
      UIControlEventTouchDown);
  positionSlider->addTarget(
      [self](UIControl&) {
        // Dragging only changes the label; the seek waits for the release. At 0.25 on a 200 second
        // item the label reads 0:50.
        if (auto s = self()) s->showTime(s->positionSlider->value() * itemSeconds(s->player_));
      },
      UIControlEventValueChanged);
  positionSlider->addTarget(
      [self](UIControl&) {
        auto s = self();
        if (!s || !s->player_) return;
        s->scrubbing_ = false;
        const double t = s->positionSlider->value() * itemSeconds(s->player_);
        s->player_->seekToTime(CMTimeMakeWithSeconds(t, 600));
        if (s->resumeAfterScrub_) s->player_->play();
      },
      UIControlEventTouchUpInside | UIControlEventTouchUpOutside | UIControlEventTouchCancel);
  bar->addSubview(positionSlider);
  timeLabel = std::make_shared<UILabel>(CGRectMake(W - 66, 10, 60, 40));
  timeLabel->setTextColor(UIColor::whiteColor());
  timeLabel->setFont(UIFont::systemFontOfSize(12));
  timeLabel->setText("0:00");
  bar->addSubview(timeLabel);
}

void AVPlayerViewController::observe() {
  // A non-zero id means the pair is already registered, so a repeated call adds nothing.
  if (!player_ || timeObserver_) return;
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  timeObserver_ = player_->addPeriodicTimeObserverForInterval(
      CMTimeMakeWithSeconds(0.1, 600), [weakSelf](CMTime time) {
        auto s = std::static_pointer_cast<AVPlayerViewController>(weakSelf.lock());
        if (!s || s->scrubbing_) return;
        const double t = CMTimeGetSeconds(time), length = itemSeconds(s->player_);
        if (s->positionSlider && length > 0) s->positionSlider->setValue(t / length);
        s->showTime(t);
      });
  rateObserver_ = player_->addObserver("rate", [weakSelf] {
    auto s = std::static_pointer_cast<AVPlayerViewController>(weakSelf.lock());
    if (s && s->playButton && s->player_) s->playButton->setSelected(s->player_->rate() > 0);
  });
}

void AVPlayerViewController::forget() {
  if (!player_) return;
  if (timeObserver_) player_->removeTimeObserver(timeObserver_);
  if (rateObserver_) player_->removeObserver(rateObserver_);
  // Zeroed ids let observe() register again on the next player.
  timeObserver_ = rateObserver_ = 0;
}

void AVPlayerViewController::showTime(double seconds) {
  if (timeLabel) timeLabel->setText(clockText(seconds));
}

void AVPlayerViewController::togglePlayback() {
  if (!player_) return;
  if (player_->rate() > 0) {
    player_->pause();
    return;
  }
  // At the end, play starts again from the beginning.
  const double length = itemSeconds(player_);
  // The play head may stop slightly short of the duration, so the last 0.05 seconds count as the
  // end: on a 10 second item, 9.95 and later restarts.
  if (length > 0 && CMTimeGetSeconds(player_->currentTime()) >= length - 0.05) {
    player_->seekToTime(CMTimeMakeWithSeconds(0, 600));
  }
  player_->play();
}

void AVPlayerViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  if (player_) player_->pause();
}

void AVPlayerViewController::done() {
  if (player_) player_->pause();
  dismissViewController(true);
}
