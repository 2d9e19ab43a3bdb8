#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "ui/BRNTabBar.h"

namespace {

BRNItemInfo record(const char* title, const char* icon, std::int64_t tag) {
  BRNItemInfo info{};
  std::strncpy(info.title, title, sizeof info.title - 1);
  std::strncpy(info.icon, icon, sizeof info.icon - 1);
  info.tag = tag;
  return info;
}

std::vector<BRNItemInfo> records(int count, std::int64_t firstTag = 1) {
  std::vector<BRNItemInfo> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(record(("item" + std::to_string(i)).c_str(), "none.png", firstTag + i));
  }
  return out;
}

struct BarOwner : BRNBarDelegate {
  std::vector<std::pair<std::int64_t, int>> clicks;
  std::map<int, UIImagePtr> icons;
  std::set<int> highlighted;
  int barButtonClicked(BRNTabBar&, std::int64_t ptr, int index) override {
    clicks.emplace_back(ptr, index);
    return 0;
  }
  std::optional<UIImagePtr> barIcon(BRNTabBar&, int ind) override {
    auto it = icons.find(ind);
    if (it == icons.end()) return std::nullopt;
    return it->second;
  }
  std::optional<int> isButtonSelected(BRNTabBar&, int ind) override {
    return highlighted.count(ind) ? 1 : 0;
  }
};

// A bar along the bottom of a 375-point-wide window: icons 25 wide, margins 10 and 10.
struct Fixture {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<BRNTabBar> bar = BRNTabBar::createTabBar(CGRectMake(0, 587, 375, 80), 0);
  std::shared_ptr<BarOwner> owner = std::make_shared<BarOwner>();

  explicit Fixture(float fontsize = 0) {
    UIScreen::mainScreen().reset();
    window->makeKeyAndVisible();
    window->addSubview(bar);
    bar->setMargin(CGRectMake(10, 5, 10, fontsize), CGSizeMake(25, 25), 2);
    bar->setDelegate2(owner);
  }
  CGPoint centreOf(int index) const {
    auto cell = bar->visibleCell(index);
    return cell->convertPointToView(
        CGPointMake(cell->bounds().size.width / 2, cell->bounds().size.height / 2), nullptr);
  }
};

}  // namespace

