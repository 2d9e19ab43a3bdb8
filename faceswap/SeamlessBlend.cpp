#include "faceswap/SeamlessBlend.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <string>

#include "faceswap/PoissonClone.h"
#include "parallel/ParallelFor.h"

namespace {

// A read-only view: the solver never writes into its inputs.
cv::Mat viewOfRGBA(const std::uint32_t* pixels, int width, int height) {
  return cv::Mat(height, width, CV_8UC4, const_cast<std::uint32_t*>(pixels));
}

// out[x] = 255 where the pixel's alpha is at least 128, else 0, for x in [1, count).
__attribute__((target_clones("avx2", "default"))) void alphaMaskRow(const std::uint8_t* rgba,
                                                                    int count, std::uint8_t* out) {
#pragma omp simd
  for (int x = 1; x < count; ++x) out[x] = rgba[x * 4 + 3] >= 128 ? 255 : 0;
}

// The first set byte of a mask row from either end, eight bytes at a time over the empty
// margins either side of a face; -1 for an empty row.
int firstSet(const std::uint8_t* row, int width) {
  int x = 0;
  for (std::uint64_t word = 0; x + 8 <= width; x += 8) {
    std::memcpy(&word, row + x, 8);
    if (word) break;
  }
  for (; x < width; ++x)
    if (row[x]) return x;
  return -1;
}

int lastSet(const std::uint8_t* row, int width) {
  int x = width;
  for (std::uint64_t word = 0; x >= 8; x -= 8) {
    std::memcpy(&word, row + x - 8, 8);
    if (word) break;
  }
  for (--x; x >= 0; --x)
    if (row[x]) return x;
  return -1;
}

}  // namespace

// One pass over the rows on all cores, the box found on the way.
cv::Mat cloneMaskFromAlpha(const cv::Mat& face, cv::Rect& box) {
  const int width = face.cols, height = face.rows;
  box = cv::Rect();
  if (face.type() != CV_8UC4) return cv::Mat();
  if (width <= 0 || height <= 0) return cv::Mat(std::max(height, 0), std::max(width, 0), CV_8UC1);
  cv::Mat mask(height, width, CV_8UC1);
  int minX = INT_MAX, maxX = -1, minY = INT_MAX, maxY = -1;
  std::mutex boxLock;  // guards the four bounds above
  parallel::parallelFor(height, 32, [&](long begin, long end) {
    int x0 = INT_MAX, x1 = -1, y0 = INT_MAX, y1 = -1;
    for (long row = begin; row < end; ++row) {
      const int y = static_cast<int>(row);
      std::uint8_t* out = mask.ptr<std::uint8_t>(y);
      if (y == 0 || y == height - 1) {
        std::memset(out, 0, static_cast<std::size_t>(width));
        continue;
      }
      out[0] = 0;
      out[width - 1] = 0;
      alphaMaskRow(face.ptr<std::uint8_t>(y), width - 1, out);
      const int first = firstSet(out, width);
      if (first < 0) continue;
      x0 = std::min(x0, first);
      x1 = std::max(x1, lastSet(out, width));
      y0 = std::min(y0, y);
      y1 = y;
    }
    if (y1 < 0) return;
    const std::lock_guard<std::mutex> hold(boxLock);
    minX = std::min(minX, x0);
    maxX = std::max(maxX, x1);
    minY = std::min(minY, y0);
    maxY = std::max(maxY, y1);
  });
  box = maxY < 0 ? cv::Rect() : cv::Rect(minX, minY, maxX - minX + 1, maxY - minY + 1);
  return mask;
}

cv::Mat cloneMaskFromAlpha(const std::uint32_t* face, std::int32_t width, std::int32_t height) {
  cv::Rect box;
  return cloneMaskFromAlpha(viewOfRGBA(face, width, height), box);
}

// A region under kMinBlendSide pixels on a side, which OpenCV cannot clone.
bool tooSmall(int width, int height, BlendResult& result) {
  if (width >= kMinBlendSide && height >= kMinBlendSide) return false;
  result.status = BlendStatus::RegionTooSmall;
  result.message = "region of " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels is too small to blend";
  return true;
}

BlendResult seamlessBlend(const cv::Mat& base, const cv::Mat& face, cv::Mat& out,
                          CloneGuidance guidance) {
  BlendResult result;
  if (tooSmall(base.cols, base.rows, result)) return result;
  if (base.type() != CV_8UC4 || face.type() != CV_8UC4 || face.size() != base.size()) {
    result.status = BlendStatus::CloneFailed;
    result.message = "seamless clone failed: the base and the face differ in size or type";
    return result;
  }
  try {
    cv::Rect box;
    const cv::Mat mask = cloneMaskFromAlpha(face, box);
    if (box.empty()) {
      result.status = BlendStatus::EmptyMask;
      result.message = "the face mask is empty";
      return result;
    }
    if (box.width < 3 || box.height < 3) {
      result.status = BlendStatus::RegionTooSmall;
      result.message = "the face mask is too small to blend";
      return result;
    }
    poissonClone(base, face, mask, box, out, guidance);
    result.status = BlendStatus::Blended;
  } catch (const std::exception& e) {  // cv::Exception, or no memory or threads
    result = {};
    result.status = BlendStatus::CloneFailed;
    result.message = std::string("seamless clone failed: ") + e.what();
  }
  return result;
}

BlendResult seamlessBlendPixels(const std::uint32_t* base, const std::uint32_t* face,
                                std::int32_t width, std::int32_t height, CloneGuidance guidance) {
  BlendResult result;
  if (tooSmall(width, height, result)) return result;
  std::vector<std::uint32_t> pixels;
  try {
    pixels.resize(static_cast<std::size_t>(width) * height);
  } catch (const std::exception& e) {  // no memory
    result.status = BlendStatus::CloneFailed;
    result.message = std::string("seamless clone failed: ") + e.what();
    return result;
  }
  // The solver writes straight into the pixels: `out` already has the size it asks for.
  cv::Mat out(height, width, CV_8UC4, pixels.data());
  result = seamlessBlend(viewOfRGBA(base, width, height), viewOfRGBA(face, width, height), out,
                         guidance);
  if (result.status == BlendStatus::Blended) result.pixels = std::move(pixels);
  return result;
}
