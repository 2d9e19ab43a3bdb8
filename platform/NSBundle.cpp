/*
 * Finds files in the resource folder and loads images from it by name. pathForResource looks at
 * the disk on each call, while imageNamed answers from its cache once an image has loaded.
 */
#include "platform/NSBundle.h"

#include <sys/stat.h>

#include "platform/FileSystem.h"

namespace {
bool isFile(const std::string& path) {
  struct stat info;
  // A folder of the same name does not count as a resource.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
}  // namespace

NSBundle& NSBundle::mainBundle() {
  static NSBundle bundle;
  return bundle;
}

std::string NSBundle::resourcePath() const { return ::resourcePath(); }

std::string NSBundle::pathForResource(const std::string& name, const std::string& type) const {
  std::string file = type.empty() ? name : name + "." + type;
  std::string path = stringByAppendingPathComponent(resourcePath(), file);
  return isFile(path) ? path : std::string();
}

UIImagePtr NSBundle::imageNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  auto cached = images_.find(name);
  if (cached != images_.end()) return cached->second;
  std::string base = name, extension = ".png";
  auto dot = name.rfind('.');
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos) {
    base = name.substr(0, dot);
    extension = name.substr(dot);
  }
  UIImagePtr image;
  std::string retina = stringByAppendingPathComponent(resourcePath(), base + "@2x" + extension);
  std::string plain = stringByAppendingPathComponent(resourcePath(), base + extension);
  if (isFile(retina)) {
    std::vector<std::uint8_t> bytes;
    if (readFileContents(retina, bytes)) image = UIImage::imageWithData(bytes, 2);
  }
  // Also reached when the "@2x" file exists but could not be read or decoded.
  if (!image && isFile(plain)) image = UIImage::imageWithContentsOfFile(plain);
  // Failures are not kept, so a later call tries the disk again. The key is the name as given: "c"
  // and "c.png" get separate entries.
  if (image) images_[name] = image;
  return image;
}
