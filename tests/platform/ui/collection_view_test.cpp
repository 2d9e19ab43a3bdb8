// The grid and the list on the scroll view: flow-layout geometry, tiling with cell reuse while
// scrolling, and selection by touch through the delegate's questions.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UICollectionView.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIWindow.h"

namespace {

// Checks a scrolling grid and a sectioned table built on a shared scroll view. The layout test
// works on plain geometry with no view. The other tests put a view in a window, lay it out, then
// scroll it or send touches through the window. Data sources count the cells they build and
// delegates write what they hear into a log, so reuse shows up as a low count and selection as an
// exact sequence. Time moves when a test advances its run loop, which must happen after a tap and
// before the log is read.
TEST(UICollectionViewFlowLayout, RowsReachFromInsetToInset) {
  UICollectionViewFlowLayout layout;
  layout.setItemSize(CGSizeMake(88, 88));
  layout.setMinimumInteritemSpacing(4);
  layout.setMinimumLineSpacing(4);
  layout.setSectionInset(UIEdgeInsetsMake(5, 5, 0, 5));
  layout.prepare(375, {10});
  // The insets leave 375 - 5 - 5 = 365 points, and n columns need 88n + 4(n - 1). Four take 364
  // and five would take 456, so four fit.
  EXPECT_EQ(layout.columns(), 4);
  const CGRect first = layout.frameForItem({0, 0}), fourth = layout.frameForItem({0, 3});
  EXPECT_TRUE(CGRectEqualToRect(first, CGRectMake(5, 5, 88, 88)));
  // The four items fill 352 of the 365 points, and the 13 left over are shared by three gaps of
  // 4.33 instead of the minimum 4. That fraction is why the comparison allows a tiny error.
  EXPECT_NEAR(fourth.origin.x + fourth.size.width, 370, 1e-9);  // the right inset
  // The fifth item opens the second row, at 5 + 88 + 4 = 97.
  EXPECT_TRUE(CGRectEqualToRect(layout.frameForItem({0, 4}), CGRectMake(5, 97, 88, 88)));
  // Three rows: 5 + 3 x 88 + 2 x 4.
  EXPECT_EQ(layout.collectionViewContentSize().height, 277);
  // Ten items have indices 0 to 9, so index 10 is one past the end and gets an empty rectangle
  // rather than an extrapolated one.
  EXPECT_TRUE(CGRectIsEmpty(layout.frameForItem({0, 10})));

  // An item wider than the room still gets a column of its own; a 1-point item many.
  layout.setItemSize(CGSizeMake(500, 20));
  layout.prepare(375, {3});
  EXPECT_EQ(layout.columns(), 1);
  layout.setItemSize(CGSizeMake(1, 1));
  layout.prepare(375, {3});
  // Here (365 + 4) / (1 + 4) = 73.8 is rounded down to 73. The count comes from the room and not
  // from the three items.
  EXPECT_EQ(layout.columns(), 73);
}

// Serves as both data source and delegate of the grid, so one object holds the counts and the
// order of the delegate's calls.
struct Grid : UICollectionViewDataSource, UICollectionViewDelegate {
  std::int64_t count = 2000;
  int made = 0;
  int configured = 0;
  std::vector<std::string> log;
  // Items listed here answer no when asked about selection. They are still highlighted, as that
  // callback does not consult the set.
  std::set<std::int64_t> refuse;
  std::int64_t numberOfItemsInSection(UICollectionView&, std::int64_t) override { return count; }
  std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(UICollectionView& view,
                                                               NSIndexPath path) override {
    ++configured;
    auto cell = view.dequeueReusableCellWithReuseIdentifier("Cell", path);
    // The tag ties a cell to the item it was last configured for. A reused cell that skipped this
    // step would keep its old number, which the scrolling test looks for.
    cell->setTag(path.item());
    return cell;
  }
  bool shouldSelectItemAtIndexPath(UICollectionView&, NSIndexPath p) override {
    return !refuse.count(p.item());
  }
  void didSelectItemAtIndexPath(UICollectionView&, NSIndexPath p) override {
    log.push_back("select " + std::to_string(p.item()));
  }
  void didDeselectItemAtIndexPath(UICollectionView&, NSIndexPath p) override {
    log.push_back("deselect " + std::to_string(p.item()));
  }
  void didHighlightItemAtIndexPath(UICollectionView&, NSIndexPath p) override {
    log.push_back("highlight " + std::to_string(p.item()));
  }
};

// Builds a window with a 375 x 538 grid of 88-point items, laid out once so that cells exist
// before a test begins.
struct GridFixture {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<UICollectionViewFlowLayout> layout =
      std::make_shared<UICollectionViewFlowLayout>();
  std::shared_ptr<UICollectionView> grid;
  std::shared_ptr<Grid> source = std::make_shared<Grid>();

