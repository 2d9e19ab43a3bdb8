/*
 * Lays out a scrolling list from a data source in two stages. Changes to the data or the row and
 * header heights mark the geometry stale and ask for a layout; the next layout pass then rebuilds
 * the section table and works out which rows and headers cross the visible bounds. Cells that left
 * go to the reuse pool before new ones are requested, so the data source can take them again in
 * the same pass. Selection and highlight are kept as index paths rather than in the cells, which
 * lets a selection outlive the cell that showed it. Touches go from highlight to selection to the
 * delegate.
 */
#include "platform/ui/UITableView.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/graphics/UIFont.h"

UITableViewHeaderFooterView::UITableViewHeaderFooterView() {
  backgroundView_ = std::make_shared<UIView>();
  backgroundView_->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
  contentView_ = std::make_shared<UIView>();
  contentView_->setOpaque(false);
  textLabel_ = std::make_shared<UILabel>();
  textLabel_->setFont(UIFont::boldSystemFontOfSize(13));
  textLabel_->setTextColor(UIColor::colorWithWhite(0.43, 1));
  addSubview(backgroundView_);
  addSubview(contentView_);
  contentView_->addSubview(textLabel_);
  setOpaque(false);
}

void UITableViewHeaderFooterView::layoutSubviews() {
  const CGRect b = bounds();
  backgroundView_->setFrame(b);
  contentView_->setFrame(b);
  textLabel_->setFrame(CGRectMake(15, 0, std::max<CGFloat>(0, b.size.width - 30), b.size.height));
}

UITableView::UITableView(CGRect frame, UITableViewStyle style)
    : UIScrollView(frame), style_(style) {
  if (style_ == UITableViewStyleGrouped) sectionHeaderHeight_ = kDefaultGroupedSectionHeaderHeight;
  setBackgroundColor(style_ == UITableViewStyleGrouped ? UIColor::colorWithRed(0.94, 0.94, 0.96, 1)
                                                       : UIColor::whiteColor());
  setAlwaysBounceVertical(true);
}

void UITableView::setDataSource(std::weak_ptr<UITableViewDataSource> dataSource) {
  dataSource_ = std::move(dataSource);
  reloadData();
}

void UITableView::setDelegate(std::weak_ptr<UITableViewDelegate> delegate) {
  // The delegate is held twice: here with its table type for row and header calls, and in the
  // scroll view as a plain scroll delegate. Both references are weak, so the caller has to keep it
  // alive.
  tableDelegate_ = delegate;
  UIScrollView::setDelegate(std::weak_ptr<UIScrollViewDelegate>(delegate.lock()));
}

void UITableView::setRowHeight(CGFloat height) {
  // The row height is a divisor in layout and hit testing, so zero, negative and non-finite values
  // are ignored and the old height stays.
  if (!std::isfinite(height) || height <= 0) return;
  rowHeight_ = height;
  reloadData();
}

void UITableView::setSectionHeaderHeight(CGFloat height) {
  if (!std::isfinite(height) || height < 0) return;
  sectionHeaderHeight_ = height;
  reloadData();
}

void UITableView::setSeparatorStyle(UITableViewCellSeparatorStyle style) {
  separatorStyle_ = style;
  for (auto& [path, cell] : visible_) updateSeparator(*cell, path);
}

void UITableView::setSeparatorColor(UIColorPtr color) {
  separatorColor_ = std::move(color);
  for (auto& [path, cell] : visible_) updateSeparator(*cell, path);
}

void UITableView::setTableFooterView(UIViewPtr view) {
  if (footerView_) footerView_->removeFromSuperview();
  footerView_ = std::move(view);
  if (footerView_) addSubview(footerView_);
  // Marks only the geometry as stale instead of calling reloadData, so the cells on screen and the
  // selection survive a change of footer.
  needsReload_ = true;
  setNeedsLayout();
}

