#pragma once
// The grid layout: items of one size in rows, left to right and top to bottom, each section
// inside its insets. As many items as fit go in a row; the room left over is shared out
// between them, so rows reach from inset to inset; every row, the last too, uses the same
// spacing.

#include <cstdint>
#include <vector>

#include "platform/graphics/CGGeometry.h"
#include "platform/ui/NSIndexPath.h"
#include "platform/ui/UIEdgeInsets.h"

class UICollectionViewFlowLayout {
 public:
  CGSize itemSize() const { return itemSize_; }
  void setItemSize(CGSize size) { itemSize_ = size; }
  CGFloat minimumInteritemSpacing() const { return interitemSpacing_; }
  void setMinimumInteritemSpacing(CGFloat spacing) { interitemSpacing_ = spacing; }
  CGFloat minimumLineSpacing() const { return lineSpacing_; }
  void setMinimumLineSpacing(CGFloat spacing) { lineSpacing_ = spacing; }
  UIEdgeInsets sectionInset() const { return sectionInset_; }
  void setSectionInset(UIEdgeInsets insets) { sectionInset_ = insets; }

  // Lays out sections of these item counts in a view this wide. Items of zero or negative
  // size, or wider than the room, count as one per row.
  void prepare(CGFloat width, const std::vector<std::int64_t>& itemsPerSection);
  CGSize collectionViewContentSize() const { return contentSize_; }
  CGRect frameForItem(NSIndexPath indexPath) const;
  // The index paths of the items that meet the rectangle, in order.
  std::vector<NSIndexPath> indexPathsForElementsInRect(CGRect rect) const;
  std::int64_t columns() const { return columns_; }

 private:
  struct Section {
    std::int64_t items = 0;
    CGFloat top = 0;  // content y of the first row
  };
  CGSize itemSize_{50, 50};
  CGFloat interitemSpacing_ = 10;
  CGFloat lineSpacing_ = 10;
  UIEdgeInsets sectionInset_{};
  CGFloat width_ = 0;
  std::int64_t columns_ = 1;
  CGFloat columnStep_ = 0;
  CGFloat rowStep_ = 0;
  std::vector<Section> sections_;
  CGSize contentSize_{0, 0};
};