  GridFixture() {
    layout->setItemSize(CGSizeMake(88, 88));
    layout->setMinimumInteritemSpacing(4);
    layout->setMinimumLineSpacing(4);
    layout->setSectionInset(UIEdgeInsetsMake(5, 5, 0, 5));
    grid = std::make_shared<UICollectionView>(CGRectMake(0, 0, 375, 538), layout);
    grid->registerClass(
        [this](CGRect frame) {
          // Counts cells that are really built. A cell handed back from the pool does not pass
          // through here, so the gap between this and the configured count is reuse.
          ++source->made;
          return std::make_shared<UICollectionViewCell>(frame);
        },
        "Cell");
    window->makeKeyAndVisible();
    window->addSubview(grid);
    grid->setDataSource(source);
    grid->setDelegate(source);
    // Forces the first tiling now, so that tests can read the visible cells and the count of built
    // ones without running the loop.
    grid->layoutIfNeeded();
  }
  // The centre of an item in window points (the grid sits at the window's origin).
  CGPoint centreOf(std::int64_t item) {
    // The layout answers in content coordinates, so the scroll offset has to be taken off to get a
    // point the window can be tapped at.
    CGRect f = layout->frameForItem({0, item});
    return {f.origin.x + 44, f.origin.y + 44 - grid->contentOffset().y};
  }
  void tap(std::int64_t item) {
    window->tap(centreOf(item));
    loop.advance(0.5);
  }
};

TEST(UICollectionView, OnlyVisibleItemsHaveCellsAndScrolledAwayCellsAreReused) {
  GridFixture f;
  // Rows start at 5 + 92r. Row 5 starts at 465, inside the 538 points, and row 6 would start at
  // 557, outside.
  EXPECT_EQ(f.grid->visibleCells().size(), 24u);  // 6 rows of 4 meet 538 points
  // 2000 items in fours make 500 rows. Each takes 88 + 4 points, and the last has no gap after it,
  // hence the 4 taken off.
  EXPECT_EQ(f.grid->contentSize().height, 5 + 500 * 92 - 4);
  const int madeAtFirst = f.source->made;
  // Scrolls 7400 points in all, about 80 rows. Steps of 37 are shorter than a row, so rows enter
  // and leave gradually.
  for (int step = 1; step <= 200; ++step) f.grid->setContentOffset(CGPointMake(0, step * 37.0));
  EXPECT_LE(f.source->made, madeAtFirst + 8) << "cells come back from the reuse pool";
  // At an unlucky offset 538 points can meet seven rows instead of six, which gives 28 cells.
  EXPECT_LE(f.grid->visibleCells().size(), 28u);
  for (const auto& cell : f.grid->visibleCells()) {
    NSIndexPath path;
    ASSERT_TRUE(f.grid->indexPathForCell(*cell, path));
    EXPECT_EQ(cell->tag(), path.item());
    const CGRect want = f.layout->frameForItem(path), got = cell->frame();
    EXPECT_NEAR(got.origin.x, want.origin.x, 1e-9);
    EXPECT_NEAR(got.origin.y, want.origin.y, 1e-9);
  }
}

TEST(UICollectionView, TapsSelectOneOrManyThroughTheDelegate) {
  GridFixture f;
  f.tap(1);
  f.tap(2);
  // With single selection the old item is deselected before the new one is reported as selected.
  EXPECT_EQ(f.source->log, (std::vector<std::string>{"highlight 1", "select 1", "highlight 2",
                                                     "deselect 1", "select 2"}));
  EXPECT_EQ(f.grid->indexPathsForSelectedItems(), (std::vector<NSIndexPath>{{0, 2}}));
  EXPECT_TRUE(f.grid->cellForItemAtIndexPath({0, 2})->isSelected());
  EXPECT_FALSE(f.grid->cellForItemAtIndexPath({0, 1})->isSelected());

  f.source->log.clear();
  f.grid->setAllowsMultipleSelection(true);
  f.tap(5);
  f.tap(2);  // a selected item is deselected with multiple selection
  f.source->refuse.insert(7);
  f.tap(7);
  // Item 2 is still selected from the first half, so tapping it removes it. Item 7 is refused
  // after its highlight, leaving just item 5 selected.
  EXPECT_EQ(f.source->log, (std::vector<std::string>{"highlight 5", "select 5", "highlight 2",
                                                     "deselect 2", "highlight 7"}));
  EXPECT_EQ(f.grid->indexPathsForSelectedItems(), (std::vector<NSIndexPath>{{0, 5}}));

  // A drag is no tap.
  f.source->log.clear();
  f.window->drag(f.centreOf(8), CGPointMake(f.centreOf(8).x, f.centreOf(8).y - 200), 8);
  f.loop.advance(2);
  EXPECT_TRUE(std::find(f.source->log.begin(), f.source->log.end(), "select 8") ==
              f.source->log.end());
}

// Feeds the table three sections: one row without a title, a title without rows, and a title with
// 30 rows.
struct List : UITableViewDataSource, UITableViewDelegate {
  std::vector<std::pair<std::string, std::int64_t>> sections = {
      {"", 1}, {"COLLECTIONS", 0}, {"SMART", 30}};
  int made = 0;
  std::vector<std::string> log;
  std::int64_t numberOfSectionsInTableView(UITableView&) override {
    return static_cast<std::int64_t>(sections.size());
  }
  std::int64_t numberOfRowsInSection(UITableView&, std::int64_t s) override {
    return sections[static_cast<std::size_t>(s)].second;
  }
  std::string titleForHeaderInSection(UITableView&, std::int64_t s) override {
    const auto& section = sections[static_cast<std::size_t>(s)];
    // A section without rows reports no title, which keeps "COLLECTIONS" from getting a header.
    return section.second > 0 ? section.first : "";
  }
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table,
                                                         NSIndexPath p) override {
    auto cell = table.dequeueReusableCellWithIdentifier("Cell");
    // Here the table returns null when it has no spare cell, and the data source must build one.
    // The count therefore rises only when reuse fails.
    if (!cell) {
      ++made;
      cell = std::make_shared<UITableViewCell>(UITableViewCellStyleSubtitle, "Cell");
    }
    cell->textLabel()->setText(std::to_string(p.section) + "/" + std::to_string(p.row));
    return cell;
  }
  void didSelectRowAtIndexPath(UITableView&, NSIndexPath p) override {
    log.push_back("select " + std::to_string(p.section) + "/" + std::to_string(p.row));
  }
  void willDisplayHeaderView(UITableView&, UITableViewHeaderFooterView& header,
                             std::int64_t s) override {
    log.push_back("header " + std::to_string(s) + " " + header.textLabel()->text());
  }
};

