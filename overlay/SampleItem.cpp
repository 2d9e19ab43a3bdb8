/*
 * Turns a numbered sample in a folder into a SampleItem in two stages. loadSampleItem reads only
 * the description and derives the mode, key lists and file paths; what it finds wrong goes into
 * `problem`, so the list still gets a row. prepareSampleItem later opens the videos and decodes
 * the pictures of such an item, and refuses one with a recorded problem.
 */
#include "overlay/SampleItem.h"

#include <cmath>

#include "faceswap/AnimatedImage.h"
#include "overlay/DVObj.h"
#include "overlay/engine/VideoItem.h"
#include "platform/foundation/FileSystem.h"
#include "platform/media/AVAsset.h"

namespace {

constexpr int kNumbersPerKey = 5;

// The pattern must hold exactly one %d: "exp%d.plist" with 3 gives "exp3.plist". A name over 63
// characters would be cut.
std::string samplePath(const std::string& folder, const char* pattern, int i) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, i);
  return stringByAppendingPathComponent(folder, name);
}

std::vector<CropItem> keysUnder(const PropertyList& description, const char* key) {
  const PropertyList* numbers = description.find(key);
  return numbers ? cropItemsFromNumbers(*numbers) : std::vector<CropItem>{};
}

// The mode as the description writes it: a number or a numeric string, read as an integer.
// Anything else (no number, not finite, out of the int range) is no mode at all.
bool readMode(const PropertyList& description, std::int32_t& mode) {
  const PropertyList* type = description.find("type");
  // A description without a type counts as video over video, and so does one that could not be
  // read, which loadSampleItem replaces by an empty one.
  if (!type) {
    mode = kSampleVideoOverVideo;
    return true;
  }
  const double value = type->number(NAN);
  // The limit of 1e9 lies inside the 32-bit range, so the cast below is defined. It drops the
  // fraction: 1.9 becomes mode 1.
  if (!std::isfinite(value) || std::fabs(value) > 1e9) return false;
  mode = static_cast<std::int32_t>(value);
  return true;
}

// Needs the type to be set already, as it picks the extensions: sample 3 as image over video gets
// file3_f.jpg and file3_b.mp4. Whether the files exist is not looked at.
void setPaths(SampleItem& item, const std::string& folder, int i) {
  const bool frontIsPicture = item.type == kSampleImageOverVideo;
  const bool backIsPicture = item.type == kSampleVideoOverImage;
  item.frontPath = samplePath(folder, frontIsPicture ? "file%d_f.jpg" : "file%d_f.mp4", i);
  item.backPath = samplePath(folder, backIsPicture ? "file%d_b.jpg" : "file%d_b.mp4", i);
  item.resultPath = samplePath(folder, "file%d_r.mp4", i);
  item.frontThumb = samplePath(folder, "thumb%d_f.jpg", i);
  item.backThumb = samplePath(folder, "thumb%d_b.jpg", i);
  item.resultThumb = samplePath(folder, "thumb%d_r.jpg", i);
}

// The lists a mode uses must each be usable; a missing description already fails later on its
// empty crop keys, as the list expects.
std::string checkLists(const SampleItem& item) {
  std::string why;
  // A picture side has no crop keys to check. Empty lists pass here; prepareSampleItem tests the
  // placement keys again without that exemption.
  const bool frontVideo = item.type != kSampleImageOverVideo;
  const bool backVideo = item.type != kSampleVideoOverImage;
  if (frontVideo && !item.frontAr.empty() && !isUsableKeyList(item.frontAr, &why))
    return "foreground crop keys: " + why;
  if (backVideo && !item.backAr.empty() && !isUsableKeyList(item.backAr, &why))
    return "background crop keys: " + why;
  if (!item.posAr.empty() && !isUsableKeyList(item.posAr, &why)) return "placement keys: " + why;
  return {};
}

UIImagePtr pictureAt(const std::string& path, std::string& why) {
  std::vector<std::uint8_t> data;
  std::string error;
  if (!readFileContents(path, data, kSamplePictureMaxBytes, error)) {
    why = path + ": " + error;
    return nullptr;
  }
  UIImagePtr image = imageWithThumb(data, 1);
  if (!image) why = path + ": not a picture";
  return image;
}