TEST(BRNTabBar, CentresItemsThatFitAndScrollsThoseThatDoNot) {
  struct Case {
    const char* name;
    int count;
    int tabalign;
    float expectedMargin;
    float expectedW;
  };
  const Case cases[] = {
      // u = 45, 225 < 365: e = int(int(75 - 45) / 2) = 15 on each side.
      {"five fit and are centred", 5, 0, 25, 75},
      // 3 items: e = int(int(125 - 45) / 2) = 40.
      {"three fit", 3, 0, 50, 125},
      // 8 * 45 = 360 < 365: e = int(int(46.875 - 45) / 2) = 0.
      {"eight just fit, nothing to add", 8, 0, 10, 45},
      {"twenty do not fit", 20, 0, 10, 45},
      {"alignment off keeps margins", 5, 1, 10, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.bar->setTabalign(c.tabalign);
    auto items = records(c.count);
    f.bar->setItems2(items.data(), c.count);
    EXPECT_EQ(f.bar->m_leftmargin, c.expectedMargin);
    EXPECT_EQ(f.bar->m_rightmargin, c.expectedMargin);
    EXPECT_EQ(f.bar->W, c.expectedW);
    EXPECT_EQ(f.bar->contentSize().width, c.expectedW * c.count);
    // The view tree: cells side by side, the icon frame at the widened left margin.
    auto cell = f.bar->visibleCell(1);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(CGRectEqualToRect(cell->frame(), CGRectMake(c.expectedW, 0, c.expectedW, 80)));
    EXPECT_TRUE(CGRectEqualToRect(cell->button->outview()->frame(),
                                  CGRectMake(c.expectedMargin, 5, 25, 25)));
    EXPECT_EQ(cell->button->type(), 2);
    EXPECT_EQ(cell->button->ptr(), 2);
    int shown = static_cast<int>(f.bar->visibleCells().size());
    EXPECT_EQ(shown, std::min(c.count, static_cast<int>(std::ceil(375 / c.expectedW))));
  }
}

TEST(BRNTabBar, CreationPathsSetTheCellSize) {
  TestRunLoop loop;
  auto made = BRNTabBar::createTabBar(CGRectMake(0, 0, 375, 80), 34);
  EXPECT_EQ(made->W, 46);
  EXPECT_EQ(made->H, 80);
  EXPECT_EQ(made->curItem, -1);
  EXPECT_FALSE(made->showsHorizontalScrollIndicator());
  EXPECT_TRUE(made->delaysContentTouches());
  EXPECT_TRUE(made->canCancelContentTouches());
  EXPECT_EQ(BRNTabBar::createTabBar(CGRectMake(0, 0, 375, 30), 34)->W, 30);
  auto plain = std::make_shared<BRNTabBar>(CGRectMake(0, 0, 375, 60));
  EXPECT_EQ(plain->W, 0);
  EXPECT_EQ(plain->H, 60);
  EXPECT_EQ(plain->curItem, -1);
}

TEST(BRNTabBar, RecordCountIsClampedAndZeroIsHarmless) {
  struct Case {
    const char* name;
    int count;
    bool nullRecords;
    int expected;
  };
  const Case cases[] = {{"zero", 0, false, 0},
                        {"negative", -3, false, 0},
                        {"null records", 5, true, 0},
                        {"the cap", 4096, false, 4096},
                        {"beyond the cap", 4097, false, 4096}};
  auto items = records(4097);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.bar->setItems2(c.nullRecords ? nullptr : items.data(), c.count);
    EXPECT_EQ(f.bar->itemnum, c.expected);
    EXPECT_EQ(f.bar->items().size(), static_cast<std::size_t>(c.expected));
    EXPECT_EQ(f.bar->contentSize().width, f.bar->W * c.expected);
    f.bar->selectItem(0, 1);
    f.bar->selectItem(c.expected, 1);  // one past the end: nothing
    f.bar->selectItemPtr(4097, 1);     // the record cut off is not there
    if (c.expected == 0) {
      EXPECT_EQ(f.bar->curItem, -1);
      EXPECT_TRUE(f.owner->clicks.empty());
      EXPECT_TRUE(f.bar->visibleCells().empty());
    } else {
      EXPECT_EQ(f.bar->curItem, 0);
      EXPECT_EQ(f.owner->clicks.size(), 1u);
    }
  }
}

TEST(BRNTabBar, SelectFromCodeMovesSelectionScrollsAndReports) {
  Fixture f;
  auto items = records(20, 100);
  f.bar->setItems2(items.data(), 20);
  // Out of range does nothing.
  for (std::int64_t index : {std::int64_t{-1}, std::int64_t{20}, std::int64_t{1} << 40}) {
    f.bar->selectItem(index, 1);
  }
  EXPECT_EQ(f.bar->curItem, -1);
  EXPECT_TRUE(f.owner->clicks.empty());

  // A visible item: selected, shown active, reported.
  f.bar->selectItem(2, 1);
  EXPECT_EQ(f.bar->curItem, 2);
  EXPECT_EQ(f.bar->visibleCell(2)->button->mode(), 1);
  EXPECT_EQ(f.owner->clicks.back(), std::make_pair(std::int64_t{102}, 2));

  // An off-screen item: the old one is deselected, the bar jumps to show it, and it reports.
  EXPECT_FALSE(f.bar->visibleCell(15));
  f.bar->selectItem(15, 1);
  EXPECT_EQ(f.bar->curItem, 15);
  EXPECT_EQ(f.bar->contentOffset().x, 16 * 45 - 375);  // its right edge at the bar's right edge
  ASSERT_TRUE(f.bar->visibleCell(15));
  EXPECT_EQ(f.bar->visibleCell(15)->button->mode(), 1);
  EXPECT_EQ(f.owner->clicks.back(), std::make_pair(std::int64_t{115}, 15));

  // Without act nothing is reported; by tag finds the first record.
  f.bar->selectItemPtr(104, 0);
  EXPECT_EQ(f.bar->curItem, 4);
  EXPECT_EQ(f.owner->clicks.size(), 2u);
  f.loop.advance(1);
  ASSERT_TRUE(f.bar->visibleCell(4));
  EXPECT_EQ(f.bar->visibleCell(4)->button->mode(), 1);
  for (auto& cell : f.bar->visibleCells()) {
    if (cell->button->tag() != 4) EXPECT_EQ(cell->button->mode(), 0);
  }
}

