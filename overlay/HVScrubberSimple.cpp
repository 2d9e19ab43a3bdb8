/*
 * Shows the whole clip in a fixed-width bar and lets the user drag the trim's start, its end, the
 * range as a whole or the play marker. setupWithAV clears the old content, builds the views and
 * attaches a pan handler to each draggable one; loadPreview then adds thumbnails from a background
 * job. A drag remembers the value it began with, updates the stored times and calls relayer as the
 * finger moves, and tells the delegate only when it ends or is cancelled. The setters redraw in
 * the same way but do not call the delegate.
 */
#include "overlay/HVScrubberSimple.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "overlay/ScrubberMath.h"

namespace {

float secondsOfAsset(const AVAssetPtr& asset) {
  if (!asset) return 0;
  const CMTime d = asset->duration();
  if (!d.isNumeric() || d.timescale < 1) return 0;
  const auto seconds = static_cast<float>(CMTimeGetSeconds(d));
  return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

int wholeHeight(const UIView& view) {
  const double h = view.frame().size.height;
  return std::isfinite(h) && h > 0 ? static_cast<int>(h) : 0;
}

// The marker is as wide as its picture's shape allows at the bar's height (19 on a 44 bar).
constexpr int kMarkerWidthPerHeight = 120;
constexpr int kMarkerHeightUnit = 275;

}  // namespace

HVScrubberSimple::HVScrubberSimple() : HVScrubberSimple(CGRectZero) {}

HVScrubberSimple::HVScrubberSimple(CGRect frame) : UIView(frame) {}

HVScrubberSimple::~HVScrubberSimple() {
  if (job_) job_->stop();
}

void HVScrubberSimple::setupWithAV(const AVAssetPtr& asset) {
  sccolor_ = scrubberAccentColor();
  ass_ = asset;
  if (job_) job_->stop();
  job_.reset();
  // Outdates the previous job: its check in loadPreview compares this number with the one it
  // started with.
  ++generation_;
  while (!subviews().empty()) subviews().back()->removeFromSuperview();
  views_ = {};
  cv_.reset();
  waveform_.reset();
  ma_.clear();
  thumbnails_ = 0;
  N_ = W_ = 0;
  H_ = wholeHeight(*this);
  const float d = secondsOfAsset(asset);
  // Keeps the length used for mapping above zero for a missing or empty asset, while et_ below
  // takes the real length.
  duration_ = std::max(d, 0.1f);
  st_ = 0;
  et_ = d;
  playt_ = 0;
  // Such a clip gets no views and no gestures, and its list of times stays empty.
  if (d < 1) return;
  const float w = static_cast<float>(frame().size.width);
  const SimpleBarLayout layout = simpleBarLayout(w, static_cast<float>(H_), duration_);
  N_ = layout.count;
  W_ = layout.slotWidth;
  ratio_ = layout.plan.step;

  views_ = makeTrimRegionViews(*this, sccolor_);
  cv_ = UIView::make<UIImageView>(UIImage::imageNamed("scm.png"));
  addSubview(cv_);
  // The recognizers belong to subviews of this bar, so a strong pointer in their handlers would
  // form a cycle and the bar would never be freed.
  std::weak_ptr<HVScrubberSimple> weak = std::static_pointer_cast<HVScrubberSimple>(sharedView());
  auto pan = [&](UIView& view, void (HVScrubberSimple::*handler)(UIPanGestureRecognizer&)) {
    view.setUserInteractionEnabled(true);
    view.addGestureRecognizer(
        std::make_shared<UIPanGestureRecognizer>([weak, handler](UIGestureRecognizer& g) {
          if (auto bar = weak.lock()) ((*bar).*handler)(static_cast<UIPanGestureRecognizer&>(g));
        }));
  };
  // The handle and the region on the same side share a handler, so either can be dragged to move
  // that end; the middle region moves both ends.
  pan(*views_.lv, &HVScrubberSimple::handleLeftPan);
  pan(*views_.rv, &HVScrubberSimple::handleRightPan);
  pan(*cv_, &HVScrubberSimple::handleMidPan);
  pan(*views_.cb, &HVScrubberSimple::handleMidPan2);
  pan(*views_.lb, &HVScrubberSimple::handleLeftPan);
  pan(*views_.rb, &HVScrubberSimple::handleRightPan);
  relayer();
  ma_ = layout.plan.times;
  if (isAudioOnlyAsset(asset)) {
    const double width = tmtopos(duration_) - tmtopos(0);
    waveform_ = makeWaveformView(asset, CGRectMake(tmtopos(0), 0, w - 20, H_), 2 * width, 2 * H_);
    if (waveform_) addSubview(waveform_);
    // The waveform was added last and would otherwise cover the handles and the marker.
    bringAllToFront();
  }
}

void HVScrubberSimple::bringAllToFront() {
  bringTrimRegionsToFront(*this, views_);
  if (cv_) bringSubviewToFront(cv_.get());
}

void HVScrubberSimple::loadPreview(std::function<void()> completion) {
  if (job_) job_->stop();
  ThumbnailJobRequest request;
  // A sound-only clip keeps its times but has no frames: the job runs and adds nothing.
  request.asset = ass_;
  request.times = ma_;
  request.step = 1;  // places are times: the bar maps them itself
  // The floor of 1 keeps the requested size positive when the bar has no height.
  request.pixelSize = 2 * std::max(H_, 1);
  request.stopMessage = "HVScrubberSimple stopped";
  std::weak_ptr<HVScrubberSimple> weak = std::static_pointer_cast<HVScrubberSimple>(sharedView());
  request.deliver = [weak](const Obimg& item) {
    if (auto bar = weak.lock()) bar->addThumbnail(item);
  };
  request.finished = std::move(completion);
  const std::uint64_t generation = generation_;
  // The job's check fails once the bar is gone or has been set up again, so old frames do not end
  // up among those of a new clip.
  job_ = ThumbnailJob::start(std::move(request), [weak, generation] {
    auto bar = weak.lock();
    return bar && bar->generation_ == generation;
  });
}

void HVScrubberSimple::addThumbnail(const Obimg& item) {
  if (!item.im) return;
  // Here f is a time in seconds, because the request's step is 1, and tmtopos places it. The extra
  // point of width overlaps the next thumbnail's border.
  auto view = UIView::make<UIImageView>(CGRectMake(tmtopos(item.f), 0, W_ + 1, H_));
  view->setImage(item.im);
  view->setContentMode(UIViewContentModeScaleAspectFit);
  view->layer().setBorderWidth(1);
  view->layer().setBorderColor(UIColor::blackColor());
  addSubview(view);
  bringAllToFront();
  ++thumbnails_;
}

float HVScrubberSimple::tmtopos(float t) const {
  return simpleBarPosition(t, static_cast<float>(frame().size.width), duration_);
}

float HVScrubberSimple::offtotm(float points) const {
  return simpleBarSecondsForPoints(points, static_cast<float>(frame().size.width), duration_);
}

void HVScrubberSimple::setPlayTime(float t) {
  // A NaN or infinite time would give the marker an unusable frame, so the last good position
  // stays. A finite time is stored as it is, without clamping to the clip.
  if (!std::isfinite(t)) return;
  playt_ = t;
  relayer();
}

void HVScrubberSimple::setTimes(float start, float endtm) {
  // The stored range is what the helper returns, which may differ from what was asked; read it
  // back with the getters.
  const TrimRange range = trimRangeWithTimes(start, endtm, duration_);
  st_ = range.start;
  et_ = range.end;
  relayer();
}

void HVScrubberSimple::setStartTime(float t) {
  st_ = trimRangeWithStart({st_, et_}, t).start;
  relayer();
}

void HVScrubberSimple::setEndTime(float t) {
  et_ = trimRangeWithEnd({st_, et_}, t, duration_).end;
  relayer();
}

void HVScrubberSimple::setMode(int mode) {
  mode_ = mode;
  relayer();
}

void HVScrubberSimple::relayer() {
  const int h = wholeHeight(*this);
  layTrimRegions(views_, {tmtopos(0), tmtopos(st_), tmtopos(et_), tmtopos(duration_)}, h,
                 mode_ != 0, sccolor_);
  // There is no marker before setup or for a clip under a second, yet the setters may still be
  // called then.
  if (!cv_) return;
  const int m = h * kMarkerWidthPerHeight / kMarkerHeightUnit;
  // Centred on the play time: a marker 19 wide starts 9.5 points to its left.
  cv_->setFrame(CGRectMake(tmtopos(playt_) - static_cast<double>(m) / 2, 0, m, h));
}

void HVScrubberSimple::stop() {
  std::printf("------------------------vs2 stop\n");
  if (job_) job_->stop();
}

// The distance is counted from where the drag began, not from the last event, so handlers add it
// to the remembered value; adding it to the current one would count the same movement repeatedly.
float HVScrubberSimple::panSeconds(UIPanGestureRecognizer& pan) {
  const double dx = pan.translationInView(this).x;
  std::printf("%f\n", dx);
  return offtotm(static_cast<float>(dx));
}

void HVScrubberSimple::handleLeftPan(UIPanGestureRecognizer& pan) {
  switch (pan.state()) {
    case UIGestureRecognizerStateBegan:
      // oldt_ is shared by the start, end and marker drags and holds whichever value the current
      // one began with.
      oldt_ = st_;
      break;
    case UIGestureRecognizerStateChanged:
      // Limited to 0 and the current end: from 2 s, a drag of +3 s with the end at 4 s stops at 4,
      // not 5.
      st_ = std::min(std::max(oldt_ + panSeconds(pan), 0.0f), et_);
      relayer();
      break;
    case UIGestureRecognizerStateEnded:
    case UIGestureRecognizerStateCancelled:
      // A cancelled drag is reported like a finished one and keeps the moved value. The second
      // argument tells the delegate what moved: 1 the start, 2 the marker, 3 the end.
      if (auto d = delegate_.lock()) d->ontm(st_, 1);
      break;
    default:
      break;
  }
}

void HVScrubberSimple::handleRightPan(UIPanGestureRecognizer& pan) {
  switch (pan.state()) {
    case UIGestureRecognizerStateBegan:
      oldt_ = et_;
      break;
    case UIGestureRecognizerStateChanged:
      // The start wins as the last limit: from 8 s in a 10 s clip, +5 s stops at 10, and -7 s with
      // the start at 3 s stops at 3.
      et_ = std::max(std::min(oldt_ + panSeconds(pan), duration_), st_);
      relayer();
      break;
    case UIGestureRecognizerStateEnded:
    case UIGestureRecognizerStateCancelled:
      if (auto d = delegate_.lock()) d->ontm(et_, 3);
      break;
    default:
      break;
  }
}

void HVScrubberSimple::handleMidPan(UIPanGestureRecognizer& pan) {
  switch (pan.state()) {
    case UIGestureRecognizerStateBegan:
      oldt_ = playt_;
      break;
    case UIGestureRecognizerStateChanged:
      // The marker may go anywhere in the clip, also outside the trim range.
      playt_ = std::max(std::min(oldt_ + panSeconds(pan), duration_), 0.0f);
      relayer();
      break;
    case UIGestureRecognizerStateEnded:
    case UIGestureRecognizerStateCancelled:
      if (auto d = delegate_.lock()) d->ontm(playt_, 2);
      break;
    default:
      break;
  }
}

void HVScrubberSimple::handleMidPan2(UIPanGestureRecognizer& pan) {
  switch (pan.state()) {
    case UIGestureRecognizerStateBegan:
      // Both ends are remembered, since each step moves the original range by the whole distance
      // dragged so far.
      oldt1_ = st_;
      oldt2_ = et_;
      break;
    case UIGestureRecognizerStateChanged: {
      // Both ends move together and stay in the clip, never crossing.
      const TrimRange moved = trimRangeMovedBy({oldt1_, oldt2_}, panSeconds(pan), duration_);
      st_ = moved.start;
      et_ = moved.end;
      relayer();
      break;
    }
    case UIGestureRecognizerStateEnded:
    case UIGestureRecognizerStateCancelled:
      // Both ends changed, so they are reported in one call instead of two calls of ontm.
      if (auto d = delegate_.lock()) d->ontm2(st_, et_);
      break;
    default:
      break;
  }
}
