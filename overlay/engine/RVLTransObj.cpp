/*
 * Fades from the first texture to the second by handing alphaAt's weight to the fade program that
 * start makes and end frees.
 */
#include "overlay/engine/RVLTransObj.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float kZeroFadeSeconds = 0.1f;
}

void RVLTransObj::start(int width, int height) {
  // A second start would otherwise lose the first program.
  if (blendh_) freeFadeProgram(blendh_);
  blendh_ =
      createFadeProgram(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

float RVLTransObj::alphaAt(float tt) const {
  const auto start = static_cast<float>(CMTimeGetSeconds(timeRange.start));
  auto duration = static_cast<float>(CMTimeGetSeconds(timeRange.duration));
  if (!(duration > 0)) duration = kZeroFadeSeconds;
  // With a start of 2 s and a duration of 4 s, tt 3 gives p 0.25 and a weight of 0.75.
  float p = (tt - start) / duration;
  // An invalid start time gives NaN, which clamp would pass on; here it counts as past the end,
  // weight 0.
  if (!std::isfinite(p)) p = tt < start ? 0 : 1;
  return 1 - std::clamp(p, 0.0f, 1.0f);
}

std::uint32_t RVLTransObj::render(const std::uint32_t* textures, int txtnum, float tt) {
  if (!textures || txtnum < 1) return 0;
  if (txtnum < 2) return textures[0];
  if (!blendh_) return 0;
  return drawFadeProgram(blendh_, textures[0], textures[1], alphaAt(tt));
}

void RVLTransObj::end() {
  if (blendh_) freeFadeProgram(blendh_);
  blendh_ = nullptr;
}
