/*
 * Shows a horizontally scrolling row of equally wide items and tracks which one is current.
 * setItems2 copies the records, fixes the item width and reloads; layoutSubviews then keeps cells
 * for the items within the visible bounds and moves the others to a reuse pool. Taps arrive
 * through buttonClicked, while selectItem takes that same path for an item on screen and
 * dummyClicked for one that is not. curItem records the selection, and cellForItem reads it to
 * give later cells the right look. setMargin has to come before setItems2, which computes the
 * width from its values.
 */
#include "ui/BRNTabBar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/ui/UIScreen.h"

std::shared_ptr<CustomLayer> makeTabBarLayout() {
  auto layout = std::make_shared<CustomLayer>();
  layout->itemSize = CGSizeMake(10, 10);
  return layout;
}

BRNTabBar::BRNTabBar(CGRect frame) : UIScrollView(frame) {
  setContentInset(UIEdgeInsetsZero);
  H = static_cast<float>(frame.size.height);
  setShowsHorizontalScrollIndicator(false);
  setShowsVerticalScrollIndicator(false);
}

std::shared_ptr<BRNTabBar> BRNTabBar::createTabBar(CGRect frame, float ind) {
  auto bar = std::make_shared<BRNTabBar>(frame);
  float height = static_cast<float>(frame.size.height);
  // A height of 60 with ind 10 gives 50; with ind 60 nothing would remain, so the full height is
  // used. setItems2 replaces this width.
  bar->W = height - ind > 0 ? height - ind : height;
  bar->setCanCancelContentTouches(true);
  bar->setDelaysContentTouches(true);
  return bar;
}

// The rectangle is a bundle of four numbers, not an area: its width is the right margin and its
// height the title's font size.
void BRNTabBar::setMargin(CGRect margin, CGSize imagesize, int type) {
  m_leftmargin = static_cast<float>(margin.origin.x);
  m_topmargin = static_cast<float>(margin.origin.y);
  m_rightmargin = static_cast<float>(margin.size.width);
  m_fontsize = static_cast<float>(margin.size.height);
  m_picw = static_cast<float>(imagesize.width);
  m_pich = static_cast<float>(imagesize.height);
  m_type = type;
}

void BRNTabBar::setTintColor(UIColorPtr color) {
  barTint_ = color;
  UIView::setTintColor(std::move(color));
}

void BRNTabBar::setItems2(const BRNItemInfo* items, int count) {
  // The bar's copy is bounded: a count beyond it, below zero or without records is cut.
  if (!items || count < 0) count = 0;
  count = std::min(count, kMaxItems);
  // Too few items to fill the screen are spread by widening both margins. With a 320 point screen,
  // 4 items, a 40 point picture and margins of 5, u is 50 and e is 30 / 2 = 15, so the margins
  // become 20 and W becomes 80. The widened margins stay in the members, and a later call starts
  // from them unless setMargin runs again.
  if (!tabalign && count > 0) {
    float s = static_cast<float>(UIScreen::mainScreen().bounds().size.width);
    float u = m_picw + m_leftmargin + m_rightmargin;
    if (u * count < s - 10) {
      int e = static_cast<int>(s / count - u) / 2;
      m_leftmargin += e;
      m_rightmargin += e;
    }
  }
  W = m_picw + m_leftmargin + m_rightmargin;
  layout_ = makeTabBarLayout();
  layout_->itemSize = CGSizeMake(W, H);
  // itemnum must match the records copied below, since it is the bound for index checks elsewhere.
  // curItem is left as it was.
  itemnum = count;
  m_pinfo.assign(items, items + count);
  reloadData();
}

std::string BRNTabBar::itemTitleKey(int index) const {
  if (index < 0 || index >= itemnum) return std::string();
  return stringFromCharField(m_pinfo[index].title, sizeof m_pinfo[index].title);
}

std::string BRNTabBar::itemIconName(int index) const {
  if (index < 0 || index >= itemnum) return std::string();
  return stringFromCharField(m_pinfo[index].icon, sizeof m_pinfo[index].icon);
}

// ---------------------------------------------------------------------------------------------
// Cells

void BRNTabBar::reloadData() {
  // Cells go to the pool even if their index stays valid, because their buttons were built from
  // the old records. Layout is then forced, so new cells exist on return.
  for (auto& [index, cell] : visible_) {
    cell->removeFromSuperview();
    reusable_.push_back(cell);
  }
  visible_.clear();
  setContentSize(CGSizeMake(layout_->itemSize.width * itemnum, layout_->itemSize.height));
  setNeedsLayout();
  layoutIfNeeded();
}

