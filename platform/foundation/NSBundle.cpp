#include "platform/foundation/NSBundle.h"

#include <sys/stat.h>

#include "platform/foundation/FileSystem.h"

namespace {
bool isFile(const std::string& path) {
  struct stat info;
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

std::string NSBundle::localizedStringForKey(const std::string& key, const std::string& value,
                                            const std::string& table) const {
  return value.empty() ? key : value;
}
