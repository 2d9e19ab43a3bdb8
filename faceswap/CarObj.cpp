#include "faceswap/CarObj.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "faceswap/PointFile.h"
#include "platform/foundation/FileSystem.h"
#include "platform/graphics/UIGraphics.h"

namespace fs = std::filesystem;

namespace {

constexpr double kJpegQuality = 0.8;

bool makeFolder(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  return fs::is_directory(path, error);
}

// Stored photos are written here at most 2048 pixels a side; even at full quality such a JPEG
// stays far below this. A larger file is not one of ours and is not read whole at start-up.
constexpr std::size_t kMaxStoredPhotoBytes = 32 << 20;

UIImagePtr readPhoto(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!readFileContents(path, bytes, kMaxStoredPhotoBytes, error)) {
    std::fprintf(stderr, "stored face: %s\n", error.c_str());
    return nullptr;
  }
  return UIImage::imageWithData(bytes);
}

std::optional<mm> defaultFaceShape() {
  return readPointFile(fs::path(resourcePath()) / "pvo.bundle" / "fdef.pt");
}

}  // namespace

std::string CarObj::jpegPath(const std::string& name, const std::string& path) {
  return path + "/" + name + ".jpg";
}

std::string CarObj::pointPath(const std::string& name, const std::string& path) {
  return path + "/" + name + ".pt";
}

bool CarObj::save(const std::string& name, const std::string& path) const {
  if (!image_) return false;
  const std::vector<std::uint8_t> jpeg = UIImageJPEGRepresentation(image_, kJpegQuality);
  if (jpeg.empty()) return false;
  if (!makeFolder(path)) return false;
  if (!writePointFile(pointPath(name, path), pos_)) return false;
  return writeFileAtomically(jpegPath(name, path), jpeg);
}

bool CarObj::update(const std::string& name, const std::string& path) const {
  if (!makeFolder(path)) return false;
  return writePointFile(pointPath(name, path), pos_);
}

UIImagePtr CarObj::decodeimg(const UIImagePtr& image) {
  if (!image) return nullptr;
  // Files are decoded eagerly; an upright image at scale 1 would be redrawn pixel for pixel,
  // a copy of a full-size photo on the way to every swap.
  if (image->imageOrientation() == UIImageOrientationUp && image->scale() == 1) return image;
  const CGSize size = image->size();
  UIGraphicsBeginImageContextWithOptions(size, false, 1);
  image->drawInRect(CGRectMake(0, 0, size.width, size.height));
  UIImagePtr decoded = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return decoded;
}

bool CarObj::load(const std::string& name, const std::string& path,
                  const LandmarkDetection& detect) {
  image_ = decodeimg(readPhoto(jpegPath(name, path)));
  name_ = name;
  const auto stored = readPointFile(pointPath(name, path));
  if (stored && !image_) {
    pos_ = *stored;
    return false;
  }
  if (stored) {
    const CGSize size = image_->size();
    if (pointsHoldFace(*stored, size.width, size.height)) {
      pos_ = *stored;
      return true;
    }
    std::fprintf(stderr, "%s holds no face (%d points); finding them again\n",
                 pointPath(name, path).c_str(), stored->np);
  }
  pos_ = mm{};
  // Without a photo there is nothing to detect in and nothing to fit the default shape to;
  // leave the damaged file for a later load rather than write a meaningless one.
  if (!image_) return false;
  std::optional<mm> points;
  if (detect) points = detect(image_);
  if (!points) {
    const auto shape = defaultFaceShape();
    if (!shape) {
      std::fprintf(stderr, "default face shape missing or damaged: %s has no points\n",
                   name.c_str());
      return true;
    }
    const CGSize size = image_->size();
    points = fitDefaultShape(*shape, static_cast<int>(size.width), static_cast<int>(size.height));
  }
  pos_ = *points;
  writePointFile(pointPath(name, path), pos_);
  return true;
}

bool CarObj::remove(const std::string& name, const std::string& path) {
  std::error_code jpegError, pointError;
  fs::remove(jpegPath(name, path), jpegError);
  fs::remove(pointPath(name, path), pointError);
  return !jpegError && !pointError;
}
