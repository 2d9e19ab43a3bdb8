/*
 * Runs on two stages: reloadData, a new layout or a new data source only marks work as due, and
 * layoutSubviews later does it. That pass refreshes the counts and the layout when needed,
 * recycles cells whose items left the bounds, then asks the data source for the missing ones,
 * which usually draws on the pools just filled. The selection is kept by index path in selected_,
 * apart from the cells, so it outlives their reuse. Touches highlight an item first and reach
 * userSelect only when the finger lifts over that same item.
 */
#include "platform/ui/UICollectionView.h"

#include <algorithm>

UICollectionView::UICollectionView(CGRect frame, std::shared_ptr<UICollectionViewFlowLayout> layout)
    : UIScrollView(frame),
      layout_(layout ? std::move(layout) : std::make_shared<UICollectionViewFlowLayout>()) {
  setBackgroundColor(UIColor::blackColor());
}

void UICollectionView::setCollectionViewLayout(std::shared_ptr<UICollectionViewFlowLayout> layout,
                                               bool) {
  if (!layout) return;
  layout_ = std::move(layout);
  // No ordinary width equals -1, so the next pass prepares the new layout; the stored counts are
  // used again unless a reload is also due.
  preparedWidth_ = -1;
  setNeedsLayout();
}

void UICollectionView::setDataSource(std::weak_ptr<UICollectionViewDataSource> dataSource) {
  dataSource_ = std::move(dataSource);
  reloadData();
}

void UICollectionView::setDelegate(std::weak_ptr<UICollectionViewDelegate> delegate) {
  collectionDelegate_ = delegate;
  // The same object also becomes the scroll view's delegate. Only a weak reference is kept here,
  // so the caller must keep the delegate alive.
  UIScrollView::setDelegate(std::weak_ptr<UIScrollViewDelegate>(delegate.lock()));
}

void UICollectionView::registerClass(CellFactory factory, const std::string& identifier) {
  factories_[identifier] = std::move(factory);
}

std::shared_ptr<UICollectionViewCell> UICollectionView::dequeueReusableCellWithReuseIdentifier(
    const std::string& identifier, NSIndexPath path) {
  // The most recently recycled cell goes first. It still has its old frame, which layoutSubviews
  // replaces after the data source returns it.
  auto& pool = reusable_[identifier];
  if (!pool.empty()) {
    auto cell = pool.back();
    pool.pop_back();
    return cell;
  }
  auto factory = factories_.find(identifier);
  if (factory == factories_.end() || !factory->second) return nullptr;
  auto cell = factory->second(layout_->frameForItem(path));
  // recycle files the cell under this identifier, so it has to be set before the cell is handed
  // out.
  if (cell) cell->reuseIdentifier_ = identifier;
  return cell;
}

// Cells go back to their pools at once, but counts_ keeps its old numbers until the next layout
// pass. Clearing the highlight flag also means a touch still down will select nothing when it
// ends.
void UICollectionView::reloadData() {
  for (auto& [path, cell] : visible_) recycle(cell);
  visible_.clear();
  selected_.clear();
  hasHighlight_ = false;
  needsReload_ = true;
  setNeedsLayout();
}

void UICollectionView::prepareLayout() {
  // Counts are asked for only after a reload; a change of width alone lays out the known ones
  // again. Without a data source there are no sections, and negative answers count as zero.
  if (needsReload_) {
    counts_.clear();
    if (auto source = dataSource()) {
      const std::int64_t sections =
          std::max<std::int64_t>(0, source->numberOfSectionsInCollectionView(*this));
      for (std::int64_t s = 0; s < sections; ++s)
        counts_.push_back(std::max<std::int64_t>(0, source->numberOfItemsInSection(*this, s)));
    }
  }
  needsReload_ = false;
  preparedWidth_ = bounds().size.width;
  layout_->prepare(preparedWidth_, counts_);
  setContentSize(layout_->collectionViewContentSize());
}

std::int64_t UICollectionView::numberOfSections() const {
  return static_cast<std::int64_t>(counts_.size());
}

std::int64_t UICollectionView::numberOfItemsInSection(std::int64_t section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  return counts_[static_cast<std::size_t>(section)];
}

