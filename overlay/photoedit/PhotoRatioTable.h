#pragma once
// The aspect choices the crop tool offers in its row and the rotate tool in its ratio bar:
// title (shown localised), icon image of the main bundle, and the tag a tap reports. Tag 0 is a
// free rectangle, tag 1 the displayed image's own ratio, tags 2 to 10 fixed ratios.

#include <array>
#include <string>

#include "platform/graphics/CGGeometry.h"

struct PhotoAspectItem {
  const char* title;
  const char* icon;
  int tag;
};

inline constexpr int kPhotoAspectCustom = 0;
inline constexpr int kPhotoAspectOriginal = 1;

// The crop tool's eleven items, "Custom" first.
const std::array<PhotoAspectItem, 11>& photoCropAspectItems();
// The rotate tool's ten items, "Original" first (no free ratio: the grid is the whole picture).
const std::array<PhotoAspectItem, 10>& photoRotateAspectItems();

// Width and height of a tag's ratio: (1, 1) for tags 0, 1 and anything above 10 (callers
// replace tag 1 with the displayed image's size).
CGSize photoAspectRatio(int tag);

// The largest rectangle of ratio width : height inside `area`, centred in it; sides in single
// precision. A ratio or an area with a side that is not a positive finite number gives `area`.
CGRect photoLargestRectOfRatio(CGSize ratio, CGRect area);
