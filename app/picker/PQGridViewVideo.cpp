// The asset grid's video preview: the chosen clip plays above the grid with a position slider
// under it. Kept apart from the photo side of the grid (PQGridViewController.cpp).

#include <cmath>
#include <cstdio>

#include "app/picker/PQGridViewController.h"
#include "app/picker/PQImagePickerController.h"
#include "app/picker/PickerResources.h"
#include "app/picker/PickerRules.h"
#include "app/picker/SpeedComposition.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/PHImageManager.h"

float PQGridViewController::getfps(const AVAsset& asset) const {
  const auto video = asset.tracksWithMediaType(AVMediaTypeVideo);
  return picker_rules::previewFrameRate(video.empty() ? 0 : video.front()->nominalFrameRate(),
                                        !video.empty());
}

// Bumping the token before the request makes answers still on their way stale: pick clip A, then
// B, and A's answer fails isCurrentPreview even if it arrives last.
void PQGridViewController::previewSelectedVideo(const PHAssetPtr& asset) {
  const std::uint64_t token = ++previewToken_;
  std::weak_ptr<PQGridViewController> weak =
      std::static_pointer_cast<PQGridViewController>(shared_from_this());
  PHVideoRequestOptions options;
  options.version = PHVideoRequestOptionsVersionOriginal;
  PHImageManager::defaultManager().requestAVAssetForVideo(
      asset, &options,
      [weak, token, asset](const AVAssetPtr& movie, const AVAudioMixPtr&, const PHImageInfo& info) {
        // The answer may come on another thread, so the checks and the view work move to the main
        // queue. The lock is taken there too, because the grid can close in between.
        DispatchQueue::main().async([weak, token, asset, movie, error = info.error] {
          auto grid = weak.lock();
          if (!grid || !grid->isCurrentPreview(token, *asset)) return;
          if (!movie) {
            // The file is gone or is no movie: its placeholder, as the cell shows it.
            std::fprintf(stderr, "Cannot preview %s: %s\n", asset->localIdentifier().c_str(),
                         error.c_str());
            grid->previewStill(asset);
            return;
          }
          const float fps = grid->getfps(*movie);
          std::printf("frame rate=%f\n", fps);
          AVAssetPtr played = movie;
          const float rate = picker_rules::previewPlaybackRate(fps);
          // A null composition leaves the movie itself in `played`, so a clip that cannot be
          // slowed still previews, at its stored speed.
          if (rate != 1)
            if (auto slowed = makeSpeedComposition(movie, rate)) played = slowed;
          grid->enablePreview(played, nullptr);
        });
      });
}

void PQGridViewController::enablePreview(AVAssetPtr asset, AVAudioMixPtr mix) {
  auto owner = picker_.lock();
  if (!owner || owner->allowsMultipleSelection) return;
  const picker_rules::GridFrames frames = gridFramesNow();
  if (img_) img_->setHidden(true);
  // Later clips reuse the view, its delegate and the slider; only the first one builds them, which
  // is why slider_ can be used below without a null check.
  if (vview_) {
    vview_->switchAss2(std::move(asset), std::move(mix));
  } else {
    vview_ = PQVideoView::initWithFrame2(frames.videoPreview, std::move(asset), std::move(mix));
    view()->addSubview(vview_);
    vview_->delegate = std::static_pointer_cast<PQVideoViewDelegate>(
        std::static_pointer_cast<PQGridViewController>(shared_from_this()));
    slider_ = makeSlider(frames.slider);
    view()->addSubview(slider_);
    // Without a photo preview made earlier, both views start 200 points higher and slide down to
    // their place in half a second while the grid takes its gridWithPreview frame. The animation
    // holds the views and not the controller.
    if (!img_) {
      vview_->setTransform(CGAffineTransformMakeTranslation(0, -200));
      slider_->setTransform(CGAffineTransformMakeTranslation(0, -200));
      auto preview = vview_;
      auto slider = slider_;
      auto grid = collectionView_;
      UIView::animateWithDuration(
          0.5, 0, UIViewAnimationOptionCurveEaseOut,
          [preview, slider, grid, frames] {
            preview->setTransform(CGAffineTransformIdentity);
            slider->setTransform(CGAffineTransformIdentity);
            grid->setFrame(frames.gridWithPreview);
          },
          nullptr);
    }
  }
  disablePos = 0;
  slider_->setValue(0);
  vview_->setHidden(false);
  slider_->setHidden(false);
}

std::shared_ptr<UISlider> PQGridViewController::makeSlider(CGRect frame) {
  auto owner = picker_.lock();
  auto slider = std::make_shared<UISlider>(frame);
  slider->setMaximumTrackTintColor(UIColor::colorWithWhite(122.0 / 255, 1));
  slider->setMinimumTrackTintColor(owner && owner->sliderColor ? owner->sliderColor
                                                               : UIColor::whiteColor());
  slider->setThumbImage(PQHelp::imageNamedRVL("ss2.png"), UIControlStateNormal);
  // The controller owns the slider and the slider owns these targets, so a strong pointer here
  // would keep both alive for good.
  std::weak_ptr<PQGridViewController> weak =
      std::static_pointer_cast<PQGridViewController>(shared_from_this());
  slider->addTarget(
      [weak](UIControl&) {
        if (auto grid = weak.lock()) grid->onsliderdown();
      },
      UIControlEventTouchDown);
  slider->addTarget(
      [weak](UIControl&) {
        if (auto grid = weak.lock()) grid->onslidermove();
      },
      UIControlEventValueChanged);
  // Each way a touch can end leads to onsliderup; missing one would leave the clip muted and
  // disablePos at 1.
  slider->addTarget(
      [weak](UIControl&) {
        if (auto grid = weak.lock()) grid->onsliderup();
      },
      UIControlEventTouchUpInside | UIControlEventTouchUpOutside | UIControlEventTouchCancel);
  return slider;
}

void PQGridViewController::onsliderdown() {
  disablePos = 1;
  if (vview_) vview_->mute();
}

void PQGridViewController::onslidermove() {
  if (vview_ && slider_) vview_->seekToTime(dur * slider_->value());
}

void PQGridViewController::onsliderup() {
  if (vview_ && slider_) vview_->seekToTime(dur * slider_->value());
  disablePos = 0;
  if (vview_) vview_->unmute();
}

// The view is set up paused, and this answer to its ready report is what starts a preview.
void PQGridViewController::canStartPlaying(PQVideoView& view) { view.play(); }

void PQGridViewController::bufferTimeLengh(double seconds) { dur = static_cast<float>(seconds); }

// The slider gets the position as a share of dur: second 2 of 8 gives 0.25, and dragging turns
// 0.25 back into second 2. While under 0.1 seconds is buffered, 1 stands in for the length, which
// avoids a division by zero.
void PQGridViewController::currentPlayerTimeLengh(double seconds) {
  if (disablePos == 0 && slider_) {
    const double length = dur < 0.1 ? 1.0 : dur;
    slider_->setValue(static_cast<float>(seconds / length));
  }
  if (auto owner = picker_.lock()) owner->curVideoTime = static_cast<float>(seconds);
}

// The view is in its ended state, where a tap does nothing; pausing moves it to paused, so the
// play mark shows and a tap plays from the start again.
void PQGridViewController::playEnd(PQVideoView& view) {
  view.pause();
  view.seekToTime(0);
  if (slider_ && disablePos == 0) slider_->setValue(0);
  if (auto owner = picker_.lock()) owner->curVideoTime = 0;
}
