#pragma once
// A vertical list of rows in sections, tiled on a scroll view: only the rows on screen have
// cells, and cells that scroll away are kept by reuse identifier for the data source to take
// again. Section titles show as plain headers above their rows; in the grouped style every
// section, titled or not, is set off from the one before by a gap of the header height, and a
// title shows in that gap on the table's background. A footer view may follow the last
// section. A tap on a row selects it (one at a time) and tells the delegate.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/NSIndexPath.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UITableViewCell.h"

class UITableView;

enum UITableViewStyle : int { UITableViewStylePlain = 0, UITableViewStyleGrouped = 1 };
enum UITableViewCellSeparatorStyle : int {
  UITableViewCellSeparatorStyleNone = 0,
  UITableViewCellSeparatorStyleSingleLine = 1,
};

// A section header: a label over a background, both replaceable in look by the delegate.
class UITableViewHeaderFooterView : public UIView {
 public:
  UITableViewHeaderFooterView();
  std::shared_ptr<UILabel> textLabel() const { return textLabel_; }
  std::shared_ptr<UIView> contentView() const { return contentView_; }
  std::shared_ptr<UIView> backgroundView() const { return backgroundView_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<UIView> backgroundView_;
  std::shared_ptr<UIView> contentView_;
  std::shared_ptr<UILabel> textLabel_;
};

class UITableViewDataSource {
 public:
  virtual ~UITableViewDataSource() = default;
  virtual std::int64_t numberOfSectionsInTableView(UITableView& tableView) { return 1; }
  virtual std::int64_t numberOfRowsInSection(UITableView& tableView, std::int64_t section) = 0;
  virtual std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& tableView,
                                                                 NSIndexPath indexPath) = 0;
  // Empty: the section has no header.
  virtual std::string titleForHeaderInSection(UITableView& tableView, std::int64_t section) {
    return {};
  }
};

class UITableViewDelegate : public UIScrollViewDelegate {
 public:
  virtual void didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) {}
  virtual void willDisplayHeaderView(UITableView& tableView, UITableViewHeaderFooterView& view,
                                     std::int64_t section) {}
};

class UITableView : public UIScrollView {
 public:
  static constexpr CGFloat kDefaultRowHeight = 44;
  static constexpr CGFloat kDefaultSectionHeaderHeight = 28;
  static constexpr CGFloat kDefaultGroupedSectionHeaderHeight = 38;

  explicit UITableView(CGRect frame = CGRectZero, UITableViewStyle style = UITableViewStylePlain);

  UITableViewStyle style() const { return style_; }
  void setDataSource(std::weak_ptr<UITableViewDataSource> dataSource);
  std::shared_ptr<UITableViewDataSource> dataSource() const { return dataSource_.lock(); }
  void setDelegate(std::weak_ptr<UITableViewDelegate> delegate);
  std::shared_ptr<UITableViewDelegate> tableDelegate() const { return tableDelegate_.lock(); }

  CGFloat rowHeight() const { return rowHeight_; }
  void setRowHeight(CGFloat height);
  CGFloat sectionHeaderHeight() const { return sectionHeaderHeight_; }
  void setSectionHeaderHeight(CGFloat height);
  // Separator lines are drawn between the rows of a section only once a colour has been set
  // (and the style is single-line); without one the table draws none.
  UITableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
  void setSeparatorStyle(UITableViewCellSeparatorStyle style);
  UIColorPtr separatorColor() const { return separatorColor_; }
  void setSeparatorColor(UIColorPtr color);

  // A view below the last section, as tall as its frame; it scrolls with the rows.
  UIViewPtr tableFooterView() const { return footerView_; }
  void setTableFooterView(UIViewPtr view);

  // Asks the data source again for everything; the selection is dropped.
  void reloadData();
  // A cell that scrolled away under this identifier, or null.
  std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);

  std::int64_t numberOfSections() const { return static_cast<std::int64_t>(sections_.size()); }
  std::int64_t numberOfRowsInSection(std::int64_t section) const;
  // Content coordinates.
  CGRect rectForRowAtIndexPath(NSIndexPath indexPath) const;
  CGRect rectForHeaderInSection(std::int64_t section) const;
  bool indexPathForRowAtPoint(CGPoint point, NSIndexPath& out) const;
  // Only cells on screen.
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(NSIndexPath indexPath) const;
  std::vector<std::shared_ptr<UITableViewCell>> visibleCells() const;
  std::shared_ptr<UITableViewHeaderFooterView> headerViewForSection(std::int64_t section) const;

  void selectRowAtIndexPath(NSIndexPath indexPath, bool animated);
  void deselectRowAtIndexPath(NSIndexPath indexPath, bool animated);
  bool indexPathForSelectedRow(NSIndexPath& out) const;

  void layoutSubviews() override;
  void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

 private:
  struct Section {
    std::string title;
    std::int64_t rows = 0;
    CGFloat top = 0;           // content y of the header (or first row)
    CGFloat headerHeight = 0;  // 0 without a title
  };
  void computeGeometry();
  void recycle(std::shared_ptr<UITableViewCell> cell);
  void unhighlight();
  void updateSeparator(UITableViewCell& cell, NSIndexPath path) const;

  UITableViewStyle style_;
  std::weak_ptr<UITableViewDataSource> dataSource_;
  std::weak_ptr<UITableViewDelegate> tableDelegate_;
  CGFloat rowHeight_ = kDefaultRowHeight;
  CGFloat sectionHeaderHeight_ = kDefaultSectionHeaderHeight;
  UITableViewCellSeparatorStyle separatorStyle_ = UITableViewCellSeparatorStyleSingleLine;
  UIColorPtr separatorColor_;
  UIViewPtr footerView_;
  CGFloat footerTop_ = 0;
  bool needsReload_ = true;
  std::vector<Section> sections_;
  std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> visible_;
  std::map<std::int64_t, std::shared_ptr<UITableViewHeaderFooterView>> headers_;
  std::map<std::string, std::vector<std::shared_ptr<UITableViewCell>>> reusable_;
  bool hasSelection_ = false;
  NSIndexPath selected_;
  bool hasHighlight_ = false;
  NSIndexPath highlighted_;
};
