/*
 * Each point pair is reduced to midpoint, length and angle; the length ratio and angle difference
 * then drive both mapping functions, which scale and turn about the midpoints. Call
 * faceAlignIsUsable between computing and mapping, because coincident face points are not rejected
 * earlier.
 */
#include "faceswap/FaceAlign.h"

#include <cmath>

void computeFaceAlign(FaceAlign& out, float ax, float ay, float bx, float by, float cx, float cy,
                      float dx, float dy) {
  out.centre1X = (ax + bx) * 0.5f;
  out.centre1Y = (ay + by) * 0.5f;
  out.length1 = std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by));
  out.angle1 = std::atan2(by - ay, bx - ax);
  out.centre2X = (cx + dx) * 0.5f;
  out.centre2Y = (cy + dy) * 0.5f;
  out.length2 = std::sqrt((cx - dx) * (cx - dx) + (cy - dy) * (cy - dy));
  out.angle2 = std::atan2(dy - cy, dx - cx);
  out.scale = out.length1 / out.length2;
  // Left unwrapped: 3 - (-3) gives 6 radians, which sine and cosine treat like about -0.28.
  out.rotation = out.angle1 - out.angle2;
}

bool faceAlignIsUsable(const FaceAlign& f) {
  return f.length2 > 0 && std::isfinite(f.scale) && std::isfinite(f.rotation) &&
         std::isfinite(f.centre1X) && std::isfinite(f.centre1Y) && std::isfinite(f.centre2X) &&
         std::isfinite(f.centre2Y);
}

void faceAlignMapPoint(const FaceAlign& f, float x, float y, float& outX, float& outY) {
  const float s = f.scale;
  const float sinR = std::sin(f.rotation);
  const float cosR = std::cos(f.rotation);
  const float u = (x - f.centre2X) * s;
  const float v = s * (y - f.centre2Y);
  outX = f.centre1X + u * cosR - v * sinR;
  outY = f.centre1Y + u * sinR + v * cosR;
}

CGAffineTransform faceAlignTransform(const FaceAlign& f, float baseHeight, float faceHeight) {
  CGAffineTransform t = CGAffineTransformIdentity;
  // The last call acts on a point first: face midpoint to origin, scale, turn, then out to the
  // base midpoint.
  t = CGAffineTransformTranslate(t, f.centre1X, baseHeight - 1 - f.centre1Y);
  // Flipping y reverses the sense of the turn, hence the minus.
  t = CGAffineTransformRotate(t, -f.rotation);
  t = CGAffineTransformScale(t, f.scale, f.scale);
  t = CGAffineTransformTranslate(t, -f.centre2X, -(faceHeight - 1 - f.centre2Y));
  return t;
}
