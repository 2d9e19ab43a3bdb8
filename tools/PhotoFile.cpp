/*
 * Loads a photo in the form the swap works on and moves its points into that same form.
 * readPhotoFile decodes, straightens and limits the picture, and stops at the first step that
 * fails, with the reason in `error`. The ratios it stores are what fitPointsToPhoto multiplies by,
 * so points must be paired with the PhotoFile of their own picture.
 */
#include "tools/PhotoFile.h"

#include <cstdint>
#include <vector>

#include "faceswap/ImageOperations.h"
#include "platform/foundation/FileSystem.h"

PhotoFile readPhotoFile(const std::string& path) {
  PhotoFile photo;
  std::vector<std::uint8_t> bytes;
  if (!readFileContents(path, bytes, kMaxPhotoFileBytes, photo.error)) return photo;
  const UIImagePtr decoded = UIImage::imageWithData(bytes);
  if (!decoded) {
    photo.error = UIImageLastError();
    return photo;
  }
  bytes = {};
  const UIImagePtr upright = fixOrientation(decoded);
  const UIImagePtr limited = upright ? limitSize(upright, kPhotoSideLimit) : nullptr;
  if (!limited) {
    photo.error = "the photo cannot be straightened or scaled";
    return photo;
  }
  photo.image = limited;
  // An upright 4000 x 3000 photo limited to 2048 x 1536 gives 0.512 on both axes, so a point at x
  // = 1000 moves to 512.
  photo.scaleX = limited->size().width / upright->size().width;
  photo.scaleY = limited->size().height / upright->size().height;
  return photo;
}

std::string fitPointsToPhoto(mm& points, const PhotoFile& photo) {
  if (!photo.image) return "there is no photo for the points";
  mm scaled = points;
  const int n = points.np < 0 ? 0 : (points.np > 256 ? 256 : points.np);
  for (int i = 0; i < n; ++i) {
    scaled.x[i] = static_cast<float>(points.x[i] * photo.scaleX);
    scaled.y[i] = static_cast<float>(points.y[i] * photo.scaleY);
  }
  const CGSize size = photo.image->size();
  if (!pointsNearImage(scaled, n, size.width, size.height)) {
    // Dividing by the scale recovers the stored size for the message: 2048 / 0.512 gives 4000.
    const auto side = [](double pixels, double scale) {
      return std::to_string(static_cast<long>(pixels / scale + 0.5));
    };
    return "the points lie far outside the photo of " + side(size.width, photo.scaleX) + " x " +
           side(size.height, photo.scaleY) + " pixels";
  }
  points = scaled;
  return {};
}
