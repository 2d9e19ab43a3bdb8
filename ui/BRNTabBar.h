#pragma once
// The horizontal, scrolling icon bar of the face screens and the overlay editor. Its owner
// hands it a table of fixed item records; the bar copies them, shows one cell per record
// (an item control with icon and optional title), keeps one item selected, scrolls the
// selection into view and reports taps through its delegate.
//
// Cells live only while they are on screen: the bar tiles them from the content offset in
// layoutSubviews and recycles those that scroll away, so a table of 4096 records costs a
// screenful of views.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIScrollView.h"
#include "ui/BRNButtonItem.h"

// One item record, laid out as the owners' constant tables have it.
struct BRNItemInfo {
  char title[64];  // localisation key of the title, NUL-terminated UTF-8
  char icon[64];   // file name of the icon, NUL-terminated
  std::int64_t tag;
};

class BRNTabBar;

class BRNBarDelegate {
 public:
  virtual ~BRNBarDelegate() = default;
  // An item was tapped (or selected from code with act set). The result is not used.
  virtual int barButtonClicked(BRNTabBar& bar, std::int64_t ptr, int index) = 0;
  // Optional: the icon of an item; no answer (nullopt) lets the bar load it by name.
  virtual std::optional<UIImagePtr> barIcon(BRNTabBar& bar, int ind) { return std::nullopt; }
  // Optional: non-zero marks the item as highlighted.
  virtual std::optional<int> isButtonSelected(BRNTabBar& bar, int ind) { return std::nullopt; }
};

// The collection cell that shows one item control.
class MyCellButton : public UIView {
 public:
  using UIView::UIView;
  std::shared_ptr<BRNButtonItem> button;
};

// The bar's layout: one row of equal cells, no spacing or insets, scrolling sideways.
struct CustomLayer {
  CGSize itemSize{10, 10};
  bool scrollsHorizontally = true;
  CGFloat minimumLineSpacing = 0;
  CGFloat minimumInteritemSpacing = 0;
  // The frame of item `index`, in content coordinates.
  CGRect frameForItem(int index) const {
    return CGRectMake(itemSize.width * index, 0, itemSize.width, itemSize.height);
  }
};

std::shared_ptr<CustomLayer> makeTabBarLayout();

class BRNTabBar : public UIScrollView, public BRNButtonItemDelegate {
 public:
  // A bar holds at most this many records; longer tables are cut.
  static constexpr int kMaxItems = 4096;
  // Tags whose repeated tap is still reported.
  static constexpr std::int64_t kRepeatTag1 = 511;
  static constexpr std::int64_t kRepeatTag2 = 767;

  // The platform's plain initialiser: like createTabBar but W stays 0 and content touches
  // keep the platform's defaults.
  explicit BRNTabBar(CGRect frame);
  // The usual way in: cell width is the frame height less the bottom inset (when that leaves
  // something), no scroll indicators, nothing selected.
  static std::shared_ptr<BRNTabBar> createTabBar(CGRect frame, float ind);

  // Drags that start on an item always scroll the bar.
  bool touchesShouldCancelInContentView(UIView* view) override { return true; }

  // margin: x left, y top, width right margin, height the title font size (0.1 or less: no
  // titles); imagesize: the icon frame; type: the look of every item.
  void setMargin(CGRect margin, CGSize imagesize, int type);
  void setTextColor(UIColorPtr color) { txtColor = std::move(color); }
  void setSelTxtColor(UIColorPtr color) { selTxtColor = std::move(color); }
  void setBundle(std::string name) { bundle = std::move(name); }
  void setIconar(std::vector<UIImagePtr> icons) { iconar = std::move(icons); }
  void setIconmargin(float margin) { iconmargin = margin; }
  void setTabalign(int align) { tabalign = align; }
  void setNocheck(int value) { nocheck = value; }
  void setDelegate2(std::weak_ptr<BRNBarDelegate> delegate) { delegate2 = std::move(delegate); }
  void setTintColor(UIColorPtr color);
  UIColorPtr tintColor() const override { return barTint_; }

  // Copies `count` records (clamped to 0..kMaxItems; none when `items` is null), centres them
  // when they fit the screen (unless tabalign) and reloads.
  void setItems2(const BRNItemInfo* items, int count);

  void selectItem(std::int64_t index, int act);
  void selectItemPtr(std::int64_t tag, int act);
  int dummyClicked(int index, int act);
  void deSelect();
  void updateItemPtr(std::int64_t tag);
  void selectItemSpec(std::int64_t index, int act);

  // BRNButtonItemDelegate: a tap on an item control.
  int buttonClicked(BRNButtonItem& item, int act) override;

  void layoutSubviews() override;

  // The visible cell of an item, or null when it is off screen.
  std::shared_ptr<MyCellButton> visibleCell(int index) const;
  std::vector<std::shared_ptr<MyCellButton>> visibleCells() const;
  const std::vector<BRNItemInfo>& items() const { return m_pinfo; }
  std::shared_ptr<CustomLayer> layout() const { return layout_; }
  // The title key and icon name of a record, length-capped and valid UTF-8.
  std::string itemTitleKey(int index) const;
  std::string itemIconName(int index) const;

  // State, as the owners read and set it.
  float m_picw = 0, m_pich = 0;
  float m_leftmargin = 0, m_topmargin = 0, m_rightmargin = 0;
  float m_fontsize = 0;
  int m_type = 0;
  int itemnum = 0;
  int tabalign = 0;
  int curItem = -1;
  float W = 0, H = 0;
  std::weak_ptr<BRNBarDelegate> delegate2;
  UIColorPtr txtColor;
  UIColorPtr selTxtColor;
  std::string bundle;
  std::vector<UIImagePtr> iconar;
  float iconmargin = 0;
  int nocheck = 0;

 private:
  void reloadData();
  std::shared_ptr<MyCellButton> cellForItem(int index);
  UIImagePtr iconForItem(int index);
  void scrollCellIntoView(const BRNButtonItem& item);

  std::vector<BRNItemInfo> m_pinfo;
  std::shared_ptr<CustomLayer> layout_ = makeTabBarLayout();
  std::map<int, std::shared_ptr<MyCellButton>> visible_;
  std::vector<std::shared_ptr<MyCellButton>> reusable_;
  UIColorPtr barTint_;
};
