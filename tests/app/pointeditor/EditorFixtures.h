/*
 * Builds small in-memory images whose colours are known beforehand and reads single pixels back,
 * so that a test can compare what was drawn with what went in. The builders fill a tightly packed
 * row-major buffer, four bytes to a pixel, and hand it to UIImage. The reader returns the same
 * four-int form the colour constants use, and the comparison reports both colours when they
 * differ.
 */
#pragma once
// Small photos with known pixels, and pixel reading, for the point editor's tests.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/graphics/UIImage.h"

using Rgba = std::array<int, 4>;
// These colours have alpha 255, so their premultiplied values, which imagePixel returns, equal the
// numbers written here.
inline constexpr Rgba kRed{220, 30, 30, 255};
inline constexpr Rgba kGreen{30, 200, 60, 255};
inline constexpr Rgba kBlue{30, 60, 210, 255};
inline constexpr Rgba kYellow{230, 220, 40, 255};
inline constexpr Rgba kWhite{255, 255, 255, 255};

inline UIImagePtr solidPhoto(int width, int height, Rgba colour) {
  // The cast comes first so that the whole product is computed in size_t and not in int.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    for (int k = 0; k < 4; ++k) pixels[i + k] = static_cast<std::uint8_t>(colour[k]);
  }
  return UIImage::imageWithRGBA(pixels.data(), width, height);
}

// Red top left, green top right, blue bottom left, yellow bottom right.
inline UIImagePtr quadrantPhoto(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Integer halves give an odd size its extra column or row on the right or bottom: with width
      // 5, columns 0 and 1 are left, 2 to 4 right.
      const Rgba& c =
          y < height / 2 ? (x < width / 2 ? kRed : kGreen) : (x < width / 2 ? kBlue : kYellow);
      for (int k = 0; k < 4; ++k) {
        pixels[(static_cast<std::size_t>(y) * width + x) * 4 + k] = static_cast<std::uint8_t>(c[k]);
      }
    }
  }
  return UIImage::imageWithRGBA(pixels.data(), width, height);
}

// The pixel at (x, y) from the top left, premultiplied RGBA; zero outside the image.
inline Rgba imagePixel(const UIImagePtr& image, int x, int y) {
  if (!image || !image->CGImage()) return {0, 0, 0, 0};
  const CGImage& bitmap = *image->CGImage();
  if (x < 0 || y < 0 || static_cast<std::size_t>(x) >= bitmap.width() ||
      static_cast<std::size_t>(y) >= bitmap.height()) {
    return {0, 0, 0, 0};
  }
  // The bitmap supplies the start of the row, so nothing here assumes that its rows are packed.
  const std::uint8_t* p = bitmap.row(static_cast<std::size_t>(y)) + static_cast<std::size_t>(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The tolerance is inclusive and applies to each channel by itself, alpha too: with 3, a 33 passes
// for an expected 30 and a 34 fails.
inline ::testing::AssertionResult pixelNear(Rgba actual, Rgba expected, int tolerance = 3) {
  for (int k = 0; k < 4; ++k) {
    if (std::abs(actual[k] - expected[k]) > tolerance) {
      return ::testing::AssertionFailure()
             << "pixel (" << actual[0] << "," << actual[1] << "," << actual[2] << "," << actual[3]
             << ") expected (" << expected[0] << "," << expected[1] << "," << expected[2] << ","
             << expected[3] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}
