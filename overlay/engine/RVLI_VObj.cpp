/*
 * Composes a still or animated picture over a video crop, one frame per render call. start makes
 * the GL objects, then render draws the upright, cropped background into buf_ and passes it with
 * the picture to pasteLayer. end frees what start made except bti_, which stays until the next
 * start or the destructor.
 */
#include "overlay/engine/RVLI_VObj.h"

#include <cstdio>

#include "faceswap/AnimatedImage.h"

RVLI_VObj::~RVLI_VObj() { releaseOutput(bti_); }

UIImagePtr RVLI_VObj::outputImage() const {
  // After end out_ is null, so the picture then comes from bti_.
  if (out_ && pasted_ > 0) return imageFromFrameBuffer(out_, 0);
  return bti_ ? bti_->createImage() : nullptr;
}

void RVLI_VObj::start(int width, int height) {
  if (bstart_) return;
  std::puts("TextFXObj start");
  buf_ = createFrameBuffer(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  copyh_ = createCopyProgram();
  transh_ = createTransformProgram(static_cast<std::uint32_t>(bisc.width),
                                   static_cast<std::uint32_t>(bisc.height));
  const CGSize fixed = fixSize(CGSizeMake(width, height));
  // A 640x352 output is whole 16-pixel blocks and gets out_; 640x360 is not (360 / 16 = 22.5), so
  // out_ stays null.
  if (fixed.width == width && fixed.height == height) {
    out_ = createFrameBuffer(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  }
  bti_ = std::make_unique<TextureImage>(fixed);
  bstart_ = 1;
}

CGRect RVLI_VObj::croprc(float tt) const { return cropItemAtTime(bcar, tt, bisc).rc; }

CGRect RVLI_VObj::dcroprc(float tt) const {
  const PlacementKeys::Snapshot keys =
      croprc_keys ? croprc_keys->snapshot() : PlacementKeys::Snapshot();
  // The output size is known only from buf_, so before start bisc stands in for it.
  const CGSize output = buf_ ? CGSizeMake(buf_->width, buf_->height) : bisc;
  return cropItemAtTime(keys ? *keys : std::vector<CropItem>{}, tt, output).rc;
}

std::uint32_t RVLI_VObj::render(const std::uint32_t* textures, int txtnum, float tt) {
  if (!bstart_ || !buf_ || !bti_ || !textures || txtnum < 1) return 0;
  const std::uint32_t background = uprightTexture(transh_, textures[0], btrans);
  drawCroppedPicture(copyh_, buf_, background, croprc(tt), bisc);
  const UIImagePtr F = imageForTime(foreIm, tt);
  const CGRect d = dcroprc(tt);
  ++pasted_;
  const std::uint32_t out = pasteLayer(buf_, F, d, out_, *bti_);
  // When pasteLayer gives 0, the frame falls back to the cropped background.
  return out != 0 ? out : buf_->texture;
}

void RVLI_VObj::end() {
  std::puts("TextFXObj end");
  freeFrameBuffer(buf_);
  buf_ = nullptr;
  freeFrameBuffer(out_);
  out_ = nullptr;
  if (copyh_) freeCopyProgram(copyh_);
  copyh_ = nullptr;
  if (transh_) freeTransformProgram(transh_);
  transh_ = nullptr;
  bstart_ = 0;
}
