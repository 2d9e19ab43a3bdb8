/*
 * Keeps the item views lined up around a fractional offset counted in items. Drags and the scroll
 * timer change that offset through setOffset, which calls placeItems; reloadData and layout end
 * there too. placeItems works out which items belong on screen, swaps views in and out of shown_,
 * positions them and reports a changed current item. Until reloadData has read a count from the
 * data source, nothing is placed.
 */
#include "ui/Carousel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/foundation/RunLoop.h"

Carousel::Carousel(CGRect frame) : UIView(frame) { setClipsToBounds(true); }

Carousel::~Carousel() { stopScrolling(); }

int Carousel::wrapIndex(int index) const {
  if (count_ <= 0) return -1;
  auto s = source();
  // In C++ % keeps the sign of the left operand, hence the second step: with 5 items, -1 gives -1,
  // then 4, and stays 4.
  if (s && s->wraps(const_cast<Carousel&>(*this))) return ((index % count_) + count_) % count_;
  return std::clamp(index, 0, count_ - 1);
}

int Carousel::currentItemIndex() const {
  return count_ > 0 ? wrapIndex(static_cast<int>(std::lround(offset_))) : -1;
}

// The widest shown view sets the pitch; with none shown, the carousel's height stands in. The
// floor of 1 keeps the division in touchesMoved finite.
double Carousel::itemWidth() const {
  double width = 0;
  for (auto& [index, view] : shown_) width = std::max<double>(width, view->bounds().size.width);
  if (width <= 0) width = bounds().size.height;
  auto s = source();
  double spacing =
      s ? s->itemSpacing(const_cast<Carousel&>(*this), kDefaultSpacing) : kDefaultSpacing;
  return std::max(1.0, width * spacing);
}

void Carousel::reloadData() {
  stopScrolling();
  // Read before count_ changes, because wrapIndex works with the old count here.
  int keep = currentItemIndex();
  for (auto& [index, view] : shown_) view->removeFromSuperview();
  shown_.clear();
  auto s = source();
  count_ = s ? std::max(0, s->numberOfItemsInCarousel(*this)) : 0;
  if (count_ == 0) {
    offset_ = 0;
    lastReported_ = -1;
    return;
  }
  offset_ = keep < 0 ? 0 : std::min(keep, count_ - 1);
  // With -1 here, placeItems reports the current item after every non-empty reload, even when its
  // index is the same.
  lastReported_ = -1;
  placeItems();
}

