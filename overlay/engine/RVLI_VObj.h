#pragma once
// The picture-over-video effect: each output frame is the background video's crop with the
// foreground picture (its frame for the time when animated) pasted in at the placement
// rectangle of that time. Texture 0 is the background video's frame.

#include <atomic>
#include <memory>
#include <vector>

#include "overlay/engine/CropItem.h"
#include "overlay/engine/LayerPaste.h"
#include "overlay/engine/RVLExtObj.h"

class RVLI_VObj : public RVLExtObj {
 public:
  ~RVLI_VObj() override;
  // The background frame buffer of the output size, the copy and transform programs, the
  // output picture of fixSize(width, height). Ignored while started.
  void start(int width, int height) override;
  std::uint32_t render(const std::uint32_t* textures, int txtnum, float tt) override;
  void end() override;
  // The cropped background.
  FrameBufferObject* getframe() override { return buf_; }

  CGRect croprc(float tt) const;
  CGRect dcroprc(float tt) const;

  CGAffineTransform btrans = CGAffineTransformIdentity;
  std::vector<CropItem> bcar;
  CGSize bisc = CGSizeZero;
  PlacementKeysPtr croprc_keys;  // in pixels of the output frame
  UIImagePtr foreIm;             // still or animated

  bool started() const { return bstart_ != 0; }
  // A copy of the last composed picture (the output texture's pixels); null before one. GL
  // lock held.
  UIImagePtr outputImage() const;
  int pastedFrames() const { return pasted_; }

 protected:
  RVLI_VObj() = default;
  friend class RVLExtObj;

 private:
  int bstart_ = 0;
  std::atomic<int> pasted_{0};
  FrameBufferObject* buf_ = nullptr;
  // The output picture: composed on the GPU with only the paste's window from the CPU when
  // the output size is whole 16-pixel blocks, else drawn whole into the picture of fixSize.
  FrameBufferObject* out_ = nullptr;
  std::unique_ptr<TextureImage> bti_;
  CopyProgram* copyh_ = nullptr;
  TransformProgram* transh_ = nullptr;
};

using RVLI_VObjPtr = std::shared_ptr<RVLI_VObj>;