void UITableView::updateSeparator(UITableViewCell& cell, NSIndexPath path) const {
  // The last row of a section gets no line, and so neither does the row of a one-row section.
  const bool last = path.row + 1 >= numberOfRowsInSection(path.section);
  const bool show =
      separatorColor_ && separatorStyle_ == UITableViewCellSeparatorStyleSingleLine && !last;
  cell.setSeparator(show ? separatorColor_ : nullptr);
}

void UITableView::reloadData() {
  // Cells go back to the pool while the map still holds them; clearing the map first would lose
  // them for reuse.
  for (auto& [path, cell] : visible_) recycle(cell);
  visible_.clear();
  for (auto& [section, header] : headers_) header->removeFromSuperview();
  headers_.clear();
  hasSelection_ = false;
  hasHighlight_ = false;
  // The data source isn't asked here but in the next layout, so several reloads in a row cost one
  // pass. Until then the row counts and rectangles still answer from the old sections.
  needsReload_ = true;
  setNeedsLayout();
}

void UITableView::computeGeometry() {
  // Cleared before the data source is called, so that a reload it asks for meanwhile stays pending
  // for the next layout.
  needsReload_ = false;
  sections_.clear();
  auto source = dataSource();
  CGFloat y = 0;
  if (source) {
    const std::int64_t count =
        std::max<std::int64_t>(0, source->numberOfSectionsInTableView(*this));
    for (std::int64_t s = 0; s < count; ++s) {
      Section section;
      section.title = source->titleForHeaderInSection(*this, s);
      section.rows = std::max<std::int64_t>(0, source->numberOfRowsInSection(*this, s));
      section.top = y;
      // With the default plain heights, a titled section of 3 rows at 0 takes 28 + 3 * 44 = 160.
      // An untitled one of 2 rows then starts at 160 with no header and ends at 248, where the
      // footer goes.
      section.headerHeight =
          section.title.empty() && style_ != UITableViewStyleGrouped ? 0 : sectionHeaderHeight_;
      y += section.headerHeight + static_cast<CGFloat>(section.rows) * rowHeight_;
      sections_.push_back(section);
    }
  }
  footerTop_ = y;
  if (footerView_) y += footerView_->frame().size.height;
  setContentSize(CGSizeMake(bounds().size.width, y));
}

std::int64_t UITableView::numberOfRowsInSection(std::int64_t section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  return sections_[static_cast<std::size_t>(section)].rows;
}

CGRect UITableView::rectForRowAtIndexPath(NSIndexPath path) const {
  if (path.row < 0 || path.row >= numberOfRowsInSection(path.section)) return CGRectZero;
  const Section& s = sections_[static_cast<std::size_t>(path.section)];
  return CGRectMake(0, s.top + s.headerHeight + static_cast<CGFloat>(path.row) * rowHeight_,
                    bounds().size.width, rowHeight_);
}

CGRect UITableView::rectForHeaderInSection(std::int64_t section) const {
  if (section < 0 || section >= numberOfSections()) return CGRectZero;
  const Section& s = sections_[static_cast<std::size_t>(section)];
  return CGRectMake(0, s.top, bounds().size.width, s.headerHeight);
}

