/*
 * Reduces the grid to a column count, two steps and the top of each section, all worked out in
 * prepare; frames are then computed on demand and none are stored. A changed size, spacing or
 * inset therefore needs another prepare before the queries agree with it.
 */
#include "platform/ui/UICollectionViewFlowLayout.h"

#include <algorithm>
#include <cmath>

void UICollectionViewFlowLayout::prepare(CGFloat width, const std::vector<std::int64_t>& counts) {
  width_ = width;
  const CGFloat room = width - sectionInset_.left - sectionInset_.right;
  const CGFloat w = itemSize_.width, h = std::max<CGFloat>(0, itemSize_.height);
  const CGFloat spacing = std::max<CGFloat>(0, interitemSpacing_);
  columns_ = 1;
  // A row of n items has n - 1 gaps, so one spacing is added to the room before dividing. With
  // room 320, width 50 and spacing 10, floor(330 / 60) gives 5 columns.
  if (w > 0 && std::isfinite(w) && room >= w)
    columns_ = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::floor((room + spacing) / (w + spacing))));
  // The leftover room widens the gaps: 50 + (320 - 250) / 4 = 67.5, so the fifth item starts at
  // 270 and ends at 320.
  columnStep_ = columns_ > 1 ? w + (room - static_cast<CGFloat>(columns_) * w) /
                                       static_cast<CGFloat>(columns_ - 1)
                             : 0;
  rowStep_ = h + std::max<CGFloat>(0, lineSpacing_);
  sections_.clear();
  CGFloat y = 0;
  for (std::int64_t count : counts) {
    Section s;
    s.items = std::max<std::int64_t>(0, count);
    y += sectionInset_.top;
    s.top = y;
    // Rounds up, so 7 items in 5 columns take 2 rows. The last row has no line spacing after it:
    // with height 50 and spacing 10 that is 2 * 60 - 10 = 110. An empty section still takes up its
    // insets.
    const std::int64_t rows = (s.items + columns_ - 1) / columns_;
    if (rows > 0) y += static_cast<CGFloat>(rows) * rowStep_ - std::max<CGFloat>(0, lineSpacing_);
    y += sectionInset_.bottom;
    sections_.push_back(s);
  }
  contentSize_ = CGSizeMake(width, y);
}

CGRect UICollectionViewFlowLayout::frameForItem(NSIndexPath path) const {
  if (path.section < 0 || path.section >= static_cast<std::int64_t>(sections_.size()))
    return CGRectZero;
  const Section& s = sections_[static_cast<std::size_t>(path.section)];
  if (path.row < 0 || path.row >= s.items) return CGRectZero;
  const std::int64_t row = path.row / columns_, column = path.row % columns_;
  return CGRectMake(sectionInset_.left + static_cast<CGFloat>(column) * columnStep_,
                    s.top + static_cast<CGFloat>(row) * rowStep_, itemSize_.width,
                    itemSize_.height);
}

std::vector<NSIndexPath> UICollectionViewFlowLayout::indexPathsForElementsInRect(
    CGRect rect) const {
  std::vector<NSIndexPath> paths;
  const CGFloat top = rect.origin.y, bottom = rect.origin.y + rect.size.height;
  // Also keeps the divisions below from dividing by zero.
  if (rowStep_ <= 0) return paths;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const Section& s = sections_[i];
    if (s.items == 0) continue;
    const std::int64_t rows = (s.items + columns_ - 1) / columns_;
    // Only rows the rectangle can reach are visited. Row numbers include the gap below a row, so
    // with a step of 60 and height 50 a top of 55 still starts at row 0, and the frame test then
    // drops its items.
    const auto first =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor((top - s.top) / rowStep_)));
    const auto last = std::min<std::int64_t>(
        rows - 1, static_cast<std::int64_t>(std::floor((bottom - s.top) / rowStep_)));
    for (std::int64_t row = first; row <= last; ++row) {
      for (std::int64_t column = 0; column < columns_; ++column) {
        const NSIndexPath path{static_cast<std::int64_t>(i), row * columns_ + column};
        if (path.row >= s.items) break;
        const CGRect frame = frameForItem(path);
        if (frame.origin.y < bottom && frame.origin.y + frame.size.height > top &&
            frame.origin.x < rect.origin.x + rect.size.width &&
            frame.origin.x + frame.size.width > rect.origin.x)
          paths.push_back(path);
      }
    }
  }
  return paths;
}
