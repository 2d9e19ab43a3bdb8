#pragma once
// A table's data source from a list and an adapter, without a data-source class per screen:
// one section of `items`, one row class made by `makeCell` (reused under its identifier) and
// an adapter that fills a cell from its item and row. The table keeps the source weakly, so the
// screen keeps the returned object.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"

template <class Cell, class Item>
class TableDataSourceBuilder : public UITableViewDataSource {
 public:
  using Adapter = std::function<void(Cell& cell, const Item& item, std::int64_t row)>;
  using CellMaker = std::function<std::shared_ptr<Cell>(const std::string& reuseIdentifier)>;

  TableDataSourceBuilder(std::vector<Item> items, std::string reuseIdentifier, CellMaker makeCell,
                         Adapter adapter)
      : items_(std::move(items)),
        reuseIdentifier_(std::move(reuseIdentifier)),
        makeCell_(std::move(makeCell)),
        adapter_(std::move(adapter)) {}

  const std::vector<Item>& items() const { return items_; }

  std::int64_t numberOfSectionsInTableView(UITableView&) override { return 1; }
  std::int64_t numberOfRowsInSection(UITableView&, std::int64_t section) override {
    return section == 0 ? static_cast<std::int64_t>(items_.size()) : 0;
  }
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table,
                                                         NSIndexPath path) override {
    std::shared_ptr<Cell> cell =
        std::dynamic_pointer_cast<Cell>(table.dequeueReusableCellWithIdentifier(reuseIdentifier_));
    if (!cell) cell = makeCell_(reuseIdentifier_);
    if (cell && path.row >= 0 && path.row < static_cast<std::int64_t>(items_.size())) {
      adapter_(*cell, items_[static_cast<std::size_t>(path.row)], path.row);
    }
    return cell;
  }

 private:
  std::vector<Item> items_;
  std::string reuseIdentifier_;
  CellMaker makeCell_;
  Adapter adapter_;
};
