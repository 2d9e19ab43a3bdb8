/*
 * Lays a clip out as a row of square slots with half a screen of space at either end, so that
 * scrolling brings any moment under the centre. setupWithAV resets everything and fixes the slot
 * count, slot size and duration that all later time and position conversions share; loadPreview
 * comes after it and fills the slots from a background job. Changes to the range or mode go
 * through relayer, which redraws the handles and shading from the stored values.
 */
#include "overlay/HVScrubber.h"

#include <cmath>
#include <cstdio>

#include "overlay/ScrubberMath.h"
#include "platform/ui/UIScreen.h"

namespace {

double mainScreenWidth() { return UIScreen::mainScreen().bounds().size.width; }

// The asset's length in seconds; 0 without one or with a timescale below 1.
float durationOfAsset(const AVAssetPtr& asset) {
  if (!asset) return 0;
  const CMTime d = asset->duration();
  if (!d.isNumeric() || d.timescale < 1) return 0;
  const auto seconds = static_cast<float>(CMTimeGetSeconds(d));
  return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

int truncatedHeight(const UIView& view) {
  const double h = view.frame().size.height;
  return std::isfinite(h) && h > 0 ? static_cast<int>(h) : 0;
}

}  // namespace

HVScrubber::HVScrubber() : HVScrubber(CGRectZero) {}

HVScrubber::HVScrubber(CGRect frame) : UIScrollView(frame) {
  setShowsHorizontalScrollIndicator(false);
  setShowsVerticalScrollIndicator(false);
}

HVScrubber::~HVScrubber() {
  // The job holds the strip only weakly, so it has to be told to end when the strip goes.
  if (job_) job_->stop();
  std::printf("-- vs1 dealloc");
}

void HVScrubber::setupWithAV(const AVAssetPtr& asset) {
  sccolor_ = scrubberAccentColor();
  av_ = asset;
  if (job_) job_->stop();
  job_.reset();
  // Marks the earlier job as outdated, so its check in loadPreview turns false even though the
  // strip itself is still alive.
  ++generation_;
  while (!subviews().empty()) subviews().back()->removeFromSuperview();
  views_ = {};
  waveform_.reset();
  ma_.clear();
  thumbnails_ = 0;
  setContentOffset(CGPointZero);
  // Whole points, since H_ is both the side of a slot and the factor in every position; it is read
  // once here, so a later change of height needs a new setup.
  H_ = truncatedHeight(*this);
  duration_ = durationOfAsset(asset);
  st_ = 0;
  et_ = duration_;
  const ThumbnailPlan plan = trimStripThumbnailPlan(duration_);
  N_ = static_cast<int>(plan.times.size());
  if (N_ == 0) {
    setContentSize(CGSizeMake(mainScreenWidth(), 0));
    return;
  }
  ratio_ = plan.step;
  // Must be set before relayer, as tmtopos adds it to every position.
  nW_ = static_cast<float>(mainScreenWidth() / 2);
  views_ = makeTrimRegionViews(*this, sccolor_);
  relayer();
  // The extra screen width is half a screen before the first slot and half after the last, letting
  // both time 0 and the end reach the centre.
  setContentSize(CGSizeMake(static_cast<double>(N_) * H_ + mainScreenWidth(), 0));
  if (isAudioOnlyAsset(asset)) {
    const double width = tmtopos(duration_) - tmtopos(0);
    waveform_ = makeWaveformView(asset, CGRectMake(tmtopos(0), 0, width, H_), 2 * width, 2 * H_);
    if (waveform_) addSubview(waveform_);
    bringTrimRegionsToFront(*this, views_);
    return;
  }
  // Filled only for clips with a picture; left empty, it makes loadPreview return at once.
  ma_ = plan.times;
}

void HVScrubber::loadPreview() {
  if (ma_.empty() || H_ == 0) return;
  if (job_) job_->stop();
  ThumbnailJobRequest request;
  request.asset = av_;
  request.times = ma_;
  request.step = ratio_;
  request.pixelSize = 2 * H_;
  request.stopMessage = "HVScrubber stopped";
  // Weak, so that a running job does not keep a closed strip alive.
  std::weak_ptr<HVScrubber> weak = std::static_pointer_cast<HVScrubber>(sharedView());
  request.deliver = [weak](const Obimg& item) {
    if (auto strip = weak.lock()) strip->addThumbnail(item);
  };
  const std::uint64_t generation = generation_;
  job_ = ThumbnailJob::start(std::move(request), [weak, generation] {
    auto strip = weak.lock();
    return strip && strip->generation_ == generation;
  });
}

void HVScrubber::addThumbnail(const Obimg& item) {
  if (!item.im) return;  // an unreadable frame leaves its slot empty
  // With ratio_ as the request's step, f counts slots and not seconds. The view is a point wider
  // than its slot, so neighbours overlap at the border.
  const auto k = static_cast<int>(std::lround(item.f));
  auto view =
      UIView::make<UIImageView>(CGRectMake(nW_ + static_cast<double>(k) * H_, 0, H_ + 1, H_));
  view->setImage(item.im);
  view->setContentMode(UIViewContentModeScaleAspectFit);
  view->layer().setBorderWidth(1);
  view->layer().setBorderColor(UIColor::blackColor());
  addSubview(view);
  // The new thumbnail was added on top and would hide the handles and shading.
  bringTrimRegionsToFront(*this, views_);
  ++thumbnails_;
}

float HVScrubber::tmtopos(float t) const {
  // The 1 avoids a division by zero before setup. With 10 slots of 60 points, 20 s and nW_ = 200,
  // t = 5 lands at 600 * 5 / 20 + 200 = 350.
  const double d = duration_ > 0 ? duration_ : 1;
  return static_cast<float>(static_cast<double>(N_) * H_ * t / d + nW_);
}

void HVScrubber::setPlayTime(float t) {
  setContentOffset(CGPointMake(stripOffsetForTime(t, N_, H_, duration_), 0), true);
}

float HVScrubber::curTime() const {
  return stripTimeAtOffset(contentOffset().x, N_, H_, duration_);
}

void HVScrubber::setTimes(float start, float endtm) {
  const TrimRange range = trimRangeWithTimes(start, endtm, duration_);
  st_ = range.start;
  et_ = range.end;
  relayer();
}

void HVScrubber::setStartTime(float t) {
  st_ = trimRangeWithStart({st_, et_}, t).start;
  relayer();
}

void HVScrubber::setEndTime(float t) {
  et_ = trimRangeWithEnd({st_, et_}, t, duration_).end;
  relayer();
}

void HVScrubber::setMode(int mode) {
  mode_ = mode;
  relayer();
}

void HVScrubber::relayer() {
  layTrimRegions(views_, {tmtopos(0), tmtopos(st_), tmtopos(et_), tmtopos(duration_)},
                 truncatedHeight(*this), mode_ != 0, sccolor_);
}

void HVScrubber::stop() {
  std::printf("------------------------vs1 stop\n");
  if (job_) job_->stop();
}