void BRNTabBar::layoutSubviews() {
  CGRect visible = bounds();
  CGFloat w = layout_->itemSize.width;
  int first = 0, last = -1;
  // At offset 130 with width 320 and items of 80, first is 1 and last is 5. An item that starts
  // exactly at the right edge is left out. With no items, last stays -1, so all cells are recycled
  // and none built.
  if (itemnum > 0 && w > 0) {
    first = std::max(0, static_cast<int>(std::floor(visible.origin.x / w)));
    last = std::min(itemnum - 1,
                    static_cast<int>(std::ceil((visible.origin.x + visible.size.width) / w)) - 1);
  }
  // Recycling runs before building, so cells that just scrolled out can serve the items coming in.
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (it->first < first || it->first > last) {
      it->second->removeFromSuperview();
      reusable_.push_back(it->second);
      it = visible_.erase(it);
    } else {
      ++it;
    }
  }
  for (int i = first; i <= last; ++i) {
    if (visible_.count(i)) continue;
    auto cell = cellForItem(i);
    cell->setFrame(layout_->frameForItem(i));
    addSubview(cell);
    visible_[i] = cell;
  }
}

UIImagePtr BRNTabBar::iconForItem(int index) {
  // Sources in order of precedence: a picture in iconar, the named bundle, the delegate, then the
  // application's images. Once a bundle is named its result is final, even if null, and the
  // delegate is not asked.
  if (index >= 0 && static_cast<std::size_t>(index) < iconar.size() && iconar[index]) {
    return iconar[index];
  }
  std::string icon = itemIconName(index);
  if (!bundle.empty()) {
    return UIImage::imageWithContentsOfFile(NSBundle::mainBundle().resourcePath() + "/" + bundle +
                                            ".bundle/" + icon);
  }
  if (auto delegate = delegate2.lock()) {
    if (auto answer = delegate->barIcon(*this, index)) return *answer;
  }
  return UIImage::imageNamed(icon);
}

std::shared_ptr<MyCellButton> BRNTabBar::cellForItem(int index) {
  std::shared_ptr<MyCellButton> cell;
  if (!reusable_.empty()) {
    cell = reusable_.back();
    reusable_.pop_back();
  } else {
    cell = std::make_shared<MyCellButton>(CGRectZero);
  }
  // Just the outer cell is reused; the button is built anew for each item.
  if (cell->button) {
    cell->button->removeFromSuperview();
    cell->button.reset();
  }
  // Dots and other leftovers of the last item go with it.
  while (!cell->subviews().empty()) cell->subviews().back()->removeFromSuperview();

  std::string title = NSBundle::mainBundle().localizedStringForKey(itemTitleKey(index), "", "");
  UIImagePtr icon = iconForItem(index);
  int highlighted = 0;
  if (auto delegate = delegate2.lock())
    highlighted = delegate->isButtonSelected(*this, index).value_or(0);

  auto control = BRNButtonItem::createButton2(
      *cell, CGRectMake(0, 0, W, H), CGRectMake(m_leftmargin, m_topmargin, m_picw, m_pich),
      m_fontsize, m_pinfo[index].tag, icon, title, iconmargin);
  // The button gets the bar as its delegate before updateMode, since look 30 asks it for the tint.
  // createButton2 drew look 2, so the redraw after setType is needed.
  auto self = std::static_pointer_cast<BRNTabBar>(sharedView());
  control->setDelegate(std::static_pointer_cast<BRNButtonItemDelegate>(self));
  control->setType(m_type);
  control->setTag(index);
  control->updateMode();
  // Title colours follow updateMode because look 1 sets the title's colour itself.
  if (auto label = control->label()) {
    if (txtColor) label->setTextColor(txtColor);
    if (highlighted && selTxtColor) label->setTextColor(selTxtColor);
  }
  if (highlighted && selTxtColor) {
    // Centres the 4 point dot over the icon: a left margin of 20 and a picture 40 wide put it at x
    // = 38.
    auto dot = std::make_shared<UIView>(CGRectMake(m_leftmargin + m_picw * 0.5 - 2, 1, 4, 4));
    dot->setBackgroundColor(selTxtColor);
    dot->layer().setCornerRadius(2);
    dot->setClipsToBounds(true);
    control->addSubview(dot);
  }
  control->setMode(index == curItem ? 1 : 0);
  cell->button = control;
  return cell;
}

