#pragma once
// The key-framed crop effect: each output frame is the rectangle of the upright source
// picture that the key list gives for its time, stretched over the whole output. The source
// frame arrives in its stored orientation and is turned upright by the transform program
// (the orientation transform of its track, in clip space), so a phone's portrait clip crops in
// the picture the user saw. The compositor skips both passes for it: sourceCorners gives the
// same mapping for a copy straight from the source planes into the output planes; render
// serves the frame grabber, and any transform that is not a turn or mirror.

#include <memory>
#include <vector>

#include "overlay/engine/CropItem.h"
#include "overlay/engine/RVLExtObj.h"
#include "platform/gl/GLPrograms.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/media/AVAsset.h"

class RVLCropObj : public RVLExtObj {
 public:
  // Started with the output size: the output frame buffer, the copy program and a transform
  // program of the upright size `isc`. Ignored while started.
  void start(int width, int height) override;
  // The cropped upright picture of textures[0] at `tt`; 0 before start or without a source.
  std::uint32_t render(const std::uint32_t* textures, int txtnum, float tt) override;
  void end() override;
  FrameBufferObject* getframe() override { return buf_; }
  // The key's rectangle mapped back through the orientation transform; false for a transform
  // other than a turn or mirror of the whole frame (which leaves black borders only render
  // draws) or without an upright size.
  bool sourceCorners(float tt, float corners[8]) const override;

  // The key for time `tt` (cropItemAtTime over `car`; the whole picture for an empty list).
  CGRect croprc(float tt) const;

  // Configured by the builder before the item is shared; read-only afterwards.
  CGAffineTransform trans = CGAffineTransformIdentity;  // clip space to upright clip space
  std::vector<CropItem> car;                            // crop keys, sorted by time
  CGSize isc = CGSizeZero;                              // upright picture size in pixels

  bool started() const { return bstart_ != 0; }

 protected:
  RVLCropObj() = default;
  friend class RVLExtObj;

 private:
  // GL objects, touched with the GL lock held.
  int bstart_ = 0;
  FrameBufferObject* buf_ = nullptr;
  CopyProgram* copyh_ = nullptr;
  TransformProgram* transh_ = nullptr;
};

using RVLCropObjPtr = std::shared_ptr<RVLCropObj>;

// The orientation transform of the asset's first video track into `transform`, in clip space
// (source frame to upright picture); true when the frames need turning or mirroring. Without
// a video track the identity-sized 128 x 128 picture's transform.
bool orientationTransformForAsset(const AVAsset& asset, CGAffineTransform* transform);
