// The static table screen: sections and rows declared through blocks, each row's cell made
// once and kept, taps running the row's block, a rebuild, the grouped gaps, the footer and
// the separators.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/StaticTableViewController.h"
#include "platform/ui/UIWindow.h"

namespace {

struct Stage {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<StaticTableViewController> screen =
      std::make_shared<StaticTableViewController>(UITableViewStyleGrouped);
  std::vector<std::string> log;
  int configured = 0;

  Stage() {
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
  }
  void build(int rowsInFirst) {
    screen->removeAllSections();
    screen->addSection([&](StaticTableSection& section) {
      section.setTitle("First");
      for (int r = 0; r < rowsInFirst; ++r) {
        const std::string name = "row " + std::to_string(r);
        section.addRow(
            [this, name](StaticTableViewCell& cell) {
              ++configured;
              cell.textLabel()->setText(name);
            },
            [this, name] { log.push_back(name); });
      }
    });
    screen->addSection([&](StaticTableSection& section) {
      section.addRow([](StaticTableViewCell& cell) { cell.textLabel()->setText("last"); },
                     nullptr);  // a row without an action
    });
    screen->tableView()->reloadData();
    window->layoutIfNeeded();
  }
  void tap(NSIndexPath path) {
    const CGRect row = screen->tableView()->rectForRowAtIndexPath(path);
    const CGPoint inTable = CGPointMake(CGRectGetMidX(row), CGRectGetMidY(row));
    window->tap(screen->tableView()->convertPointToView(inTable, nullptr));
    loop.advance(0.5);
  }
};

}  // namespace

TEST(StaticTableViewController, RowsRunTheirBlocksAndKeepTheirCells) {
  Stage stage;
  stage.build(3);
  auto table = stage.screen->tableView();
  EXPECT_EQ(stage.screen->view(), table) << "the table is the screen's view";
  ASSERT_EQ(table->numberOfSections(), 2);
  EXPECT_EQ(table->numberOfRowsInSection(0), 3);
  EXPECT_EQ(stage.configured, 3);

  stage.tap({0, 1});
  stage.tap({1, 0});  // no action: nothing happens, nothing breaks
  EXPECT_EQ(stage.log, (std::vector<std::string>{"row 1"}));
  NSIndexPath selected;
  EXPECT_FALSE(table->indexPathForSelectedRow(selected)) << "a tapped row is deselected";

  // Scrolling rows away and back hands out the same cells, configured once.
  auto first = table->cellForRowAtIndexPath({0, 0});
  table->setContentOffset(CGPointMake(0, 2000));
  table->layoutIfNeeded();
  table->setContentOffset(CGPointMake(0, 0));
  table->layoutIfNeeded();
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), first);
  EXPECT_EQ(stage.configured, 3);

  // A rebuild replaces the rows.
  stage.build(1);
  EXPECT_EQ(table->numberOfRowsInSection(0), 1);
  EXPECT_EQ(stage.configured, 4);
  stage.tap({0, 0});
  EXPECT_EQ(stage.log.back(), "row 0");
}

TEST(StaticTableViewController, GroupedGapsFooterAndSeparators) {
  Stage stage;
  stage.build(2);
  auto table = stage.screen->tableView();
  const CGFloat gap = UITableView::kDefaultGroupedSectionHeaderHeight;
  const CGFloat row = UITableView::kDefaultRowHeight;
  // An untitled section of a grouped table still stands apart, without a header view.
  EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).origin.y, gap);
  EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}).origin.y, gap + 2 * row + gap);
  EXPECT_TRUE(table->headerViewForSection(0));
  EXPECT_FALSE(table->headerViewForSection(1));

  // Without a separator colour no lines; with one, between rows but not after a section's
  // last row.
  auto hasLine = [&](NSIndexPath path) {
    for (const auto& view : table->cellForRowAtIndexPath(path)->subviews())
      if (view->frame().size.height <= 1 && !view->isHidden()) return true;
    return false;
  };
  EXPECT_FALSE(hasLine({0, 0}));
  table->setSeparatorColor(UIColor::colorWithWhite(0.3, 1));
  table->layoutIfNeeded();
  EXPECT_TRUE(hasLine({0, 0}));
  EXPECT_FALSE(hasLine({0, 1}));
  EXPECT_FALSE(hasLine({1, 0}));
  table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
  EXPECT_FALSE(hasLine({0, 0}));

  // The footer follows the last section and makes room for its blank lines.
  const CGFloat end = gap + 2 * row + gap + row;
  EXPECT_EQ(table->contentSize().height, end);
  stage.screen->setFooterText("\n\n\n\n");
  table->layoutIfNeeded();
  auto footer = table->tableFooterView();
  ASSERT_TRUE(footer);
  EXPECT_EQ(footer->frame().origin.y, end);
  EXPECT_GT(footer->frame().size.height, 4 * 13.0);
  EXPECT_EQ(table->contentSize().height, end + footer->frame().size.height);
  stage.screen->setFooterText("");
  EXPECT_FALSE(table->tableFooterView());
}
