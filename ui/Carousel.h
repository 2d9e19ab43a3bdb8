#pragma once
// A horizontal carousel of item views in a line: the current item sits in the middle, a finger
// drags the line and lets it settle on the nearest item, a tap on a side item brings it to the
// middle. With wrapping on, the line is endless. The owner supplies the item views through
// its data source and hears of every change of the current item.

#include <map>
#include <memory>

#include "platform/foundation/NSTimer.h"
#include "platform/ui/UIView.h"

class Carousel;

class CarouselDataSource {
 public:
  virtual ~CarouselDataSource() = default;
  virtual int numberOfItemsInCarousel(Carousel& carousel) = 0;
  // The view for item `index`; `reusing` is an earlier item view the carousel no longer shows,
  // or null.
  virtual UIViewPtr viewForItemAtIndex(Carousel& carousel, int index, UIViewPtr reusing) = 0;
  virtual void carouselCurrentItemIndexDidChange(Carousel& carousel) {}
  // Distance between item centres as a multiple of the item width.
  virtual double itemSpacing(Carousel& carousel, double defaultSpacing) { return defaultSpacing; }
  virtual bool wraps(Carousel& carousel) { return true; }
};

class Carousel : public UIView {
 public:
  static constexpr double kDefaultSpacing = 1.0;
  static constexpr double kScrollDuration = 0.4;

  explicit Carousel(CGRect frame);
  ~Carousel() override;

  void setDataSource(std::weak_ptr<CarouselDataSource> source) { source_ = std::move(source); }
  int numberOfItems() const { return count_; }
  // -1 when empty.
  int currentItemIndex() const;
  // Rebuilds every item view from the data source and keeps the current index in range.
  void reloadData();
  // Out-of-range indices wrap (with wrapping) or are clamped; an empty carousel ignores it.
  void scrollToItemAtIndex(int index, bool animated);
  // Drops the item and rebuilds the views; the current index stays, clamped to the new range.
  void removeItemAtIndex(int index, bool animated);
  // The view showing item `index`, or null when that item is not on screen.
  UIViewPtr itemViewAtIndex(int index) const;
  bool isScrolling() const { return static_cast<bool>(scrollTimer_); }

  void layoutSubviews() override;
  void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
  void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

 private:
  std::shared_ptr<CarouselDataSource> source() const { return source_.lock(); }
  int wrapIndex(int index) const;
  double itemWidth() const;
  void setOffset(double offset);
  void placeItems();
  void stopScrolling();
  void settle();

  std::weak_ptr<CarouselDataSource> source_;
  int count_ = 0;
  double offset_ = 0;  // in items; the current item is the nearest whole number
  int lastReported_ = -1;
  std::map<int, UIViewPtr> shown_;
  std::shared_ptr<NSTimer> scrollTimer_;
  bool dragging_ = false;
  bool dragMoved_ = false;
  CGPoint dragStart_;
  CGPoint lastTouch_;
};