std::shared_ptr<UICollectionViewCell> UICollectionView::cellForItemAtIndexPath(
    NSIndexPath path) const {
  auto found = visible_.find(path);
  return found == visible_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<UICollectionViewCell>> UICollectionView::visibleCells() const {
  std::vector<std::shared_ptr<UICollectionViewCell>> cells;
  for (const auto& [path, cell] : visible_) cells.push_back(cell);
  return cells;
}

std::vector<NSIndexPath> UICollectionView::indexPathsForVisibleItems() const {
  std::vector<NSIndexPath> paths;
  for (const auto& [path, cell] : visible_) paths.push_back(path);
  return paths;
}

bool UICollectionView::indexPathForCell(const UICollectionViewCell& cell, NSIndexPath& out) const {
  for (const auto& [path, shown] : visible_)
    if (shown.get() == &cell) {
      out = path;
      return true;
    }
  return false;
}

// The point is in content coordinates, like the item frames. The one-point square only narrows the
// candidates: from y 49.5 it also meets an item starting at 50, which the exact test then rejects.
// A point in a gap gives false and leaves `out` untouched.
bool UICollectionView::indexPathForItemAtPoint(CGPoint point, NSIndexPath& out) const {
  for (const NSIndexPath& path :
       layout_->indexPathsForElementsInRect(CGRectMake(point.x, point.y, 1, 1))) {
    if (CGRectContainsPoint(layout_->frameForItem(path), point)) {
      out = path;
      return true;
    }
  }
  return false;
}

// Both states are cleared before prepareForReuse, so an override sees a plain cell. selected_ is
// not changed, which lets the item show as selected again when it scrolls back.
void UICollectionView::recycle(std::shared_ptr<UICollectionViewCell> cell) {
  cell->removeFromSuperview();
  cell->setHighlighted(false);
  cell->setSelected(false);
  cell->prepareForReuse();
  reusable_[cell->reuseIdentifier()].push_back(std::move(cell));
}

void UICollectionView::layoutSubviews() {
  if (needsReload_ || preparedWidth_ != bounds().size.width) prepareLayout();
  const std::vector<NSIndexPath> wanted = layout_->indexPathsForElementsInRect(bounds());
  const std::set<NSIndexPath> wantedSet(wanted.begin(), wanted.end());
  // Leaving cells are recycled before new ones are requested, so one pass can move a cell from one
  // edge to the other.
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (wantedSet.count(it->first)) {
      ++it;
      continue;
    }
    recycle(it->second);
    it = visible_.erase(it);
  }
  auto source = dataSource();
  for (const NSIndexPath& path : wanted) {
    auto cell = cellForItemAtIndexPath(path);
    if (!cell) {
      if (!source) break;
      cell = source->cellForItemAtIndexPath(*this, path);
      if (!cell) continue;
      // The cell enters visible_ only now, so a selection made while the data source was building
      // it changed selected_ alone.
      visible_[path] = cell;
      addSubview(cell);
      // The data source may have selected the item itself; the cell shows what is so.
      if (cell->isSelected() != (selected_.count(path) > 0))
        cell->setSelected(selected_.count(path) > 0);
    }
    cell->setFrame(layout_->frameForItem(path));
  }
}

// Paths outside counts_ are ignored, which includes every path before the first layout pass. An
// item without a cell is just recorded.
void UICollectionView::selectItemAtIndexPath(NSIndexPath path, bool) {
  if (path.row < 0 || path.row >= numberOfItemsInSection(path.section)) return;
  if (!allowsMultipleSelection_) {
    for (const NSIndexPath& old : selected_)
      if (old != path)
        if (auto cell = cellForItemAtIndexPath(old)) cell->setSelected(false);
    selected_.clear();
  }
  selected_.insert(path);
  if (auto cell = cellForItemAtIndexPath(path)) cell->setSelected(true);
}

void UICollectionView::deselectItemAtIndexPath(NSIndexPath path, bool) {
  if (!selected_.erase(path)) return;
  if (auto cell = cellForItemAtIndexPath(path)) cell->setSelected(false);
}

std::vector<NSIndexPath> UICollectionView::indexPathsForSelectedItems() const {
  return {selected_.begin(), selected_.end()};
}

void UICollectionView::unhighlight() {
  if (!hasHighlight_) return;
  // Cleared before the delegate is called, so a nested call returns at once and the report is not
  // repeated.
  hasHighlight_ = false;
  if (auto cell = cellForItemAtIndexPath(highlighted_)) cell->setHighlighted(false);
  if (auto d = collectionDelegate()) d->didUnhighlightItemAtIndexPath(*this, highlighted_);
}

void UICollectionView::touchesBegan(const UITouchSet& touches, UIEvent*) {
  if (touches.empty() || !allowsSelection_) return;
  NSIndexPath path;
  if (!indexPathForItemAtPoint((*touches.begin())->locationInView(this), path)) return;
  auto d = collectionDelegate();
  // A refusal leaves hasHighlight_ false, so touchesEnded returns early and the item cannot be
  // selected by this touch.
  if (d && !d->shouldHighlightItemAtIndexPath(*this, path)) return;
  hasHighlight_ = true;
  highlighted_ = path;
  if (auto cell = cellForItemAtIndexPath(path)) cell->setHighlighted(true);
  if (d) d->didHighlightItemAtIndexPath(*this, path);
}

void UICollectionView::touchesEnded(const UITouchSet& touches, UIEvent*) {
  if (!hasHighlight_ || touches.empty()) return;
  // Copied first because unhighlight runs delegate code, which could change highlighted_.
  const NSIndexPath path = highlighted_;
  unhighlight();
  NSIndexPath under;
  if (!indexPathForItemAtPoint((*touches.begin())->locationInView(this), under) || under != path)
    return;
  userSelect(path);
}

// In multiple mode a tap on a selected item deselects it. In single mode, with item 2 selected and
// item 5 tapped, the delegate gets shouldSelect for 5, didDeselect for 2, then didSelect for 5;
// tapping 5 again asks and reports its selection once more.
void UICollectionView::userSelect(NSIndexPath path) {
  auto d = collectionDelegate();
  if (allowsMultipleSelection_ && selected_.count(path)) {
    if (d && !d->shouldDeselectItemAtIndexPath(*this, path)) return;
    deselectItemAtIndexPath(path, false);
    if (d) d->didDeselectItemAtIndexPath(*this, path);
    return;
  }
  if (d && !d->shouldSelectItemAtIndexPath(*this, path)) return;
  if (!allowsMultipleSelection_) {
    // A copy is walked because deselectItemAtIndexPath erases from selected_.
    const std::set<NSIndexPath> old = selected_;
    for (const NSIndexPath& other : old) {
      if (other == path) continue;
      deselectItemAtIndexPath(other, false);
      if (d) d->didDeselectItemAtIndexPath(*this, other);
    }
  }
  selectItemAtIndexPath(path, false);
  if (d) d->didSelectItemAtIndexPath(*this, path);
}

void UICollectionView::touchesCancelled(const UITouchSet&, UIEvent*) { unhighlight(); }
