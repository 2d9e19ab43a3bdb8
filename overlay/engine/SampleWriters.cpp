/*
 * Turns the keys and pictures of an edit into numbered files in one folder. A writer first puts
 * the key lists and the mode into a property list, then saves a JPEG for each side, and for a
 * picture side a second JPEG. Keys travel from the item's crop effect through a flat list of
 * numbers into the property list. A failed file does not stop the ones after it; the result is
 * true only when all of them were written. The folder name is the shared state here, read under a
 * mutex each time a file name is built, so it should not change while a sample is being written.
 */
#include "overlay/engine/SampleWriters.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "overlay/engine/RVLCropObj.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/PropertyList.h"

namespace {

constexpr float kThumbnailQuality = 0.8f;
constexpr float kPictureQuality = 0.85f;

std::mutex folderLock;  // guards exportFolder
// Built on the first call and handed out by reference, so a caller holds folderLock for as long as
// it uses the string.
std::string& exportFolder() {
  static std::string folder;
  return folder;
}

// The pattern must hold exactly one %d, which n fills: "exp%d.plist" with 3 gives "exp3.plist".
// snprintf cuts a name off at 63 characters instead of overrunning the buffer.
std::string fileIn(const char* pattern, int n) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, n);
  return stringByAppendingPathComponent(sampleExportFolder(), name);
}

PropertyList numberList(const std::vector<CropItem>& keys) {
  PropertyList::Array numbers;
  for (float value : cropItemsToNumbers(keys)) numbers.push_back(PropertyList::real(value));
  return PropertyList::array(std::move(numbers));
}

// A null item, or one whose effect is not a crop, gives an empty list, so the description then
// holds an empty array under that key.
std::vector<CropItem> cropKeysOf(const VideoItemPtr& item) {
  auto crop = item ? std::dynamic_pointer_cast<RVLCropObj>(item->effect()) : nullptr;
  return crop ? crop->car : std::vector<CropItem>{};
}

bool writeJPEG(const UIImagePtr& image, float quality, const std::string& path) {
  const auto jpeg = UIImageJPEGRepresentation(image, quality);
  // An empty encoding counts as a failure and leaves whatever is already at the path untouched.
  return !jpeg.empty() && writeFileAtomically(path, jpeg);
}

// The side as the editor shows it: its crop, upright. The composition of a crop item keeps the
// frames in their stored orientation, so a thumbnail of it would show a phone's portrait clip
// on its side; that is only the fallback.
bool writeThumbnail(const VideoItemPtr& item, const std::string& path) {
  if (!item) return false;
  UIImagePtr frame = renderedFrameOfItem(*item, kSampleThumbnailSeconds);
  if (!frame) frame = thumbnailOfAsset(item->ass, kSampleThumbnailSeconds);
  return writeJPEG(frame, kThumbnailQuality, path);
}

bool writeDescription(PropertyList::Dictionary entries, int n) {
  return writePropertyListFile(fileIn("exp%d.plist", n),
                               PropertyList::dictionary(std::move(entries)));
}

}  // namespace

std::string sampleExportFolder() {
  {
    std::lock_guard<std::mutex> hold(folderLock);
    // The copy to return is made before the lock is released.
    if (!exportFolder().empty()) return exportFolder();
  }
  const char* fromEnvironment = std::getenv("FACESWAP_SAMPLE_EXPORT");
  // A variable that is set but empty counts as unset.
  if (fromEnvironment && *fromEnvironment) return fromEnvironment;
  return stringByAppendingPathComponent(documentsDirectory(), "samples");
}

void setSampleExportFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(folderLock);
  exportFolder() = folder;
}

bool writeSampleVideoVideo(const VideoItemPtr& foreground, const VideoItemPtr& background,
                           const std::vector<CropItem>& placement, int n) {
  bool ok = writeDescription({{"frontAr", numberList(cropKeysOf(foreground))},
                              {"backAr", numberList(cropKeysOf(background))},
                              {"posAr", numberList(placement)},
                              {"type", PropertyList::string("0")}},
                             n);
  // The call stands left of the && so that it runs even when ok is already false; the other way
  // round, one failure would skip the remaining files.
  ok = writeThumbnail(foreground, fileIn("thumb%d_f.jpg", n)) && ok;
  return writeThumbnail(background, fileIn("thumb%d_b.jpg", n)) && ok;
}

bool writeSampleVideoImage(const VideoItemPtr& foreground, const UIImagePtr& background,
                           const std::vector<CropItem>& placement, int n) {
  bool ok = writeDescription({{"frontAr", numberList(cropKeysOf(foreground))},
                              {"posAr", numberList(placement)},
                              {"type", PropertyList::string("1")}},
                             n);
  ok = writeThumbnail(foreground, fileIn("thumb%d_f.jpg", n)) && ok;
  ok = writeJPEG(background, kThumbnailQuality, fileIn("thumb%d_b.jpg", n)) && ok;
  return writeJPEG(background, kPictureQuality, fileIn("file%d_b.jpg", n)) && ok;
}

bool writeSampleImageVideo(const UIImagePtr& foreground, const VideoItemPtr& background,
                           const std::vector<CropItem>& placement, int n) {
  bool ok = writeDescription({{"backAr", numberList(cropKeysOf(background))},
                              {"posAr", numberList(placement)},
                              {"type", PropertyList::string("2")}},
                             n);
  ok = writeJPEG(foreground, kThumbnailQuality, fileIn("thumb%d_f.jpg", n)) && ok;
  ok = writeJPEG(foreground, kPictureQuality, fileIn("file%d_f.jpg", n)) && ok;
  return writeThumbnail(background, fileIn("thumb%d_b.jpg", n)) && ok;
}