void Carousel::placeItems() {
  auto s = source();
  if (!s || count_ == 0) return;
  int centre = static_cast<int>(std::lround(offset_));
  // Enough slots either side to fill the width, but never one item twice.
  double widthGuess = shown_.empty() ? bounds().size.height : itemWidth();
  // A width of 320 and items of 100 give ceil(1.6) + 1 = 3 slots on each side.
  int side = static_cast<int>(std::ceil(bounds().size.width / 2 / std::max(1.0, widthGuess))) + 1;
  std::map<int, double> wanted;  // item index -> slot offset from the centre
  // Working outwards lets each item keep its nearest slot: with 3 wrapping items around 0, item 2
  // lands at -1 and is not placed again at 2.
  for (int slot = 0; slot <= side; ++slot) {
    for (int sign : {1, -1}) {
      if (slot == 0 && sign < 0) continue;
      int position = centre + sign * slot;
      // Without this, wrapIndex would clamp a position past the end to the end item.
      if (!s->wraps(*this) && (position < 0 || position >= count_)) continue;
      int index = wrapIndex(position);
      if (!wanted.count(index)) wanted[index] = position;
    }
  }
  // Departing views are gathered before new ones are requested, so the data source can refill
  // them.
  std::vector<UIViewPtr> reusable;
  for (auto it = shown_.begin(); it != shown_.end();) {
    if (!wanted.count(it->first)) {
      it->second->removeFromSuperview();
      reusable.push_back(it->second);
      it = shown_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [index, position] : wanted) {
    if (!shown_.count(index)) {
      UIViewPtr reuse;
      if (!reusable.empty()) {
        reuse = reusable.back();
        reusable.pop_back();
      }
      UIViewPtr view = s->viewForItemAtIndex(*this, index, reuse);
      if (!view) view = std::make_shared<UIView>(CGRectMake(0, 0, bounds().size.height, 1));
      shown_[index] = view;
      addSubview(view);
    }
  }
  // Measured only now, so that views just added count towards the width.
  double w = itemWidth();
  CGFloat midX = bounds().size.width / 2, midY = bounds().size.height / 2;
  for (auto& [index, position] : wanted) {
    UIViewPtr view = shown_[index];
    CGRect frame = view->frame();
    // At offset 2.25, the item at position 3 sits 0.75 of a pitch right of the middle.
    view->setCenter(CGPointMake(midX + (position - offset_) * w,
                                std::max<CGFloat>(midY, frame.origin.y + frame.size.height / 2)));
  }
  int current = currentItemIndex();
  if (current != lastReported_) {
    // Stored before the callback, so a nested placeItems does not report the same item twice.
    lastReported_ = current;
    s->carouselCurrentItemIndexDidChange(*this);
  }
}

// With wrapping the offset is left unbounded and may go negative or past count_; currentItemIndex
// folds it back.
void Carousel::setOffset(double offset) {
  auto s = source();
  if (!(s && s->wraps(*this)) && count_ > 0) {
    offset = std::clamp(offset, 0.0, static_cast<double>(count_ - 1));
  }
  offset_ = offset;
  placeItems();
}

void Carousel::stopScrolling() {
  if (scrollTimer_) {
    scrollTimer_->invalidate();
    scrollTimer_.reset();
  }
}

void Carousel::scrollToItemAtIndex(int index, bool animated) {
  if (count_ == 0) return;
  stopScrolling();
  auto s = source();
  int target = index;
  if (s && s->wraps(*this)) {
    // Go the short way round.
    int current = static_cast<int>(std::lround(offset_));
    int wrapped = wrapIndex(index);
    // With 10 items, going from 9 to 1 gives -8, which becomes 2, so the line moves on to 11,
    // which wraps to item 1.
    int delta = wrapped - wrapIndex(current);
    if (delta > count_ / 2) delta -= count_;
    if (delta < -count_ / 2) delta += count_;
    target = current + delta;
  } else {
    target = std::clamp(index, 0, count_ - 1);
  }
  if (!animated) {
    setOffset(target);
    return;
  }
  double from = offset_, start = RunLoop::main().now();
  // A weak pointer keeps the repeating timer from holding the carousel alive.
  std::weak_ptr<UIView> weakSelf = sharedView();
  scrollTimer_ = NSTimer::scheduledTimerWithTimeInterval(
      1.0 / 60, true, [weakSelf, from, target, start](NSTimer& timer) {
        auto self = std::static_pointer_cast<Carousel>(weakSelf.lock());
        if (!self) {
          timer.invalidate();
          return;
        }
        // Progress follows the clock, not the tick count, so late ticks do not lengthen the
        // scroll. The easing starts and ends slowly: t = 0.25 gives about 0.16.
        double t = std::min(1.0, (RunLoop::main().now() - start) / kScrollDuration);
        double eased = t * t * (3 - 2 * t);
        self->setOffset(from + (target - from) * eased);
        if (t >= 1) {
          timer.invalidate();
          self->scrollTimer_.reset();
        }
      });
}

void Carousel::removeItemAtIndex(int index, bool animated) {
  if (index < 0 || index >= count_) return;
  int current = currentItemIndex();
  // Keeps the same item in the middle: with 3 current, removing 1 makes it 2. The data source must
  // already have dropped the item, since reloadData asks it for the new count.
  if (index < current) --current;
  offset_ = std::max(0, current);
  reloadData();
}

UIViewPtr Carousel::itemViewAtIndex(int index) const {
  auto it = shown_.find(index);
  return it == shown_.end() ? nullptr : it->second;
}

void Carousel::layoutSubviews() { placeItems(); }

void Carousel::settle() { scrollToItemAtIndex(static_cast<int>(std::lround(offset_)), true); }

void Carousel::touchesBegan(const UITouchSet& touches, UIEvent* event) {
  if (touches.empty()) return;
  stopScrolling();
  dragging_ = true;
  dragMoved_ = false;
  dragStart_ = lastTouch_ = (*touches.begin())->locationInView(this);
}

void Carousel::touchesMoved(const UITouchSet& touches, UIEvent* event) {
  if (!dragging_ || touches.empty() || count_ == 0) return;
  CGPoint p = (*touches.begin())->locationInView(this);
  // Up to 10 points of travel still count as a tap. lastTouch_ follows the finger meanwhile, so
  // the line does not jump once the drag starts.
  if (std::fabs(p.x - dragStart_.x) > 10) dragMoved_ = true;
  if (dragMoved_) setOffset(offset_ - (p.x - lastTouch_.x) / itemWidth());
  lastTouch_ = p;
}

void Carousel::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  if (!dragging_) return;
  dragging_ = false;
  if (count_ == 0) return;
  if (dragMoved_) {
    settle();
    return;
  }
  // A tap on a side item brings it to the middle.
  CGPoint p = touches.empty() ? lastTouch_ : (*touches.begin())->locationInView(this);
  for (auto& [index, view] : shown_) {
    if (CGRectContainsPoint(view->frame(), p)) {
      if (index != currentItemIndex()) scrollToItemAtIndex(index, true);
      return;
    }
  }
}

void Carousel::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
  if (!dragging_) return;
  dragging_ = false;
  // Settles even without movement, since touchesBegan may have stopped a scroll between two items.
  settle();
}
