/*
 * Loads pictures and files their names in a mutex-guarded map keyed by image address, which
 * artName reads back without keeping an image alive.
 */
#include "app/AppArt.h"

#include <map>
#include <memory>
#include <mutex>

#include "faceswap/ImageOperations.h"

namespace {
std::mutex namesLock;  // guards names
std::map<const UIImage*, std::pair<std::weak_ptr<UIImage>, std::string>> names;
}  // namespace

void rememberArtName(const UIImagePtr& image, const std::string& name) {
  if (!image) return;
  std::lock_guard<std::mutex> guard(namesLock);
  // Dropping dead entries at each insert keeps the map from growing with released images.
  for (auto it = names.begin(); it != names.end();) {
    it = it->second.first.expired() ? names.erase(it) : std::next(it);
  }
  names[image.get()] = {image, name};
}

std::string artName(const UIImage* image) {
  std::lock_guard<std::mutex> guard(namesLock);
  auto it = names.find(image);
  // The expiry test matters because a new image can reuse a dead one's address.
  if (it == names.end() || it->second.first.expired()) return "";
  return it->second.second;
}

UIImagePtr artNamed(const std::string& name) {
  UIImagePtr image = imageNamedRVL(name);
  rememberArtName(image, name);
  return image;
}

UIImagePtr bundleArtNamed(const std::string& name) {
  UIImagePtr image = UIImage::imageNamed(name);
  rememberArtName(image, name);
  return image;
}
