// How far apart two drawn pictures are, byte by byte, for tests that compare a kept drawing
// with one made afresh.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "platform/graphics/UIGraphics.h"

namespace testsupport {

// The largest difference of any byte of two pictures of the same size; 256 when the sizes differ.
inline int largestDifference(const UIImagePtr& a, const UIImagePtr& b) {
  const CGImageRef& x = a->CGImage();
  const CGImageRef& y = b->CGImage();
  if (x->width() != y->width() || x->height() != y->height()) return 256;
  int worst = 0;
  for (std::size_t row = 0; row < x->height(); ++row) {
    for (std::size_t i = 0; i < x->width() * 4; ++i) {
      worst = std::max(worst, std::abs(x->row(row)[i] - y->row(row)[i]));
    }
  }
  return worst;
}

}  // namespace testsupport