std::shared_ptr<MyCellButton> BRNTabBar::visibleCell(int index) const {
  auto it = visible_.find(index);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<MyCellButton>> BRNTabBar::visibleCells() const {
  std::vector<std::shared_ptr<MyCellButton>> cells;
  for (auto& [index, cell] : visible_) cells.push_back(cell);
  return cells;
}

// ---------------------------------------------------------------------------------------------
// Selection

void BRNTabBar::scrollCellIntoView(const BRNButtonItem& item) {
  int index = static_cast<int>(item.tag());
  CGRect cellFrame = layout_->frameForItem(index);
  float x = static_cast<float>(cellFrame.origin.x);
  float w = static_cast<float>(cellFrame.size.width);
  float o = static_cast<float>(contentOffset().x);
  float v = static_cast<float>(bounds().size.width);
  float c = static_cast<float>(contentSize().width);
  // The last item has nothing after it. Counting a margin there would ask for another scroll even
  // with the bar already at its far end.
  float after = index == itemnum - 1 ? 0 : m_leftmargin;
  if (x - m_rightmargin - o < 0) {
    std::printf("over left\n");
    setContentOffset(CGPointMake(std::max(x - 230, 0.0f), 0), true);
  } else if (x + w + after - o > v) {
    std::printf("over right\n");
    // For an item at 400, 80 wide, in a bar of 320 with content of 640, n starts at 400, and as
    // 720 exceeds 640 it becomes 320.
    float n = x + w - 80;
    std::printf("newoffx=%f, contsize=%f,itemw=%f\n", n, c,
                static_cast<float>(item.bounds().size.width));
    if (v + n > c) n = c - v;
    // Content narrower than the bar would ask for a negative offset: stay at the start.
    n = std::max(n, 0.0f);
    setContentOffset(CGPointMake(n, 0), true);
  }
}

int BRNTabBar::buttonClicked(BRNButtonItem& item, int act) {
  auto keep = sharedView();
  int index = static_cast<int>(item.tag());
  // Tapping the current item again is silent unless nocheck is set or its ptr is one of the repeat
  // tags, which notify whatever act says. Returning 1 keeps the button active.
  if (!nocheck && index == curItem) {
    if (item.ptr() == kRepeatTag1 || item.ptr() == kRepeatTag2) {
      if (auto delegate = delegate2.lock()) delegate->barButtonClicked(*this, item.ptr(), index);
    }
    return 1;
  }
  if (index != curItem) scrollCellIntoView(item);
  // deSelect finds the old button through curItem, so it must run before curItem changes. It also
  // precedes setMode(1), because with nocheck both may be the same button.
  deSelect();
  item.setMode(1);
  curItem = index;
  if (act) {
    if (auto delegate = delegate2.lock()) delegate->barButtonClicked(*this, item.ptr(), index);
  }
  return 1;
}

void BRNTabBar::selectItem(std::int64_t index, int act) {
  if (itemnum == 0 || index < 0 || index >= itemnum) return;
  int i = static_cast<int>(index);
  if (auto cell = visibleCell(i); cell && cell->button) {
    auto control = cell->button;  // the click may recycle the cell
    buttonClicked(*control, act);
  } else {
    dummyClicked(i, act);
  }
}

void BRNTabBar::selectItemPtr(std::int64_t tag, int act) {
  for (int i = 0; i < itemnum; ++i) {
    if (m_pinfo[i].tag == tag) {
      selectItem(i, act);
      return;
    }
  }
}

// Selects an item that has no cell. curItem is set before scrolling so that the cell built for it
// comes up active. Unlike buttonClicked, it notifies for the current item too when act is set.
int BRNTabBar::dummyClicked(int index, int act) {
  if (index < 0 || index >= itemnum) return 1;
  if (curItem != index) {
    deSelect();
    curItem = index;
    scrollRectToVisible(layout_->frameForItem(index), false);
  }
  if (act) {
    if (auto delegate = delegate2.lock()) {
      delegate->barButtonClicked(*this, m_pinfo[index].tag, index);
    }
  }
  return 1;
}

void BRNTabBar::deSelect() {
  // A current item off screen needs no redraw, as its next cell takes its mode from curItem.
  for (auto& [index, cell] : visible_) {
    if (cell->button && cell->button->tag() == curItem) cell->button->setMode(0);
  }
}

void BRNTabBar::updateItemPtr(std::int64_t tag) {
  for (int i = 0; i < itemnum; ++i) {
    if (m_pinfo[i].tag != tag) continue;
    auto it = visible_.find(i);
    if (it == visible_.end()) continue;  // rebuilt when it scrolls into view
    auto old = it->second;
    visible_.erase(it);
    old->removeFromSuperview();
    // cellForItem takes the last pooled cell, so this same cell comes straight back with a new
    // button.
    reusable_.push_back(old);
    auto cell = cellForItem(i);
    cell->setFrame(layout_->frameForItem(i));
    addSubview(cell);
    visible_[i] = cell;
  }
}

// Acts on visible items alone. An item carrying kRepeatTag1 passes the selection to its right
// neighbour, and selectItem ignores the index if there is none.
void BRNTabBar::selectItemSpec(std::int64_t index, int act) {
  for (auto& [i, cell] : visible_) {
    if (!cell->button || cell->button->tag() != index) continue;
    if (cell->button->ptr() == kRepeatTag1) {
      selectItem(index + 1, act);
    } else {
      auto control = cell->button;
      buttonClicked(*control, act);
    }
    // Leaves the loop at once, since the click may have changed visible_.
    return;
  }
}
