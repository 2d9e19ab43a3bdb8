// Block animations: changes made inside an animation block are recorded as tracks on their
// views and shown by interpolating, on the main run loop's clock, from what was on screen to
// the new model value. The model takes the new value at once, as on the platform.
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIWindow.h"

namespace {

// The state shared by the tracks that one animateWithDuration call starts. Tracks own their group
// while the group refers to the views weakly, so the two never keep each other alive in a circle.
struct AnimationGroup {
  double start = 0;
  double delay = 0;
  double duration = 0;
  UIViewAnimationOptions options = 0;
  std::function<void(bool)> completion;
  // Tracks started and not stopped early; when stopTrack brings this to zero, the group ends
  // without waiting for its timer.
  int liveTracks = 0;
  bool interrupted = false;
  bool done = false;
  RunLoop::TimerId endTimer = 0;
  std::vector<std::weak_ptr<UIView>> views;
};

// Main thread only, like every view.
std::vector<std::shared_ptr<AnimationGroup>> g_openGroups;
// A counter rather than a flag, so that nested performWithoutAnimation calls stay in force until
// the outermost one returns.
int g_withoutAnimation = 0;
// Gets one entry per started track, so a view may appear more than once; anyAnimationRunning drops
// the stale entries.
std::vector<std::weak_ptr<UIView>> g_animatingViews;

// Solves the x(t) of a cubic Bezier from (0,0) to (1,1) with control points (x1,y1), (x2,y2)
// and returns y at that t.
double cubicBezier(double x1, double y1, double x2, double y2, double x) {
  auto coord = [](double p1, double p2, double t) {
    double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
  };
  // Bisects on t, which works because x(t) rises steadily while x1 and x2 lie in 0..1. For ease
  // in, x = 0.6575 settles at t = 0.5, where y = 3 * 0.5 * 0.25 * 1 + 0.125 = 0.5.
  double lo = 0, hi = 1, t = x;
  for (int i = 0; i < 60; ++i) {
    double value = coord(x1, x2, t);
    if (std::fabs(value - x) < 1e-9) break;
    if (value < x)
      lo = t;
    else
      hi = t;
    t = (lo + hi) / 2;
  }
  return coord(y1, y2, t);
}

// Hands the completion to the main loop, so it runs after the current caller has returned. Taking
// it out of the group first makes it run at most once.
void postCompletion(const std::shared_ptr<AnimationGroup>& group, bool finished) {
  if (!group->completion) return;
  auto completion = std::move(group->completion);
  group->completion = nullptr;
  RunLoop::main().post([completion = std::move(completion), finished] { completion(finished); });
}

}  // namespace

double UIViewAnimationCurveValue(UIViewAnimationOptions options, double progress) {
  // Clamping holds the start value during a delay, when the elapsed time is still negative.
  progress = std::clamp(progress, 0.0, 1.0);
  switch ((options >> 16) & 3) {
    case 1:
      return cubicBezier(0.42, 0, 1, 1, progress);  // ease in
    case 2:
      return cubicBezier(0, 0, 0.58, 1, progress);  // ease out
    case 3:
      return progress;  // linear
    default:
      return cubicBezier(0.42, 0, 0.58, 1, progress);  // ease in-out
  }
}

struct UIView::Track {
  Property property;
  // Six slots fit a transform, the largest property; presentation() reads four for bounds or
  // colour, two for a centre and one for alpha.
  double from[6];
  double to[6];
  int count;
  std::shared_ptr<AnimationGroup> group;

  double progress(double now) const {
    const AnimationGroup& g = *group;
    double elapsed = now - g.start - g.delay;
    // Without a duration the value steps to its target once the delay is over, which also avoids
    // dividing by zero.
    if (g.duration <= 0) return elapsed >= 0 ? 1 : 0;
    return UIViewAnimationCurveValue(g.options, elapsed / g.duration);
  }
  void valueAt(double now, double out[6]) const {
    double p = progress(now);
    for (int i = 0; i < count; ++i) out[i] = from[i] + (to[i] - from[i]) * p;
  }
};

// Internal helper with access to the view's tracks.
class UIViewAnimator {
 public:
  static void finishGroup(const std::shared_ptr<AnimationGroup>& group) {
    if (group->done) return;
    group->done = true;
    // A view with several tracks in this group is listed several times; the later passes find
    // nothing left to erase.
    for (auto& weak : group->views) {
      if (auto view = weak.lock()) {
        view->repaintPresentation();  // the presentation jumps to the model
        auto& tracks = view->tracks_;
        tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                                    [&](const auto& t) { return t->group == group; }),
                     tracks.end());
        view->repaintPresentation();
      }
    }
    // The completion runs directly, as the timer has already brought control back to the loop. It
    // comes after the tracks are gone, so it sees the final values and can start new animations.
    bool finished = !group->interrupted;
    if (group->completion) {
      auto completion = std::move(group->completion);
      group->completion = nullptr;
      completion(finished);
    }
  }
};

UIView::Presentation UIView::presentation() const {
  Presentation p{center_, bounds_, transform_, alpha_, backgroundColor_};
  if (tracks_.empty()) return p;
  // One clock reading for all tracks keeps properties that animate together in step.
  double now = RunLoop::main().now();
  for (const auto& track : tracks_) {
    double v[6];
    track->valueAt(now, v);
    switch (track->property) {
      case Property::Center:
        p.center = {v[0], v[1]};
        break;
      case Property::Bounds:
        p.bounds = CGRectMake(v[0], v[1], v[2], v[3]);
        break;
      case Property::Transform:
        p.transform = {v[0], v[1], v[2], v[3], v[4], v[5]};
        break;
      case Property::Alpha:
        p.alpha = v[0];
        break;
      case Property::BackgroundColor:
        p.backgroundColor = UIColor::colorWithRed(v[0], v[1], v[2], v[3]);
        break;
    }
  }
  return p;
}

