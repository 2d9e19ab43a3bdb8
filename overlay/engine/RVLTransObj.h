#pragma once
// A cross-fade between two source frames over a time range: the first frame at the range's
// start, the second at its end, a mix in between. No builder uses it yet; it completes the
// engine's effects for transitions between clips.

#include <memory>

#include "overlay/engine/RVLExtObj.h"
#include "platform/gl/GLPrograms.h"
#include "platform/media/CMTime.h"

class RVLTransObj : public RVLExtObj {
 public:
  // The fade program with its frame buffer of the output size (made again on every start).
  void start(int width, int height) override;
  // One texture: that texture; none: 0; two: the fade at tt.
  std::uint32_t render(const std::uint32_t* textures, int txtnum, float tt) override;
  void end() override;

  // The weight of the first texture at tt: 1 at the range's start and before, 0 at its end and
  // after; a zero duration counts as 0.1 s.
  float alphaAt(float tt) const;

  CMTimeRange timeRange = kCMTimeRangeZero;

 protected:
  RVLTransObj() = default;
  friend class RVLExtObj;

 private:
  FadeProgram* blendh_ = nullptr;
};

using RVLTransObjPtr = std::shared_ptr<RVLTransObj>;
