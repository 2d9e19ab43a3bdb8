// Images of the main bundle by name, cached for the life of the process.

#include <map>
#include <mutex>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSBundle.h"
#include "platform/graphics/UIImage.h"

UIImagePtr UIImage::imageNamed(const std::string& name) {
  static std::mutex cacheLock;
  static std::map<std::string, UIImagePtr> cache;  // guarded by cacheLock
  // The lock covers only the lookup. Decoding runs outside it, so two threads asking for the same
  // new name may both decode it, and the later store replaces the earlier one.
  if (name.empty()) return nullptr;
  {
    std::lock_guard<std::mutex> lock(cacheLock);
    auto cached = cache.find(name);
    if (cached != cache.end()) return cached->second;
  }
  std::string base = name, extension = ".png";
  auto dot = name.rfind('.');
  // Only a dot after the last slash starts an extension: "star.jpg" splits, but "icons.v2/star"
  // keeps ".png".
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos) {
    base = name.substr(0, dot);
    extension = name.substr(dot);
  }
  const NSBundle& bundle = NSBundle::mainBundle();
  UIImagePtr image;
  const std::string retina = bundle.pathForResource(base + "@2x" + extension, "");
  if (!retina.empty()) {
    std::vector<std::uint8_t> bytes;
    if (readFileContents(retina, bytes, kUIImageMaxFileBytes))
      image = UIImage::imageWithData(bytes, 2);
  }
  const std::string plain = bundle.pathForResource(base + extension, "");
  // The plain file also serves when the "@2x" one exists but cannot be read or decoded.
  if (!image && !plain.empty()) image = UIImage::imageWithContentsOfFile(plain);
  // Failures are not stored, so a missing name is searched for again on the next call.
  if (image) {
    std::lock_guard<std::mutex> lock(cacheLock);
    cache[name] = image;
  }
  return image;
}
