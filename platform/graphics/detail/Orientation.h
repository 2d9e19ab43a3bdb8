#pragma once
// Private to the platform's sources: how a raw grid flagged with an orientation maps onto an
// upright w x h picture in a y-up context.

#include <cmath>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIImage.h"

namespace platform_detail {

// The orientation flag of an EXIF orientation value (1..8; anything else is upright).
inline UIImageOrientation orientationFromExif(int exif) {
  switch (exif) {
    case 2:
      return UIImageOrientationUpMirrored;
    case 3:
      return UIImageOrientationDown;
    case 4:
      return UIImageOrientationDownMirrored;
    case 5:
      return UIImageOrientationLeftMirrored;
    case 6:
      return UIImageOrientationRight;
    case 7:
      return UIImageOrientationRightMirrored;
    case 8:
      return UIImageOrientationLeft;
    default:
      return UIImageOrientationUp;
  }
}

inline bool orientationIsTransposed(UIImageOrientation o) {
  return o == UIImageOrientationLeft || o == UIImageOrientationRight ||
         o == UIImageOrientationLeftMirrored || o == UIImageOrientationRightMirrored;
}

// Concatenated onto a y-up context of w x h, drawing the raw grid into (0, 0, h, w) for
// transposed orientations, else (0, 0, w, h), paints the upright picture.
inline CGAffineTransform orientationTransform(UIImageOrientation o, CGFloat w, CGFloat h) {
  CGAffineTransform t = CGAffineTransformIdentity;
  switch (o) {
    case UIImageOrientationDown:
    case UIImageOrientationDownMirrored:
      t = CGAffineTransformTranslate(t, w, h);
      t = CGAffineTransformRotate(t, M_PI);
      break;
    case UIImageOrientationLeft:
    case UIImageOrientationLeftMirrored:
      t = CGAffineTransformTranslate(t, w, 0);
      t = CGAffineTransformRotate(t, M_PI_2);
      break;
    case UIImageOrientationRight:
    case UIImageOrientationRightMirrored:
      t = CGAffineTransformTranslate(t, 0, h);
      t = CGAffineTransformRotate(t, -M_PI_2);
      break;
    default:
      break;
  }
  switch (o) {
    case UIImageOrientationUpMirrored:
    case UIImageOrientationDownMirrored:
      t = CGAffineTransformTranslate(t, w, 0);
      t = CGAffineTransformScale(t, -1, 1);
      break;
    case UIImageOrientationLeftMirrored:
    case UIImageOrientationRightMirrored:
      t = CGAffineTransformTranslate(t, h, 0);
      t = CGAffineTransformScale(t, -1, 1);
      break;
    default:
      break;
  }
  // Quarter turns leave 1e-16 residues in cos/sin; snapping them keeps the redraw an exact
  // pixel permutation.
  for (CGFloat* v : {&t.a, &t.b, &t.c, &t.d, &t.tx, &t.ty})
    if (std::fabs(*v - std::round(*v)) < 1e-9) *v = std::round(*v);
  return t;
}

}  // namespace platform_detail