bool UITableView::indexPathForRowAtPoint(CGPoint point, NSIndexPath& out) const {
  if (point.x < 0 || point.x >= bounds().size.width) return false;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const Section& s = sections_[i];
    const CGFloat rowsTop = s.top + s.headerHeight;
    const CGFloat offset = point.y - rowsTop;
    // The range includes its top edge but not its bottom one, so a point on the border of two rows
    // belongs to the lower. Headers, gaps, the footer and empty sections match nothing, and out is
    // then left as it was. With rows starting at 28 and 44 high, y = 100 gives 72 / 44, which is
    // row 1.
    if (offset < 0 || offset >= static_cast<CGFloat>(s.rows) * rowHeight_) continue;
    out = {static_cast<std::int64_t>(i), static_cast<std::int64_t>(offset / rowHeight_)};
    return true;
  }
  return false;
}

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(NSIndexPath path) const {
  auto found = visible_.find(path);
  return found == visible_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<UITableViewCell>> UITableView::visibleCells() const {
  std::vector<std::shared_ptr<UITableViewCell>> cells;
  for (const auto& [path, cell] : visible_) cells.push_back(cell);
  return cells;
}

std::shared_ptr<UITableViewHeaderFooterView> UITableView::headerViewForSection(
    std::int64_t section) const {
  auto found = headers_.find(section);
  return found == headers_.end() ? nullptr : found->second;
}

std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(
    const std::string& identifier) {
  auto found = reusable_.find(identifier);
  if (found == reusable_.end() || found->second.empty()) return nullptr;
  // The cell recycled last is handed out first, and it leaves the pool, so one cell can't serve
  // two rows.
  auto cell = found->second.back();
  found->second.pop_back();
  return cell;
}

void UITableView::recycle(std::shared_ptr<UITableViewCell> cell) {
  cell->removeFromSuperview();
  // Both states are cleared before prepareForReuse, so the cell's own reset runs on an unselected
  // cell and the next row doesn't inherit the look.
  cell->setHighlighted(false, false);
  cell->setSelected(false, false);
  cell->prepareForReuse();
  reusable_[cell->reuseIdentifier()].push_back(std::move(cell));
}

void UITableView::layoutSubviews() {
  if (needsReload_) computeGeometry();
  const CGRect visible = bounds();
  // Follows a change of the table's width without asking the data source again; the height doesn't
  // depend on the width.
  if (contentSize().width != visible.size.width)
    setContentSize(CGSizeMake(visible.size.width, contentSize().height));
  // The origin of the bounds is the scroll offset, so these are the content positions of the
  // visible edges.
  const CGFloat top = visible.origin.y, bottom = visible.origin.y + visible.size.height;

  std::set<NSIndexPath> wanted;
  std::set<std::int64_t> wantedHeaders;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const Section& s = sections_[i];
    const auto section = static_cast<std::int64_t>(i);
    if (s.headerHeight > 0 && !s.title.empty() && s.top < bottom && s.top + s.headerHeight > top)
      wantedHeaders.insert(section);
    const CGFloat rowsTop = s.top + s.headerHeight;
    if (s.rows == 0 || rowsTop >= bottom ||
        rowsTop + static_cast<CGFloat>(s.rows) * rowHeight_ <= top)
      continue;
    // Rows that show even in part count. With rows from 28, a height of 44 and a view from 100 to
    // 300, first is floor(72 / 44) = 1 and last is ceil(272 / 44) - 1 = 6. A row that starts
    // exactly at the bottom edge is left out. The clamps cover a section that begins or ends
    // inside the view.
    const auto first = std::max<std::int64_t>(
        0, static_cast<std::int64_t>(std::floor((top - rowsTop) / rowHeight_)));
    const auto last = std::min<std::int64_t>(
        s.rows - 1, static_cast<std::int64_t>(std::ceil((bottom - rowsTop) / rowHeight_)) - 1);
    for (std::int64_t r = first; r <= last; ++r) wanted.insert({section, r});
  }

  for (auto it = visible_.begin(); it != visible_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    recycle(it->second);
    it = visible_.erase(it);
  }
  auto source = dataSource();
  for (const NSIndexPath& path : wanted) {
    auto cell = cellForRowAtIndexPath(path);
    if (!cell) {
      if (!source) break;
      cell = source->cellForRowAtIndexPath(*this, path);
      // A row without a cell stays blank and is asked for again at the next layout.
      if (!cell) continue;
      visible_[path] = cell;
      // Index 0 puts cells behind the headers and the footer, which are added on top.
      insertSubview(cell, 0);
      // Recycling cleared the state, so a selected row that scrolls back in gets its look again
      // here.
      cell->setSelected(hasSelection_ && selected_ == path, false);
    }
    cell->setFrame(rectForRowAtIndexPath(path));
    updateSeparator(*cell, path);
  }
  if (footerView_) {
    const CGRect f = footerView_->frame();
    footerView_->setFrame(CGRectMake(0, footerTop_, visible.size.width, f.size.height));
  }

  for (auto it = headers_.begin(); it != headers_.end();) {
    if (wantedHeaders.count(it->first)) {
      ++it;
      continue;
    }
    it->second->removeFromSuperview();
    it = headers_.erase(it);
  }
  for (std::int64_t section : wantedHeaders) {
    auto& header = headers_[section];
    const bool fresh = !header;
    if (fresh) {
      header = std::make_shared<UITableViewHeaderFooterView>();
      header->textLabel()->setText(sections_[static_cast<std::size_t>(section)].title);
      if (style_ == UITableViewStyleGrouped) header->backgroundView()->setHidden(true);
      addSubview(header);
    }
    header->setFrame(rectForHeaderInSection(section));
    // The delegate is told once for each header view, after its text and frame are set, so its
    // styling has the last word. A header that scrolls away is discarded, and its successor is
    // announced anew.
    if (fresh)
      if (auto d = tableDelegate()) d->willDisplayHeaderView(*this, *header, section);
  }
}

