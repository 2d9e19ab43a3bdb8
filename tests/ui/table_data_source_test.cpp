// The table data-source builder: one section of the list, one row class made once and reused,
// the adapter given each row's item and index.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "ui/TableDataSourceBuilder.h"

namespace {

struct NumberCell : UITableViewCell {
  explicit NumberCell(const std::string& identifier)
      : UITableViewCell(UITableViewCellStyleDefault, identifier) {}
  std::string shown;
};

TEST(TableDataSourceBuilder, FillsOneSectionThroughTheAdapterAndReusesCells) {
  TestRunLoop loop;
  int made = 0;
  std::vector<std::int64_t> adapted;
  auto source = std::make_shared<TableDataSourceBuilder<NumberCell, std::string>>(
      std::vector<std::string>{"one", "two", "three"}, "Number",
      [&made](const std::string& identifier) {
        ++made;
        return std::make_shared<NumberCell>(identifier);
      },
      [&adapted](NumberCell& cell, const std::string& item, std::int64_t row) {
        cell.shown = item + "@" + std::to_string(row);
        adapted.push_back(row);
      });
  auto table = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 80));
  table->setRowHeight(80);
  table->setDataSource(source);
  table->reloadData();
  table->layoutIfNeeded();
  EXPECT_EQ(table->numberOfSections(), 1);
  EXPECT_EQ(table->numberOfRowsInSection(0), 3);
  auto first = std::dynamic_pointer_cast<NumberCell>(
      table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->shown, "one@0");
  EXPECT_EQ(first->reuseIdentifier(), "Number");
  // Scrolling down one screen at a time reuses the cell that left.
  for (int row = 1; row < 3; ++row) {
    table->setContentOffset(CGPointMake(0, 80.0 * row));
    table->layoutIfNeeded();
  }
  auto last = std::dynamic_pointer_cast<NumberCell>(
      table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(2, 0)));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->shown, "three@2");
  EXPECT_LE(made, 2);
  EXPECT_EQ(adapted.back(), 2);
  // Rows outside the list and other sections give nothing.
  EXPECT_EQ(source->numberOfRowsInSection(*table, 1), 0);
}

}  // namespace
