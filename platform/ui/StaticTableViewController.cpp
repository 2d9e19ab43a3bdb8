/*
 * Builds a table screen from blocks held in sections_ and answers the table's data source and
 * delegate calls from that list. A row's cell is made the first time the table asks for it and is
 * then kept in the row, so dropping the sections also drops the cells. Nothing here reloads the
 * table: after changing the sections the caller does so through tableView(). Index lookups are
 * bounds-checked, because the table may still ask about places that a rebuild has removed.
 */
#include "platform/ui/StaticTableViewController.h"

#include <algorithm>

#include "platform/graphics/UIFont.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"

void StaticTableSection::addRow(Configure configure, Select select) {
  rows_.push_back({std::move(configure), std::move(select), nullptr});
}

StaticTableViewController::StaticTableViewController(UITableViewStyle style) : style_(style) {}

void StaticTableViewController::removeAllSections() { sections_.clear(); }

// A null block leaves an empty, untitled section. The block gets a reference into sections_, so it
// must not add or remove sections itself: that could move or destroy the section it is filling.
void StaticTableViewController::addSection(
    const std::function<void(StaticTableSection& section)>& build) {
  sections_.emplace_back();
  if (build) build(sections_.back());
}

std::shared_ptr<UITableView> StaticTableViewController::tableView() {
  // Called for its effect: asking for the view runs loadView if that has not happened yet, and
  // loadView is what fills tableView_.
  view();
  return tableView_;
}

void StaticTableViewController::loadView() {
  tableView_ = std::make_shared<UITableView>(UIScreen::mainScreen().bounds(), style_);
  tableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                  UIViewAutoresizingFlexibleHeight);
  // The controller must already be owned by a shared_ptr here. The table gets weak pointers
  // because the controller owns the table, and strong ones would keep both alive for good.
  auto self = std::dynamic_pointer_cast<StaticTableViewController>(shared_from_this());
  tableView_->setDataSource(std::weak_ptr<UITableViewDataSource>(self));
  tableView_->setDelegate(std::weak_ptr<UITableViewDelegate>(self));
  setView(tableView_);
  // A footer set before the table existed was only remembered, so it is applied now.
  if (!footerText_.empty()) setFooterText(footerText_);
}

void StaticTableViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  auto table = tableView();
  UINavigationController* navigation = navigationController();
  const CGFloat top = navigation && !navigation->isNavigationBarHidden()
                          ? UINavigationBar::statusAreaHeight() + UINavigationBar::kBarHeight
                          : 0;
  UIEdgeInsets insets = table->contentInset();
  if (insets.top == top) return;
  // Must be read before the inset changes. With a bar area of 64, a table resting at offset 0 with
  // inset 0 counts as at the top and moves to -64, so its first row starts below the bar; one
  // scrolled to 200 stays there.
  const bool atTop = table->contentOffset().y <= -insets.top;
  insets.top = top;
  table->setContentInset(insets);
  if (atTop) table->setContentOffset(CGPointMake(table->contentOffset().x, -top));
}

void StaticTableViewController::setFooterText(const std::string& text) {
  footerText_ = text;
  if (!tableView_) return;
  if (text.empty()) {
    tableView_->setTableFooterView(nullptr);
    return;
  }
  const CGFloat width = tableView_->bounds().size.width;
  auto label = std::make_shared<UILabel>(CGRectMake(0, 0, width, 0));
  label->setNumberOfLines(0);
  label->setFont(UIFont::systemFontOfSize(13));
  label->setTextColor(UIColor::colorWithWhite(0.43, 1));
  label->setTextAlignment(NSTextAlignmentCenter);
  label->setText(text);
  // A trailing line break still counts as a line, so blank lines make room.
  const auto breaks = static_cast<CGFloat>(std::count(text.begin(), text.end(), '\n'));
  const CGFloat lineHeight = label->font()->lineHeight();
  // Wrapping is measured 30 points narrower than the label. For "A" followed by two line breaks,
  // breaks is 2 and the label is at least three line heights tall, even if the fitted height
  // leaves out the blank lines.
  const CGFloat fitted = label->sizeThatFits(CGSizeMake(width - 30, 10000)).height;
  label->setFrame(CGRectMake(0, 0, width, std::max(fitted, (breaks + 1) * lineHeight)));
  tableView_->setTableFooterView(label);
}

// Null for a place outside the current sections. The pointer leads into a vector, so it holds only
// until rows or sections are added or removed.
StaticTableSection::Row* StaticTableViewController::row(NSIndexPath indexPath) {
  if (indexPath.section < 0 || indexPath.section >= static_cast<std::int64_t>(sections_.size()))
    return nullptr;
  auto& rows = sections_[static_cast<std::size_t>(indexPath.section)].rows_;
  if (indexPath.row < 0 || indexPath.row >= static_cast<std::int64_t>(rows.size())) return nullptr;
  return &rows[static_cast<std::size_t>(indexPath.row)];
}

std::int64_t StaticTableViewController::numberOfSectionsInTableView(UITableView&) {
  return static_cast<std::int64_t>(sections_.size());
}

std::int64_t StaticTableViewController::numberOfRowsInSection(UITableView&, std::int64_t section) {
  if (section < 0 || section >= static_cast<std::int64_t>(sections_.size())) return 0;
  return static_cast<std::int64_t>(sections_[static_cast<std::size_t>(section)].rowCount());
}

std::shared_ptr<UITableViewCell> StaticTableViewController::cellForRowAtIndexPath(
    UITableView& tableView, NSIndexPath indexPath) {
  StaticTableSection::Row* r = row(indexPath);
  if (!r) return nullptr;
  // Every row keeps its own cell under an identifier of its place; taking it back out of the
  // table's reuse pool keeps that pool from growing as rows scroll or the table is rebuilt.
  const std::string identifier =
      "static." + std::to_string(indexPath.section) + "." + std::to_string(indexPath.row);
  (void)tableView.dequeueReusableCellWithIdentifier(identifier);
  // The configure block runs once per row; later requests return the same cell with whatever state
  // it has gained since.
  if (!r->cell) {
    r->cell = std::make_shared<StaticTableViewCell>(identifier);
    if (r->configure) r->configure(*r->cell);
  }
  return r->cell;
}

std::string StaticTableViewController::titleForHeaderInSection(UITableView&, std::int64_t section) {
  if (section < 0 || section >= static_cast<std::int64_t>(sections_.size())) return {};
  return sections_[static_cast<std::size_t>(section)].title();
}

void StaticTableViewController::didSelectRowAtIndexPath(UITableView& tableView,
                                                        NSIndexPath indexPath) {
  StaticTableSection::Row* r = row(indexPath);
  if (!r) return;
  tableView.deselectRowAtIndexPath(indexPath, true);
  // The block may rebuild the table; it runs from a copy so the row can go away under it.
  const StaticTableSection::Select select = r->select;
  if (select) select();
}
