// Point files and .pts text from arbitrary bytes: refused or read, never a crash, and what
// is read lies within the range of any image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "faceswap/PointFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto points = pointSetFromFileBytes(std::span<const std::uint8_t>(data, size))) {
    if (points->np < 0 || points->np > 256 || !pointsInRange(*points, points->np)) std::abort();
    const auto bytes = pointFileBytes(*points);
    if (std::memcmp(bytes.data(), data, size) != 0) std::abort();
    // A set taken as a face has its 68 points on or near the photo.
    if (pointsHoldFace(*points, 640, 480) &&
        (points->np != 68 || !pointsNearImage(*points, 68, 640, 480)))
      std::abort();
  }
  if (const auto points =
          pointSetFromPtsText(std::string_view(reinterpret_cast<const char*>(data), size))) {
    if (points->np < 0 || points->np > 256) std::abort();
    // No point of a sound set lies far outside every image.
    if (!pointsInRange(*points, points->np)) std::abort();
  }
  const mm shape = fitDefaultShape(mm{}, static_cast<int>(size), 7);
  (void)shape;
  return 0;
}
