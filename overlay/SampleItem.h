#pragma once
// The built-in samples of the overlay editor: sample i (1 to 7) is a property list
// "exp<i>.plist" in the sample folder naming its mode and key lists, beside its media files and
// thumbnails. Loading reads the description only; preparing opens the media and builds the
// edited videos, each time a sample is chosen.
//
// Key lists in a description are flat arrays of numbers (or numeric strings), five a key:
// time in seconds, x, y, width, height. A description whose numbers are not finite, whose keys
// are smaller than 4 pixels a side or whose mode is not 0 to 2 loads, so that the list can show
// it, but never prepares: it opens nothing, as a sample with a missing description does.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "overlay/engine/CropItem.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/UIImage.h"

class DVObj;

// Modes, as the descriptions write them ("type").
inline constexpr std::int32_t kSampleVideoOverVideo = 0;
inline constexpr std::int32_t kSampleVideoOverImage = 1;
inline constexpr std::int32_t kSampleImageOverVideo = 2;
inline constexpr int kSampleCount = 7;
// A picture side of a sample (still, GIF or JIF1 container) is read whole: larger files are
// refused rather than read.
inline constexpr std::size_t kSamplePictureMaxBytes = 64u << 20;

struct SampleItem {
  std::shared_ptr<DVObj> frontObj, backObj;  // the video sides, made by prepareSampleItem
  UIImagePtr frontImg, backImg;              // the picture sides, made by prepareSampleItem
  std::int32_t type = kSampleVideoOverVideo;
  std::vector<CropItem> frontAr, backAr;  // crop keys of the foreground and background videos
  std::vector<CropItem> posAr;            // placement keys of the foreground on the background
  std::string frontPath, backPath, resultPath;
  std::string frontThumb, backThumb, resultThumb;
  // Why the description cannot be used (bad numbers, bad mode); empty when it can.
  std::string problem;
};

using SampleItemPtr = std::shared_ptr<SampleItem>;

// The folder of the built-in samples: "sample.bundle" in the resource folder.
std::string sampleFolder();

// Sample i's description from `folder`: always an item. A missing or unreadable description
// gives mode 0 with empty lists; lists the description lacks are empty. Modes 0 to 2 get their
// file and thumbnail paths; another mode keeps only `type` (and a problem). Opens no media.
SampleItemPtr loadSampleItem(const std::string& folder, int i);
SampleItemPtr loadSampleItem(int i);

// count / 5 keys (a trailing group of fewer than five is ignored): time, x, y, width, height,
// each read as a float; an element that is no number reads as NaN (and so fails
// isUsableKeyList). Empty for a value that is not an array.
std::vector<CropItem> cropItemsFromNumbers(const PropertyList& numbers);

// The item with its media opened and its edited videos built, or null (with the reason in
// `why` when given) when the description has a problem, a video side has no usable crop key or
// cannot be built, or a picture side does not decode.
SampleItemPtr prepareSampleItem(const SampleItemPtr& item, std::string* why = nullptr);
