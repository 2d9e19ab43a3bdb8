#pragma once
// The video-over-picture effect: each output frame is the background picture (its frame for
// the time when animated) with the foreground video's crop pasted in at the placement
// rectangle of that time. The foreground is pasted on every frame, also after its length.
// Texture 0 is the foreground video's frame (the instruction lists that one track).

#include <atomic>
#include <memory>
#include <vector>

#include "overlay/engine/CropItem.h"
#include "overlay/engine/LayerPaste.h"
#include "overlay/engine/RVLExtObj.h"

class RVLV_IObj : public RVLExtObj {
 public:
  ~RVLV_IObj() override;
  // A frame buffer of the output size (kept for the frame grabber, never drawn), the
  // foreground one of `frendersize`, the copy and transform programs, the output picture of
  // fixSize(width, height). Ignored while started.
  void start(int width, int height) override;
  std::uint32_t render(const std::uint32_t* textures, int txtnum, float tt) override;
  void end() override;
  FrameBufferObject* getframe() override { return buf_; }

  CGRect fcroprc(float tt) const;
  CGRect dcroprc(float tt) const;

  CGAffineTransform ftrans = CGAffineTransformIdentity;
  UIImagePtr backIm;  // still or animated
  std::vector<CropItem> fcar;
  CGSize fisc = CGSizeZero;
  CGSize frendersize = CGSizeZero;
  PlacementKeysPtr croprc_keys;  // in pixels of the background picture
  float forelen = 0;             // kept for callers; the rendering pastes on every frame

  bool started() const { return bstart_ != 0; }
  // A copy of the last composed picture (the output texture's pixels); null before one.
  UIImagePtr outputImage() const { return bti_ ? bti_->createImage() : nullptr; }
  int pastedFrames() const { return pasted_; }

 protected:
  RVLV_IObj() = default;
  friend class RVLExtObj;

 private:
  int bstart_ = 0;
  std::atomic<int> pasted_{0};
  FrameBufferObject* buf_ = nullptr;
  FrameBufferObject* fbuf_ = nullptr;
  std::unique_ptr<TextureImage> bti_;
  CopyProgram* copyh_ = nullptr;
  TransformProgram* ftransh_ = nullptr;
};

using RVLV_IObjPtr = std::shared_ptr<RVLV_IObj>;
