/*
 * Holds the aspect choices of both tools and the arithmetic that fits a ratio into an area. The
 * rotate list is derived from the crop list, and a choice's tag, not its position, leads to its
 * ratio.
 */
#include "overlay/photoedit/PhotoRatioTable.h"

#include <cmath>

const std::array<PhotoAspectItem, 11>& photoCropAspectItems() {
  static const std::array<PhotoAspectItem, 11> items = {{
      {"Custom", "custom1.png", 0},
      {"Original", "original.png", 1},
      {"1:1", "1_1.png", 2},
      {"4:3", "4_3.png", 3},
      {"3:4", "3_4.png", 4},
      {"16:9", "16_9.png", 5},
      {"9:16", "9_16.png", 6},
      {"3:2", "3_2.png", 7},
      {"2:3", "2_3.png", 8},
      {"5:4", "5_4.png", 9},
      {"4:5", "4_5.png", 10},
  }};
  return items;
}

const std::array<PhotoAspectItem, 10>& photoRotateAspectItems() {
  static const std::array<PhotoAspectItem, 10> items = [] {
    std::array<PhotoAspectItem, 10> rotate{};
    // Skips the free choice but keeps the tags, so position 0 here carries tag 1.
    for (std::size_t i = 0; i < rotate.size(); ++i) rotate[i] = photoCropAspectItems()[i + 1];
    return rotate;
  }();
  return items;
}

CGSize photoAspectRatio(int tag) {
  static constexpr float kRatios[11][2] = {{1, 1},  {1, 1}, {1, 1}, {4, 3}, {3, 4}, {16, 9},
                                           {9, 16}, {3, 2}, {2, 3}, {5, 4}, {4, 5}};
  // Guards the table index; negative tags give 1:1 as well.
  if (tag < 0 || tag > 10) return CGSizeMake(1, 1);
  return CGSizeMake(kRatios[tag][0], kRatios[tag][1]);
}

CGRect photoLargestRectOfRatio(CGSize ratio, CGRect area) {
  auto usable = [](double v) { return v > 0 && std::isfinite(v); };
  if (!usable(ratio.width) || !usable(ratio.height) || !usable(area.size.width) ||
      !usable(area.size.height)) {
    return area;
  }
  const float g = static_cast<float>(ratio.width), f = static_cast<float>(ratio.height);
  const float aw = static_cast<float>(area.size.width), ah = static_cast<float>(area.size.height);
  float width, height;
  // An area no wider in shape than the ratio limits the width: 16:9 in 400 x 800 gives 400 x 225.
  // Otherwise the height limits: 4:3 in 400 x 200 gives about 266.7 x 200.
  if (aw / ah <= g / f) {
    width = aw;
    height = aw * f / g;
  } else {
    height = ah;
    width = ah * g / f;
  }
  return CGRectMake(area.origin.x + (area.size.width - width) / 2,
                    area.origin.y + (area.size.height - height) / 2, width, height);
}
