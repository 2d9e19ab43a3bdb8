/*
 * Copies fixed item tables into BRNItemInfo records and builds a configured BRNTabBar from them.
 */
#include "overlay/photoedit/PhotoToolBars.h"

#include <cstdio>

std::vector<BRNItemInfo> photoBarRecords(const PhotoAspectItem* items, std::size_t count) {
  std::vector<BRNItemInfo> records;
  for (std::size_t i = 0; i < count; ++i) {
    BRNItemInfo record{};
    // snprintf cuts a text that is too long for the record's array and still ends it with a null
    // character.
    std::snprintf(record.title, sizeof record.title, "%s", items[i].title);
    std::snprintf(record.icon, sizeof record.icon, "%s", items[i].icon);
    record.tag = items[i].tag;
    records.push_back(record);
  }
  return records;
}

std::shared_ptr<BRNTabBar> makePhotoAspectBar(CGRect frame, const PhotoAspectItem* items,
                                              std::size_t count, UIColorPtr background,
                                              std::weak_ptr<BRNBarDelegate> delegate) {
  auto bar = BRNTabBar::createTabBar(frame, 0);
  bar->setMargin(CGRectMake(10, 5, 10, 9), CGSizeMake(25, 25), 8);
  bar->setBackgroundColor(std::move(background));
  bar->setTextColor(UIColor::whiteColor());
  const std::vector<BRNItemInfo> records = photoBarRecords(items, count);
  bar->setItems2(records.data(), static_cast<int>(records.size()));
  bar->selectItem(0, 0);
  // Set only after the first item is selected, so that building the bar cannot reach the delegate.
  bar->setDelegate2(std::move(delegate));
  return bar;
}
