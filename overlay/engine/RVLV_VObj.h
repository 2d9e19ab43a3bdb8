#pragma once
// The video-over-video effect: each output frame is the background video's crop stretched
// over the whole frame, with the foreground video's crop pasted into it at the placement
// rectangle of that time (seamless clone or plain, by the clone mode). After the foreground
// ends (`forelen`), or on a frame without foreground, the background crop alone is the output
// and nothing leaves the GPU.
//
// Textures: 0 is the background's frame, 1 the foreground's (the instruction lists the
// background first). Configured by its builder before the item is shared; the placement keys
// are the editor's shared list, read once per frame.

#include <atomic>
#include <memory>
#include <vector>

#include "overlay/engine/CropItem.h"
#include "overlay/engine/LayerPaste.h"
#include "overlay/engine/RVLExtObj.h"

class RVLV_VObj : public RVLExtObj {
 public:
  ~RVLV_VObj() override;
  // The background frame buffer of the output size, the foreground one of `frendersize`, the
  // copy program, a transform program per video, the output picture of fixSize(width, height).
  // Ignored while started.
  void start(int width, int height) override;
  std::uint32_t render(const std::uint32_t* textures, int txtnum, float tt) override;
  void end() override;
  // The cropped background.
  FrameBufferObject* getframe() override { return buf_; }

  CGRect croprc(float tt) const;   // background crop at tt
  CGRect fcroprc(float tt) const;  // foreground crop at tt
  // Placement at tt, from one snapshot of the keys.
  CGRect dcroprc(float tt) const;

  CGAffineTransform btrans = CGAffineTransformIdentity, ftrans = CGAffineTransformIdentity;
  std::vector<CropItem> fcar, bcar;
  CGSize fisc = CGSizeZero, bisc = CGSizeZero;
  CGSize frendersize = CGSizeZero;  // the foreground crop's size: its first key's
  PlacementKeysPtr croprc_keys;     // placement keys, in pixels of the output frame
  float forelen = 0;                // the foreground's length in seconds

  bool started() const { return bstart_ != 0; }
  // A copy of the last composed picture (the output texture's pixels); null before one. GL
  // lock held.
  UIImagePtr outputImage() const;
  // How many frames were composed on the CPU (read back and pasted); for tests.
  int pastedFrames() const { return pasted_; }

 protected:
  RVLV_VObj() = default;
  friend class RVLExtObj;

 private:
  int bstart_ = 0;
  std::atomic<int> pasted_{0};
  FrameBufferObject* buf_ = nullptr;
  FrameBufferObject* fbuf_ = nullptr;
  // The output picture: composed on the GPU with only the paste's window from the CPU when
  // the output size is whole 16-pixel blocks, else drawn whole into the picture of fixSize.
  FrameBufferObject* out_ = nullptr;
  std::unique_ptr<TextureImage> bti_;
  CopyProgram* copyh_ = nullptr;
  TransformProgram* transh_ = nullptr;
  TransformProgram* ftransh_ = nullptr;
};

using RVLV_VObjPtr = std::shared_ptr<RVLV_VObj>;
