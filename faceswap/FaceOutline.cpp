/*
 * Turns a face's landmark points into a 27-entry loop and derives a denser curve and a tighter
 * outline from such loops. The loop's order matters: shrinkFaceOutline takes entries 26 and 17 as
 * the points above jaw ends 0 and 16, as buildFaceOutline lays them out. smoothOutline writes its
 * curve to the caller's arrays, while shrinkFaceOutline overwrites its argument, so copy the loop
 * first if the unshrunk one is still needed.
 */
#include "faceswap/FaceOutline.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

float distance(const mm& f, int i, int j) {
  const float dx = f.x[i] - f.x[j];
  const float dy = f.y[i] - f.y[j];
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

void buildFaceOutline(const mm& face, mm& outline, bool eyebrows) {
  for (int i = 0; i <= 16; ++i) {
    outline.x[i] = face.x[i];
    outline.y[i] = face.y[i];
  }
  if (eyebrows) {
    // Runs from 26 down to 17 so that the loop carries on from jaw end 16 and returns to jaw end
    // 0.
    static constexpr int kBrows[10] = {26, 25, 24, 23, 22, 21, 20, 19, 18, 17};
    // One lift serves all ten points: a gap of 12 gives 6, so a brow at y = 4 would reach -2 and
    // is held at 1.
    const double lift = static_cast<double>(distance(face, 17, 18)) * 0.5;
    for (int k = 0; k < 10; ++k) {
      outline.x[17 + k] = face.x[kBrows[k]];
      const float raised = static_cast<float>(static_cast<double>(face.y[kBrows[k]]) - lift);
      outline.y[17 + k] = std::max(raised, 1.0f);
    }
  } else {
    // Each eye point rises by half its distance to the brow above it; the point between the
    // eyes (used twice, so the loop has a flat top there) by a quarter of eye-to-brow.
    struct Entry {
      int point;
      int browPoint;
      double share;
    };
    static constexpr Entry kEyes[10] = {
        {45, 26, 0.5},  {44, 25, 0.5}, {43, 23, 0.5}, {42, 22, 0.5}, {27, -1, 0.25},
        {27, -1, 0.25}, {39, 21, 0.5}, {38, 20, 0.5}, {37, 18, 0.5}, {36, 17, 0.5}};
    // Halved here and again in the loop: a distance of 40 lifts point 27 by 10.
    const double halfEyeToBrow = static_cast<double>(distance(face, 39, 21)) * 0.5;
    for (int k = 0; k < 10; ++k) {
      const Entry& e = kEyes[k];
      double lift;
      if (e.browPoint < 0)
        lift = halfEyeToBrow * 0.5;
      else
        lift = static_cast<double>(distance(face, e.point, e.browPoint)) * e.share;
      outline.x[17 + k] = face.x[e.point];
      outline.y[17 + k] = static_cast<float>(static_cast<double>(face.y[e.point]) - lift);
    }
    for (int k = 17; k <= 26; ++k)
      if (outline.y[k] < 1.0f) outline.y[k] = 1.0f;
  }
  outline.np = 27;
}

std::int32_t smoothOutline(const float* xs, const float* ys, std::int32_t n, bool closed,
                           float* outX, float* outY) {
  if (n < 3) return 0;
  std::vector<float> qx, qy;
  qx.reserve(static_cast<std::size_t>(n) + 6);
  qy.reserve(static_cast<std::size_t>(n) + 6);
  auto push = [&](int i) {
    qx.push_back(xs[i]);
    qy.push_back(ys[i]);
  };
  // The padding gives every segment a neighbour on both sides, wrapped round when closed and
  // repeated ends when open. It keeps k + 3 in range: the last k is n - 1 of n + 3 entries, or n -
  // 2 of n + 2.
  if (closed) {
    push(n - 1);
    for (int i = 0; i < n; ++i) push(i);
    push(0);
    push(1);
  } else {
    push(0);
    for (int i = 0; i < n; ++i) push(i);
    push(n - 1);
  }
  const int segments = closed ? n : n - 1;
  // Yields b at t = 0 and c at t = 1, so the curve passes through the given points; a and d only
  // shape the bend.
  auto spline = [](float a, float b, float c, float d, float t) {
    return 0.5f * (2.0f * b + t * (c - a) + t * t * (2.0f * a - 5.0f * b + 4.0f * c - d) +
                   t * t * t * (-a + 3.0f * b - 3.0f * c + d));
  };
  int written = 0;
  for (int k = 0; k < segments; ++k) {
    outX[written] = qx[k + 1];
    outY[written] = qy[k + 1];
    ++written;
    for (int j = 1; j <= 4; ++j) {
      const float t = static_cast<float>(j) / 5.0f;
      outX[written] = spline(qx[k], qx[k + 1], qx[k + 2], qx[k + 3], t);
      outY[written] = spline(qy[k], qy[k + 1], qy[k + 2], qy[k + 3], t);
      ++written;
    }
  }
  // The closing point is point 0 again when closed, point n - 1 when open.
  outX[written] = qx[segments + 1];
  outY[written] = qy[segments + 1];
  ++written;
  return written;
}

mm& shrinkFaceOutline(mm& o) {
  // Taken before any point moves, so all pulls share one centre. With jaw ends at y = 100 and
  // point 8 at 300, cy is 200.
  const float cx = ((o.x[0] + o.x[16]) + 2.0f * o.x[8]) * 0.25f;
  const float cy = ((o.y[0] + o.y[16]) + 2.0f * o.y[8]) * 0.25f;
  const float a = distance(o, 0, 26) * 0.25f;
  const float b = distance(o, 16, 17) * 0.25f;
  auto pull = [&](int i, float by) {
    const float vx = o.x[i] - cx;
    const float vy = o.y[i] - cy;
    const float r = std::sqrt(vx * vx + vy * vy);
    // A point already at the centre has no direction to move in; it stays where it is.
    if (r == 0.0f) return;
    const float factor = (r - by) / r;
    o.x[i] = cx + vx * factor;
    o.y[i] = cy + vy * factor;
  };
  for (int i = 0; i <= 7; ++i) pull(i, a);
  {
    // Point 8 lies between the two sides and moves by the mean of their pulls: a = 20 and b = 30
    // give 25.
    const float vx = o.x[8] - cx;
    const float vy = o.y[8] - cy;
    const float r = std::sqrt(vx * vx + vy * vy);
    if (r != 0.0f) {
      const double factor = (static_cast<double>(r) - (static_cast<double>(a) + b) / 2.0) / r;
      o.x[8] = static_cast<float>(cx + vx * factor);
      o.y[8] = static_cast<float>(cy + vy * factor);
    }
  }
  for (int i = 9; i <= 16; ++i) pull(i, b);
  return o;
}

double pointLength(double x, double y) {
  // The float type also selects the single-precision root below.
  const float squared = static_cast<float>(x * x + y * y);
  return static_cast<double>(std::sqrt(squared));
}
