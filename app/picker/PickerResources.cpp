#include "app/picker/PickerResources.h"

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileSystem.h"

namespace {

// The bundle's folder, or empty when the application ships none.
const std::string& pickerBundlePath() {
  static DispatchOnce once;
  static std::string path;
  dispatchOnce(once, [] {
    const std::string folder = stringByAppendingPathComponent(resourcePath(), "PQPicker.bundle");
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) path = folder;
  });
  return path;
}

}  // namespace

std::string pickerLocalizedString(const std::string& key) {
  if (pickerBundlePath().empty()) return {};
  // The picker's texts are in English, which is what its keys say; with no translation table
  // in the bundle every key stands for itself.
  return key;
}

UIImagePtr PQHelp::imageNamedRVL(const std::string& name) {
  const std::string& bundle = pickerBundlePath();
  if (bundle.empty() || name.empty()) return nullptr;
  // Every album row and cell asks for the same few images: each file is read once.
  static std::mutex lock;  // guards loaded
  static std::map<std::string, UIImagePtr> loaded;
  std::lock_guard<std::mutex> guard(lock);
  if (auto found = loaded.find(name); found != loaded.end()) return found->second;
  UIImagePtr& image = loaded[name];
  for (const std::string& candidate : {name, name + ".png"}) {
    std::vector<std::uint8_t> bytes;
    if (!readFileContents(stringByAppendingPathComponent(bundle, candidate), bytes,
                          kUIImageMaxFileBytes))
      continue;
    // The bundle's images are drawn at twice their point size.
    if ((image = UIImage::imageWithData(bytes, 2))) break;
  }
  return image;
}

UIImagePtr PQHelp::imageWithColor(const UIColorPtr& color) {
  if (!color) return nullptr;
  const auto channel = [&](CGFloat value) {
    return static_cast<std::uint8_t>(value * color->alpha() * 255 + 0.5);
  };
  const std::uint8_t pixel[4] = {channel(color->red()), channel(color->green()),
                                 channel(color->blue()),
                                 static_cast<std::uint8_t>(color->alpha() * 255 + 0.5)};
  return UIImage::imageWithRGBA(pixel, 1, 1);
}
