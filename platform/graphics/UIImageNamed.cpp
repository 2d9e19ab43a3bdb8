// Images of the main bundle by name, cached for the life of the process.

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSBundle.h"
#include "platform/graphics/UIImage.h"

namespace {
bool isFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
}  // namespace

UIImagePtr UIImage::imageNamed(const std::string& name) {
  static std::mutex cacheLock;
  static std::map<std::string, UIImagePtr> cache;  // guarded by cacheLock
  if (name.empty()) return nullptr;
  {
    std::lock_guard<std::mutex> lock(cacheLock);
    auto cached = cache.find(name);
    if (cached != cache.end()) return cached->second;
  }
  std::string base = name, extension = ".png";
  auto dot = name.rfind('.');
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos) {
    base = name.substr(0, dot);
    extension = name.substr(dot);
  }
  const std::string root = NSBundle::mainBundle().resourcePath();
  UIImagePtr image;
  std::string retina = stringByAppendingPathComponent(root, base + "@2x" + extension);
  std::string plain = stringByAppendingPathComponent(root, base + extension);
  if (isFile(retina)) {
    std::vector<std::uint8_t> bytes;
    if (readFileContents(retina, bytes)) image = UIImage::imageWithData(bytes, 2);
  }
  if (!image && isFile(plain)) image = UIImage::imageWithContentsOfFile(plain);
  if (image) {
    std::lock_guard<std::mutex> lock(cacheLock);
    cache[name] = image;
  }
  return image;
}
