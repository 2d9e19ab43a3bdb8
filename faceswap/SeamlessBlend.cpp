#include "faceswap/SeamlessBlend.h"

#include <exception>
#include <opencv2/imgproc.hpp>
#include <string>

#include "faceswap/PoissonClone.h"

namespace {

// A read-only view: the solver never writes into its inputs.
cv::Mat viewOfRGBA(const std::uint32_t* pixels, int width, int height) {
  return cv::Mat(height, width, CV_8UC4, const_cast<std::uint32_t*>(pixels));
}

}  // namespace

namespace {

// out[x] = 255 where the pixel's alpha is at least 128, else 0, for x in [1, count).
__attribute__((target_clones("avx2", "default"))) void alphaMaskRow(const std::uint8_t* rgba,
                                                                    int count, std::uint8_t* out) {
#pragma omp simd
  for (int x = 1; x < count; ++x) out[x] = rgba[x * 4 + 3] >= 128 ? 255 : 0;
}

}  // namespace

cv::Mat cloneMaskFromAlpha(const std::uint32_t* face, std::int32_t width, std::int32_t height) {
  cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(face);
  for (int y = 1; y < height - 1; ++y)
    alphaMaskRow(bytes + static_cast<std::size_t>(y) * width * 4, width - 1,
                 mask.ptr<std::uint8_t>(y));
  return mask;
}

BlendResult seamlessBlendPixels(const std::uint32_t* base, const std::uint32_t* face,
                                std::int32_t width, std::int32_t height) {
  BlendResult result;
  if (width < kMinBlendSide || height < kMinBlendSide) {
    result.status = BlendStatus::RegionTooSmall;
    result.message = "region of " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels is too small to blend";
    return result;
  }
  try {
    cv::Mat mask = cloneMaskFromAlpha(face, width, height);
    const cv::Rect box = cv::boundingRect(mask);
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
    // The solver writes straight into the result: `out` already has the size it asks for.
    result.pixels.resize(static_cast<std::size_t>(width) * height);
    cv::Mat out(height, width, CV_8UC4, result.pixels.data());
    poissonNormalClone(viewOfRGBA(base, width, height), viewOfRGBA(face, width, height), mask, box,
                       out);
    result.status = BlendStatus::Blended;
  } catch (const std::exception& e) {  // cv::Exception, or no memory or threads
    result = {};
    result.status = BlendStatus::CloneFailed;
    result.message = std::string("seamless clone failed: ") + e.what();
  }
  return result;
}
