#include "faceswap/SeamlessBlend.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "faceswap/PoissonClone.h"

namespace {

bool isSevenSmooth(int n) {
  if (n <= 0) return false;
  for (int p : {2, 3, 5, 7})
    while (n % p == 0) n /= p;
  return n == 1;
}

// A read-only view: the solver never writes into its inputs.
cv::Mat viewOfRGBA(const std::uint32_t* pixels, int width, int height) {
  return cv::Mat(height, width, CV_8UC4, const_cast<std::uint32_t*>(pixels));
}

}  // namespace

int solverFriendlySide(int size) {
  int side = std::max(size, 2);
  while (!isSevenSmooth(side - 1)) ++side;
  return side;
}

cv::Mat cloneMaskFromAlpha(const std::uint32_t* face, std::int32_t width, std::int32_t height) {
  cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(face);
  for (int y = 1; y < height - 1; ++y) {
    std::uint8_t* out = mask.ptr<std::uint8_t>(y);
    const std::uint8_t* row = bytes + static_cast<std::size_t>(y) * width * 4;
    for (int x = 1; x < width - 1; ++x) out[x] = row[x * 4 + 3] >= 128 ? 255 : 0;
  }
  return mask;
}

BlendResult seamlessBlendPixels(const std::uint32_t* base, const std::uint32_t* face,
                                std::int32_t width, std::int32_t height,
                                const BlendOptions& options) {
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
    cv::Mat faceRGBA = viewOfRGBA(face, width, height);
    cv::Mat baseRGBA = viewOfRGBA(base, width, height);

    cv::Rect domain = box;
    int padLeft = 0, padTop = 0, padRight = 0, padBottom = 0;
    if (options.solverFriendly) {
      const int w = solverFriendlySide(box.width), h = solverFriendlySide(box.height);
      domain = cv::Rect(box.x - (w - box.width) / 2, box.y - (h - box.height) / 2, w, h);
      // OpenCV clears the outermost mask pixels, so the domain must stay one pixel inside;
      // where the crop has no room the matrices grow, the base by repeating its edge.
      padLeft = std::max(0, 1 - domain.x);
      padTop = std::max(0, 1 - domain.y);
      padRight = std::max(0, domain.x + domain.width - (width - 1));
      padBottom = std::max(0, domain.y + domain.height - (height - 1));
      if (padLeft || padTop || padRight || padBottom) {
        cv::copyMakeBorder(baseRGBA, baseRGBA, padTop, padBottom, padLeft, padRight,
                           cv::BORDER_REPLICATE);
        cv::copyMakeBorder(faceRGBA, faceRGBA, padTop, padBottom, padLeft, padRight,
                           cv::BORDER_CONSTANT, cv::Scalar::all(0));
        cv::copyMakeBorder(mask, mask, padTop, padBottom, padLeft, padRight, cv::BORDER_CONSTANT,
                           cv::Scalar(0));
      }
      domain.x += padLeft;
      domain.y += padTop;
      const int x0 = domain.x, y0 = domain.y;
      const int x1 = domain.x + domain.width - 1, y1 = domain.y + domain.height - 1;
      mask.at<std::uint8_t>(y0, x0) = 255;
      mask.at<std::uint8_t>(y0, x1) = 255;
      mask.at<std::uint8_t>(y1, x0) = 255;
      mask.at<std::uint8_t>(y1, x1) = 255;
    }
    cv::Mat blended;
    poissonNormalClone(baseRGBA, faceRGBA, mask, domain, blended);
    if (padLeft || padTop || padRight || padBottom)
      blended = blended(cv::Rect(padLeft, padTop, width, height));
    result.pixels.resize(static_cast<std::size_t>(width) * height);
    cv::Mat out(height, width, CV_8UC4, result.pixels.data());
    blended.copyTo(out);
    result.status = BlendStatus::Blended;
  } catch (const std::exception& e) {  // cv::Exception, or no memory or threads
    result = {};
    result.status = BlendStatus::CloneFailed;
    result.message = std::string("seamless clone failed: ") + e.what();
  }
  return result;
}
