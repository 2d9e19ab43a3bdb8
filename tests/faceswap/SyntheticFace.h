#pragma once
// A plausible 68-point face built in code: jaw on the lower half of an ellipse, brows, eyes,
// nose and mouth where a front-facing face has them.

#include <cmath>
#include <cstring>

#include "faceswap/PointSet.h"

inline mm syntheticFace(float cx, float cy, float halfWidth, float halfHeight) {
  mm f;
  std::memset(&f, 0, sizeof f);
  f.np = 68;
  const float pi = 3.14159265f;
  auto set = [&](int i, float x, float y) {
    f.x[i] = cx + x * halfWidth;
    f.y[i] = cy + y * halfHeight;
  };
  for (int i = 0; i <= 16; ++i) {  // jaw from the left ear round the chin to the right ear
    const float a = pi - pi * static_cast<float>(i) / 16.0f;
    set(i, std::cos(a), std::sin(a) * 0.95f);
  }
  for (int i = 0; i < 5; ++i) {  // brows, outer ends 17 and 26
    set(17 + i, -0.8f + 0.15f * i, -0.55f - 0.05f * std::sin(pi * i / 4.0f));
    set(22 + i, 0.2f + 0.15f * i, -0.55f - 0.05f * std::sin(pi * i / 4.0f));
  }
  for (int i = 0; i < 4; ++i) set(27 + i, 0, -0.35f + 0.12f * i);  // nose bridge
  for (int i = 0; i < 5; ++i) set(31 + i, -0.15f + 0.075f * i, 0.15f);
  // Eyes: 36 outer and 39 inner corner on the left, 42 inner and 45 outer on the right; the
  // second and third points of each are the upper lid.
  const float lid[6] = {0, -0.08f, -0.08f, 0, 0.06f, 0.06f};
  for (int i = 0; i < 6; ++i) {
    const float along = static_cast<float>(i < 4 ? i : 6 - i) * 0.2f;
    set(36 + i, -0.7f + along, -0.3f + lid[i]);
    set(42 + i, 0.1f + along, -0.3f + lid[i]);
  }
  for (int i = 0; i < 20; ++i) {  // mouth ring
    const float a = 2 * pi * static_cast<float>(i) / 20.0f;
    set(48 + i, 0.3f * std::cos(a) * (i < 12 ? 1.0f : 0.6f), 0.45f + 0.1f * std::sin(a));
  }
  return f;
}