TEST(UITableView, SectionsHeadersRowsAndTaps) {
  TestRunLoop loop;
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  auto table = std::make_shared<UITableView>(CGRectMake(0, 0, 375, 600));
  auto list = std::make_shared<List>();
  window->makeKeyAndVisible();
  window->addSubview(table);
  table->setRowHeight(90);
  table->setDataSource(list);
  table->setDelegate(list);
  table->layoutIfNeeded();

  // An empty section takes no room and shows no header; a titled one shows its header.
  EXPECT_TRUE(
      CGRectEqualToRect(table->rectForRowAtIndexPath({2, 0}), CGRectMake(0, 90 + 28, 375, 90)));
  EXPECT_EQ(table->contentSize().height, 90 + 28 + 30 * 90);
  EXPECT_EQ(list->log, (std::vector<std::string>{"header 2 SMART"}));
  EXPECT_FALSE(table->headerViewForSection(0));
  EXPECT_FALSE(table->headerViewForSection(1));
  // Row 0/0 ends at 90 and the header at 118. Rows of section 2 then start at 118 + 90k, and k = 5
  // gives 568, the last one above 600.
  EXPECT_EQ(table->visibleCells().size(), 7u);  // 0/0 and 2/0..2/5

  // Row 2/0 spans 118 to 208, so y = 163 is its middle.
  window->tap(CGPointMake(100, 90 + 28 + 45));
  loop.advance(0.5);
  EXPECT_EQ(list->log.back(), "select 2/0");
  NSIndexPath selected;
  ASSERT_TRUE(table->indexPathForSelectedRow(selected));
  EXPECT_EQ(selected, (NSIndexPath{2, 0}));

  const int made = list->made;
  for (int step = 1; step <= 60; ++step) table->setContentOffset(CGPointMake(0, step * 40.0));
  // A 600-point window can meet eight 90-point rows at once, one more than the seven shown at
  // first, so at most a couple of new cells are acceptable.
  EXPECT_LE(list->made, made + 2);
  EXPECT_EQ(table->cellForRowAtIndexPath({2, 0}), nullptr) << "scrolled away";
}

}  // namespace