TEST(BRNTabBar, RepeatedTapIsReportedOnlyForTheSpecialTagsOrWithoutCheck) {
  struct Case {
    const char* name;
    std::int64_t tag;
    int nocheck;
    std::size_t expectedReports;
  };
  const Case cases[] = {{"plain tag", 3, 0, 1},
                        {"tag 511", 511, 0, 2},
                        {"tag 767", 767, 0, 2},
                        {"no check", 3, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::vector<BRNItemInfo> items = {record("a", "a", 1), record("b", "b", c.tag),
                                      record("c", "c", 9)};
    f.bar->setNocheck(c.nocheck);
    f.bar->setItems2(items.data(), 3);
    f.window->tap(f.centreOf(1));
    f.loop.advance(1);
    EXPECT_EQ(f.bar->curItem, 1);
    f.window->tap(f.centreOf(1));
    f.loop.advance(1);
    EXPECT_EQ(f.bar->curItem, 1);
    EXPECT_EQ(f.bar->visibleCell(1)->button->mode(), 1);  // still selected
    EXPECT_EQ(f.owner->clicks.size(), c.expectedReports);
  }
}

TEST(BRNTabBar, TapSelectsScrollsRightAndADragScrollsWithoutSelecting) {
  Fixture f;
  auto items = records(20);
  f.bar->setItems2(items.data(), 20);
  // Item 8 is cut by the right edge (x 360..405): a tap selects it and scrolls to x + w - 80.
  f.window->tap(CGPointMake(365, 620));
  EXPECT_EQ(f.bar->curItem, 8);
  f.loop.advance(1);
  EXPECT_EQ(f.bar->contentOffset().x, 360 + 45 - 80);
  // Near the end the offset stops at the content's end.
  f.bar->setContentOffset(CGPointMake(450, 0));
  f.window->tap(CGPointMake(370, 620));  // item 18 at 810..855, shown at 360..405
  f.loop.advance(1);
  EXPECT_EQ(f.bar->curItem, 18);
  EXPECT_EQ(f.bar->contentOffset().x, 900 - 375);
  // Back to the left: an item cut by the left edge scrolls to max(x - 230, 0).
  f.bar->setContentOffset(CGPointMake(100, 0));
  f.window->tap(CGPointMake(5, 620));  // item 2 at 90..135
  f.loop.advance(1);
  EXPECT_EQ(f.bar->curItem, 2);
  EXPECT_EQ(f.bar->contentOffset().x, 0);
  EXPECT_EQ(f.owner->clicks.size(), 3u);

  // A drag that starts on an item scrolls the bar; the item is not selected.
  f.window->sendTouch(UITouchPhaseBegan, {300, 620});
  for (int i = 1; i <= 10; ++i) {
    f.loop.advance(1.0 / 60);
    f.window->sendTouch(UITouchPhaseMoved, {300.0 - 15 * i, 620});
  }
  f.window->sendTouch(UITouchPhaseEnded, {150, 620});
  f.loop.advance(4);
  EXPECT_GT(f.bar->contentOffset().x, 100);
  EXPECT_EQ(f.bar->curItem, 2);
  EXPECT_EQ(f.owner->clicks.size(), 3u);
  // Recycled cells keep the selection: scrolling back shows item 2 active.
  f.bar->setContentOffset(CGPointMake(0, 0));
  EXPECT_EQ(f.bar->visibleCell(2)->button->mode(), 1);
}

TEST(BRNTabBar, OverRightNeverScrollsToANegativeOffset) {
  Fixture f;
  f.bar->setTabalign(1);
  auto items = records(4);
  f.bar->setItems2(items.data(), 4);  // 180 points of content in a 375-point bar
  // Pulled past the start (a bounce), the last item seems to stick out on the right.
  f.bar->setContentOffset(CGPointMake(-220, 0));
  ASSERT_TRUE(f.bar->visibleCell(3));
  f.bar->buttonClicked(*f.bar->visibleCell(3)->button, 1);
  f.loop.advance(1);
  EXPECT_EQ(f.bar->curItem, 3);
  EXPECT_EQ(f.bar->contentOffset().x, 0);
}

TEST(BRNTabBar, RecordFieldsAreCappedAndRepairedAndIconsComeFromTheRightSource) {
  Fixture f(10);
  std::vector<BRNItemInfo> items = records(3);
  // A title filling all 64 bytes with no terminator, one byte of it invalid UTF-8.
  std::memset(items[0].title, 'x', sizeof items[0].title);
  items[0].title[5] = static_cast<char>(0xC3);
  std::memset(items[0].icon, 'y', sizeof items[0].icon);
  UIImagePtr listed = UIImage::imageWithRGBA(std::vector<std::uint8_t>(16, 255).data(), 2, 2);
  UIImagePtr asked = UIImage::imageWithRGBA(std::vector<std::uint8_t>(16, 128).data(), 2, 2);
  f.bar->setIconar({listed});  // shorter than the table
  f.owner->icons[2] = asked;
  f.owner->highlighted = {1};
  f.bar->setSelTxtColor(UIColor::colorWithRed(1, 0, 0, 1));
  f.bar->setItems2(items.data(), 3);

  std::string title = f.bar->itemTitleKey(0);
  EXPECT_EQ(title, std::string(5, 'x') + "\xEF\xBF\xBD" + std::string(58, 'x'));
  EXPECT_EQ(f.bar->itemIconName(0), std::string(64, 'y'));
  // An untranslated key shows as itself.
  EXPECT_EQ(f.bar->visibleCell(0)->button->label()->text(), title);
  EXPECT_EQ(f.bar->visibleCell(1)->button->label()->text(), "item1");
  // Icons: the list where it has an entry, then the delegate, then (missing) by name.
  EXPECT_EQ(f.bar->visibleCell(0)->button->imageview()->image(), listed);
  EXPECT_EQ(f.bar->visibleCell(2)->button->imageview()->image(), asked);
  EXPECT_EQ(f.bar->visibleCell(1)->button->imageview()->image(), nullptr);
  // The highlighted item has the selection colour and its dot.
  auto control = f.bar->visibleCell(1)->button;
  EXPECT_EQ(control->label()->textColor()->red(), 1);
  auto dot = control->subviews().back();
  EXPECT_TRUE(CGRectEqualToRect(dot->frame(), CGRectMake(f.bar->m_leftmargin + 12.5 - 2, 1, 4, 4)));

  // updateItemPtr rebuilds the item, now without its highlight.
  f.owner->highlighted.clear();
  f.bar->updateItemPtr(items[1].tag);
  EXPECT_NE(f.bar->visibleCell(1)->button, control);
  EXPECT_EQ(f.bar->visibleCell(1)->subviews().size(), 1u);
  auto colour = f.bar->visibleCell(1)->button->label()->textColor();
  EXPECT_TRUE(!colour || colour->red() == 0);
  EXPECT_EQ(f.bar->visibleCell(0)->button->imageview()->image(), listed);  // untouched
}
