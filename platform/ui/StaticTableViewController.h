#pragma once
// A table screen declared in code rather than through a data source: sections and rows are
// added through blocks, each row with a block that configures its cell (run once, when the
// row's cell is made) and a block run when the row is tapped. The table is the screen's view.
// Rebuilding (remove all sections, add them again, reload) is how a screen refreshes it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"

// The cell a static row gets; screens may derive their own kinds of cell from it.
class StaticTableViewCell : public UITableViewCell {
 public:
  explicit StaticTableViewCell(std::string reuseIdentifier)
      : UITableViewCell(UITableViewCellStyleDefault, std::move(reuseIdentifier)) {}
};

class StaticTableSection {
 public:
  using Configure = std::function<void(StaticTableViewCell& cell)>;
  using Select = std::function<void()>;

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  void addRow(Configure configure, Select select);
  std::size_t rowCount() const { return rows_.size(); }

 private:
  friend class StaticTableViewController;
  struct Row {
    Configure configure;
    Select select;
    std::shared_ptr<StaticTableViewCell> cell;
  };
  std::string title_;
  std::vector<Row> rows_;
};

class StaticTableViewController : public UIViewController,
                                  public UITableViewDataSource,
                                  public UITableViewDelegate {
 public:
  explicit StaticTableViewController(UITableViewStyle style);

  void removeAllSections();
  // The block receives the new section, already in place after the others.
  void addSection(const std::function<void(StaticTableSection& section)>& build);
  std::size_t sectionCount() const { return sections_.size(); }
  // Grey, centred text below the last section; line breaks make blank space.
  void setFooterText(const std::string& text);
  std::string footerText() const { return footerText_; }
  // The table (made with the view).
  std::shared_ptr<UITableView> tableView();

  void loadView() override;
  // Keeps the first rows clear of a navigation bar above the table, as the platform's table
  // screens do by themselves.
  void viewWillAppear(bool animated) override;

  std::int64_t numberOfSectionsInTableView(UITableView& tableView) override;
  std::int64_t numberOfRowsInSection(UITableView& tableView, std::int64_t section) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& tableView,
                                                         NSIndexPath indexPath) override;
  std::string titleForHeaderInSection(UITableView& tableView, std::int64_t section) override;
  void didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;

 private:
  StaticTableSection::Row* row(NSIndexPath indexPath);

  UITableViewStyle style_;
  std::vector<StaticTableSection> sections_;
  std::shared_ptr<UITableView> tableView_;
  std::string footerText_;
};
