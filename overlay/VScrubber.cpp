/*
 * Maps time to scroll offset on a row of equal slots. setupWithAV empties the strip, sizes it from
 * the clip's thumbnail plan and starts a job whose results land through addThumbnail. setPlayTime
 * and curTime convert between time and offset from the same N_, H_ and duration_, so a change to
 * the slot layout has to match the conversion functions too.
 */
#include "overlay/VScrubber.h"

#include <cmath>
#include <cstdio>

#include "overlay/ScrubberMath.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIScreen.h"

namespace {

double screenWidth() { return UIScreen::mainScreen().bounds().size.width; }

float assetSeconds(const AVAssetPtr& asset) {
  if (!asset) return 0;
  const CMTime d = asset->duration();
  if (!d.isNumeric() || d.timescale < 1) return 0;
  const float seconds = static_cast<float>(CMTimeGetSeconds(d));
  return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

}  // namespace

VScrubber::VScrubber() : VScrubber(CGRectZero) {}

VScrubber::VScrubber(CGRect frame) : UIScrollView(frame) {
  setShowsHorizontalScrollIndicator(false);
  setShowsVerticalScrollIndicator(false);
}

VScrubber::~VScrubber() {
  if (job_) job_->stop();
}

void VScrubber::setupWithAV(const AVAssetPtr& asset) {
  myass_ = asset;
  if (job_) job_->stop();
  job_.reset();
  // A delivery of the stopped job may still be queued; raising the number makes its check fail, so
  // it cannot add a view to the new strip.
  ++generation_;
  while (!subviews().empty()) subviews().back()->removeFromSuperview();
  thumbnails_ = 0;
  setContentOffset(CGPointZero);
  const double h = frame().size.height;
  H_ = std::isfinite(h) && h > 0 ? static_cast<int>(h) : 0;
  duration_ = assetSeconds(asset);
  const ThumbnailPlan plan = timelineThumbnailPlan(duration_);
  const double w = screenWidth();
  N_ = static_cast<int>(plan.times.size());
  // The extra screen width lets the last slot's far edge reach the centre: 10 slots of 84 on a 375
  // wide strip give 1215, so the largest offset is 1215 - 375 = 840.
  setContentSize(CGSizeMake(static_cast<double>(N_) * H_ + (N_ > 0 ? w : 0), 0));
  if (N_ == 0 || H_ == 0) return;

  ThumbnailJobRequest request;
  request.asset = asset;
  request.times = plan.times;
  request.step = plan.step;
  request.pixelSize = 2 * H_;
  std::weak_ptr<VScrubber> weak = std::static_pointer_cast<VScrubber>(sharedView());
  request.deliver = [weak](const Obimg& item) {
    if (auto strip = weak.lock()) strip->addThumbnail(item);
  };
  const std::uint64_t generation = generation_;
  job_ = ThumbnailJob::start(std::move(request), [weak, generation] {
    auto strip = weak.lock();
    return strip && strip->generation_ == generation;
  });
}

void VScrubber::addThumbnail(const Obimg& item) {
  const double w = screenWidth();
  // Adding 0.5 rounds to the nearest slot: 2.9999 gives 3, at x = 187.5 + 84 * 3 = 439.5 for H_ =
  // 84 on a 375 wide screen. Arrival order does not matter.
  const int k = static_cast<int>(item.f + 0.5f);
  auto view =
      UIView::make<UIImageView>(CGRectMake(w / 2 + static_cast<double>(H_) * k, 0, H_ + 1, H_));
  view->setContentMode(UIViewContentModeScaleAspectFit);
  if (item.im) view->setImage(item.im);
  // An unreadable frame still shows its slot, bordered and empty.
  view->layer().setBorderWidth(1);
  view->layer().setBorderColor(UIColor::blackColor());
  addSubview(view);
  ++thumbnails_;
}

void VScrubber::setPlayTime(float t) {
  setContentOffset(CGPointMake(stripOffsetForTime(t, N_, H_, duration_), 0), true);
}

void VScrubber::setPlayTimeNodelay(float t) {
  setContentOffset(CGPointMake(stripOffsetForTime(t, N_, H_, duration_), 0), false);
}

float VScrubber::curTime() const {
  if (N_ == 0) return 0;
  return stripTimeAtOffset(contentOffset().x, N_, H_, duration_);
}

void VScrubber::stop() {
  std::printf("------------------------vs stop\n");
  // The views and the offset stay, so curTime still answers afterwards.
  if (job_) job_->stop();
}
