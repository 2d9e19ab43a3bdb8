#pragma once
// A row of segments, each a title or a picture, at most one of them selected. The control's
// frame gives its size: the segments share the width equally (a segment given its own width
// keeps it) and take the full height. The look is the phone's flat one in the tint colour: a
// rounded outline, thin dividers, the selected segment filled with the tint, pictures shown as
// templates (the tint at the picture's coverage; on the filled segment the contrasting colour,
// see selectedContentColor).
//
// A tap selects the segment under the finger when it lets go over it: value-changed, then
// touch-up-inside. A tap on the segment already selected, on a disabled segment, outside
// (beyond UIControl::kTouchSlop) or a touch the window cancels changes nothing and sends no
// value-changed. Selecting in code sends nothing. A disabled control ignores touches and is
// drawn at half opacity.

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/UIImage.h"
#include "platform/ui/UIControl.h"

// The selected index when no segment is selected.
inline constexpr int UISegmentedControlNoSegment = -1;

class UISegmentedControl : public UIControl {
 public:
  static constexpr CGFloat kCornerRadius = 4;
  static constexpr CGFloat kLineWidth = 1;

  explicit UISegmentedControl(CGRect frame = CGRectZero);

  int numberOfSegments() const { return static_cast<int>(segments_.size()); }
  // `index` is clamped to 0 ... numberOfSegments; the selection follows its segment.
  void insertSegmentWithTitle(const std::string& title, int index, bool animated = false);
  void insertSegmentWithImage(UIImagePtr image, int index, bool animated = false);
  void removeSegmentAtIndex(int index, bool animated = false);
  void removeAllSegments();
  // Out-of-range indexes are ignored (getters answer empty).
  void setTitle(const std::string& title, int segment);
  std::string titleForSegmentAtIndex(int segment) const;
  void setImage(UIImagePtr image, int segment);
  UIImagePtr imageForSegmentAtIndex(int segment) const;
  void setEnabled(bool enabled, int segment);
  bool isEnabledForSegmentAtIndex(int segment) const;
  // 0: share the free width with the other automatic segments.
  void setWidth(CGFloat width, int segment);
  CGFloat widthForSegmentAtIndex(int segment) const;

  int selectedSegmentIndex() const { return selected_; }
  // UISegmentedControlNoSegment deselects; any other index outside the segments is ignored.
  void setSelectedSegmentIndex(int index);

  // Where each segment lies in the control's own coordinates, and which one holds a point
  // (UISegmentedControlNoSegment for none).
  CGRect rectForSegmentAtIndex(int segment) const;
  int segmentAtPoint(CGPoint point) const;

  // The colour of the selected segment's title and picture: the control's own background colour
  // when it has an opaque one, else dark grey on a light tint and white on a dark one.
  UIColorPtr selectedContentColor() const;

  using UIControl::setEnabled;
  void drawContent(ViewPainter& painter) override;
  void tintColorDidChange() override { contentChanged(); }
  bool beginTrackingWithTouch(UITouch& touch, UIEvent* event) override;
  bool continueTrackingWithTouch(UITouch& touch, UIEvent* event) override;
  void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;
  void cancelTrackingWithEvent(UIEvent* event) override;

 private:
  struct Segment {
    std::string title;
    UIImagePtr image;
    bool enabled = true;
    CGFloat width = 0;
    // The picture in the last colour it was drawn in, made once.
    UIImagePtr tinted;
    UIColor tintedIn;
  };
  void insert(Segment segment, int index);
  UIImagePtr tintedImage(const Segment& segment, const UIColor& color) const;

  mutable std::vector<Segment> segments_;
  int selected_ = UISegmentedControlNoSegment;
  int pressed_ = UISegmentedControlNoSegment;  // the segment under the finger while tracking
};