std::shared_ptr<DVObj> videoAt(const std::string& path, const std::vector<CropItem>& keys,
                               std::string& why) {
  auto video = std::make_shared<DVObj>(AVURLAsset::URLAssetWithURL(path));
  video->car = keys;
  // Asking this before recreateItem lets a file that won't load report the asset's own error.
  if (!video->ass->isReadable()) {
    why = path + ": " + video->ass->loadError();
    return nullptr;
  }
  if (!video->recreateItem(&why)) {
    why = path + ": " + why;
    return nullptr;
  }
  return video;
}

}  // namespace

std::string sampleFolder() {
  return stringByAppendingPathComponent(resourcePath(), "sample.bundle");
}

std::vector<CropItem> cropItemsFromNumbers(const PropertyList& numbers) {
  if (!numbers.isArray()) return {};
  const PropertyList::Array& items = numbers.items();
  // A trailing group of fewer than five numbers is no key.
  const std::size_t whole = items.size() / kNumbersPerKey * kNumbersPerKey;
  // With 12 numbers `whole` is 10, giving two keys. An entry that is no number becomes NAN instead
  // of being skipped, which would shift the numbers after it into wrong places.
  std::vector<float> floats;
  floats.reserve(whole);
  for (std::size_t i = 0; i < whole; ++i) {
    floats.push_back(static_cast<float>(items[i].number(NAN)));
  }
  // Checking is put off so that checkLists can name the faulty list in its message.
  return cropItemsFromNumbers(floats, nullptr, KeyListCheck::Later)
      .value_or(std::vector<CropItem>{});
}

// The result is never null; callers look at `problem`. The two early returns leave keys and paths
// empty.
SampleItemPtr loadSampleItem(const std::string& folder, int i) {
  auto item = std::make_shared<SampleItem>();
  PropertyList description;
  std::string error;
  if (!readPropertyListFile(samplePath(folder, "exp%d.plist", i), description, error) ||
      !description.isDictionary()) {
    description = PropertyList();
  }
  if (!readMode(description, item->type)) {
    item->type = -1;
    item->problem = "the mode is not a number";
    return item;
  }
  // Relies on the mode constants being consecutive, with video over video the lowest and image
  // over video the highest.
  if (item->type < kSampleVideoOverVideo || item->type > kSampleImageOverVideo) {
    item->problem = "unknown mode " + std::to_string(item->type);
    return item;
  }
  if (item->type != kSampleImageOverVideo) item->frontAr = keysUnder(description, "frontAr");
  if (item->type != kSampleVideoOverImage) item->backAr = keysUnder(description, "backAr");
  item->posAr = keysUnder(description, "posAr");
  setPaths(*item, folder, i);
  item->problem = checkLists(*item);
  return item;
}

SampleItemPtr loadSampleItem(int i) { return loadSampleItem(sampleFolder(), i); }

// Returns the same item, now filled, or null with the reason in `why`, which may itself be null.
// The cheap checks come first, before any media file is opened.
SampleItemPtr prepareSampleItem(const SampleItemPtr& item, std::string* why) {
  std::string reason;
  auto fail = [&](const std::string& text) -> SampleItemPtr {
    if (why) *why = text;
    return nullptr;
  };
  if (!item) return fail("no sample");
  if (!item->problem.empty()) return fail(item->problem);
  std::string placement;
  if (!isUsableKeyList(item->posAr, &placement)) return fail("placement keys: " + placement);
  std::shared_ptr<DVObj> front, back;
  UIImagePtr frontImg, backImg;
  if (item->type != kSampleImageOverVideo) {
    if (!(front = videoAt(item->frontPath, item->frontAr, reason))) return fail(reason);
  } else if (!(frontImg = pictureAt(item->frontPath, reason))) {
    return fail(reason);
  }
  if (item->type != kSampleVideoOverImage) {
    if (!(back = videoAt(item->backPath, item->backAr, reason))) return fail(reason);
  } else if (!(backImg = pictureAt(item->backPath, reason))) {
    return fail(reason);
  }
  // Stored only once both sides have loaded, so a failure leaves the item as it was. The unused
  // form of each side is set to null: image over video has frontImg and backObj, but no frontObj
  // or backImg.
  item->frontObj = front;
  item->backObj = back;
  item->frontImg = frontImg;
  item->backImg = backImg;
  return item;
}
