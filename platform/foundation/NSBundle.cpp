/*
 * Looks up resource files and information values through one shared bundle object, filled with its
 * shipped information when first built. A file's path is handed out only after a check on disk.
 */
#include "platform/foundation/NSBundle.h"

#include <sys/stat.h>

#include "platform/foundation/FileSystem.h"

namespace {
// stat follows symbolic links, so a link to a regular file passes while a folder does not.
bool isFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
}  // namespace

NSBundle& NSBundle::mainBundle() {
  static NSBundle bundle;
  return bundle;
}

// The leading :: picks the free function; without it this method would call itself endlessly.
std::string NSBundle::resourcePath() const { return ::resourcePath(); }

std::string NSBundle::pathForResource(const std::string& name, const std::string& type) const {
  std::string file = type.empty() ? name : name + "." + type;
  std::string path = stringByAppendingPathComponent(resourcePath(), file);
  return isFile(path) ? path : std::string();
}

std::string NSBundle::localizedStringForKey(const std::string& key, const std::string& value,
                                            const std::string& table) const {
  return value.empty() ? key : value;
}

std::string NSBundle::objectForInfoDictionaryKey(const std::string& key) const {
  // Presence decides, not content: a localized entry with an empty value still hides the one in
  // info_.
  if (auto found = localizedInfo_.find(key); found != localizedInfo_.end()) return found->second;
  if (auto found = info_.find(key); found != info_.end()) return found->second;
  return {};
}

void NSBundle::resetInfoDictionaries() {
  info_ = {{"CFBundleName", "faceswap"},
           {"CFBundleDisplayName", "Morvex"},
           {"CFBundleVersion", "1.0"},
           {"CFBundleIdentifier", "org.faceswap.FaceSwap"}};
  localizedInfo_.clear();
}