void UIView::stopTrack(Property property) {
  auto it = std::find_if(tracks_.begin(), tracks_.end(),
                         [&](const auto& t) { return t->property == property; });
  if (it == tracks_.end()) return;
  // Held here because the erased track may be the last owner of the group.
  std::shared_ptr<AnimationGroup> group = (*it)->group;
  repaintPresentation();
  tracks_.erase(it);
  // Even if the group's other tracks run to their end, its completion now reports false.
  group->interrupted = true;
  if (--group->liveTracks == 0 && !group->done) {
    group->done = true;
    if (group->endTimer) RunLoop::main().cancelTimer(group->endTimer);
    postCompletion(group, false);
  }
}

bool UIView::animate(Property property, const double* from, const double* to, int count) {
  // Here the new value must show at once, so a running track that would cover it is stopped.
  if (g_openGroups.empty() || g_withoutAnimation > 0) {
    stopTrack(property);
    return false;
  }
  std::shared_ptr<AnimationGroup> group = g_openGroups.back();
  auto track = std::make_shared<Track>();
  track->property = property;
  track->count = count;
  track->group = group;
  std::copy(from, from + count, track->from);
  std::copy(to, to + count, track->to);
  // A running animation of the same property hands over from where it is on screen now.
  auto old = std::find_if(tracks_.begin(), tracks_.end(),
                          [&](const auto& t) { return t->property == property; });
  // The old track is sampled before stopTrack erases it. An alpha halfway from 0 to 1 that is sent
  // back to 0 thus starts at 0.5 instead of jumping to 1.
  if (old != tracks_.end()) {
    (*old)->valueAt(RunLoop::main().now(), track->from);
    stopTrack(property);
  }
  tracks_.push_back(track);
  ++group->liveTracks;
  // The view must already be owned by a shared_ptr: finishGroup and the per-frame repaint reach it
  // only through this weak pointer.
  std::weak_ptr<UIView> self = std::static_pointer_cast<UIView>(weak_from_this().lock());
  group->views.push_back(self);
  g_animatingViews.push_back(self);
  contentChanged();
  return true;
}

void UIView::animateWithDuration(double duration, double delay, UIViewAnimationOptions options,
                                 const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
  auto group = std::make_shared<AnimationGroup>();
  group->start = RunLoop::main().now();
  group->delay = std::isfinite(delay) && delay > 0 ? delay : 0;
  group->duration = std::isfinite(duration) && duration > 0 ? duration : 0;
  group->options = options;
  group->completion = std::move(completion);
  // A delay alone still makes a group, whose values step when it ends. With both at zero no group
  // is opened, so inside an outer block the changes join the outer group.
  bool animated = group->duration > 0 || group->delay > 0;
  if (animated) g_openGroups.push_back(group);
  if (animations) animations();
  if (animated) g_openGroups.pop_back();
  if (group->liveTracks == 0) {
    // Nothing animates: the completion still comes, on the next turn of the loop.
    group->done = true;
    postCompletion(group, !group->interrupted);
    return;
  }
  // The timer's reference is weak, leaving the tracks as owners; the lock in the callback then
  // keeps the group alive while finishGroup erases those tracks.
  std::weak_ptr<AnimationGroup> weak = group;
  group->endTimer = RunLoop::main().addTimer(group->delay + group->duration, [weak] {
    if (auto g = weak.lock()) {
      g->endTimer = 0;
      UIViewAnimator::finishGroup(g);
    }
  });
}

void UIView::animateWithDuration(double duration, const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
  animateWithDuration(duration, 0, UIViewAnimationOptionCurveEaseInOut, animations,
                      std::move(completion));
}

void UIView::performWithoutAnimation(const std::function<void()>& changes) {
  ++g_withoutAnimation;
  if (changes) changes();
  --g_withoutAnimation;
}

void UIView::removeAllAnimations() {
  contentChanged();
  while (!tracks_.empty()) stopTrack(tracks_.front()->property);
}

bool UIView::anyAnimationRunning() {
  g_animatingViews.erase(std::remove_if(g_animatingViews.begin(), g_animatingViews.end(),
                                        [](const auto& weak) {
                                          auto view = weak.lock();
                                          return !view || !view->hasAnimations();
                                        }),
                         g_animatingViews.end());
  return !g_animatingViews.empty();
}

void UIView::invalidateAnimatingViews() {
  if (!anyAnimationRunning()) return;
  for (auto& weak : g_animatingViews) {
    if (auto view = weak.lock()) view->repaintPresentation();
  }
}

// Marks both the region painted last time and the current one, so a view moving from x = 0 to x =
// 10 leaves no trail. With no tracks left there is no earlier region to remember.
void UIView::repaintPresentation() {
  CGRect now = paintedRectInWindow();
  if (!CGRectIsNull(lastPresentedRect_)) invalidateWindowRect(lastPresentedRect_);
  invalidateWindowRect(now);
  lastPresentedRect_ = tracks_.empty() ? CGRectNull : now;
}