void UITableView::selectRowAtIndexPath(NSIndexPath path, bool animated) {
  if (hasSelection_)
    if (auto old = cellForRowAtIndexPath(selected_)) old->setSelected(false, animated);
  // A path outside the table leaves nothing selected, though the old row has already been
  // deselected. A valid row off screen is just recorded, and layout marks its cell when it
  // appears. The delegate isn't told of selections made in code.
  hasSelection_ = path.row >= 0 && path.row < numberOfRowsInSection(path.section);
  selected_ = path;
  if (hasSelection_)
    if (auto cell = cellForRowAtIndexPath(path)) cell->setSelected(true, animated);
}

void UITableView::deselectRowAtIndexPath(NSIndexPath path, bool animated) {
  if (!hasSelection_ || selected_ != path) return;
  hasSelection_ = false;
  if (auto cell = cellForRowAtIndexPath(path)) cell->setSelected(false, animated);
}

bool UITableView::indexPathForSelectedRow(NSIndexPath& out) const {
  if (hasSelection_) out = selected_;
  return hasSelection_;
}

void UITableView::unhighlight() {
  if (!hasHighlight_) return;
  hasHighlight_ = false;
  if (auto cell = cellForRowAtIndexPath(highlighted_)) cell->setHighlighted(false, false);
}

void UITableView::touchesBegan(const UITouchSet& touches, UIEvent*) {
  if (touches.empty()) return;
  NSIndexPath path;
  if (!indexPathForRowAtPoint((*touches.begin())->locationInView(this), path)) return;
  hasHighlight_ = true;
  highlighted_ = path;
  if (auto cell = cellForRowAtIndexPath(path)) cell->setHighlighted(true, false);
}

void UITableView::touchesEnded(const UITouchSet& touches, UIEvent*) {
  if (!hasHighlight_ || touches.empty()) return;
  const NSIndexPath path = highlighted_;
  // The highlight goes before the position is checked, so a finger let go on another row leaves no
  // mark behind.
  unhighlight();
  NSIndexPath under;
  if (!indexPathForRowAtPoint((*touches.begin())->locationInView(this), under) || under != path)
    return;
  // Selecting comes before the delegate call, so the delegate finds the row selected and can
  // deselect it from its callback.
  selectRowAtIndexPath(path, false);
  if (auto d = tableDelegate()) d->didSelectRowAtIndexPath(*this, path);
}

void UITableView::touchesCancelled(const UITouchSet&, UIEvent*) { unhighlight(); }
