#pragma once
// A place in a list or grid: a section and a row (tables) or item (collections).

#include <compare>
#include <cstdint>
#include <vector>

struct NSIndexPath {
  std::int64_t section = 0;
  std::int64_t row = 0;

  static NSIndexPath indexPathForRow(std::int64_t row, std::int64_t section) {
    return {section, row};
  }
  static NSIndexPath indexPathForItem(std::int64_t item, std::int64_t section) {
    return {section, item};
  }
  std::int64_t item() const { return row; }

  auto operator<=>(const NSIndexPath&) const = default;
};
