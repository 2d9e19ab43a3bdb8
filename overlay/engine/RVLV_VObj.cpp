/*
 * Composes two videos into one frame, leaving the paste out whenever the foreground has nothing to
 * show. render first draws the background crop into buf_, which is already a complete output, and
 * only then crops the foreground into fbuf_, reads it back and lets pasteLayer combine the two.
 * Crop and placement rectangles are looked up separately for the same tt. The sizes, transforms
 * and key lists are plain fields, and bisc, fisc and frendersize must be set before start, which
 * sizes programs and buffers from them.
 */
#include "overlay/engine/RVLV_VObj.h"

#include <cstdio>

#include "platform/gl/GLES.h"

RVLV_VObj::~RVLV_VObj() { releaseOutput(bti_); }

UIImagePtr RVLV_VObj::outputImage() const {
  // Frames without a paste leave out_ untouched, so this can be an earlier picture than the last
  // one rendered.
  if (out_ && pasted_ > 0) return imageFromFrameBuffer(out_, 0);
  return bti_ ? bti_->createImage() : nullptr;
}

void RVLV_VObj::start(int width, int height) {
  if (bstart_) return;
  std::puts("TextFXObj start");
  buf_ = createFrameBuffer(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  fbuf_ = createFrameBuffer(static_cast<std::uint32_t>(frendersize.width),
                            static_cast<std::uint32_t>(frendersize.height));
  copyh_ = createCopyProgram();
  transh_ = createTransformProgram(static_cast<std::uint32_t>(bisc.width),
                                   static_cast<std::uint32_t>(bisc.height));
  ftransh_ = createTransformProgram(static_cast<std::uint32_t>(fisc.width),
                                    static_cast<std::uint32_t>(fisc.height));
  const CGSize fixed = fixSize(CGSizeMake(width, height));
  if (fixed.width == width && fixed.height == height) {
    out_ = createFrameBuffer(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  }
  bti_ = std::make_unique<TextureImage>(fixed);
  bstart_ = 1;
}

CGRect RVLV_VObj::croprc(float tt) const { return cropItemAtTime(bcar, tt, bisc).rc; }

CGRect RVLV_VObj::fcroprc(float tt) const { return cropItemAtTime(fcar, tt, fisc).rc; }

CGRect RVLV_VObj::dcroprc(float tt) const {
  const PlacementKeys::Snapshot keys =
      croprc_keys ? croprc_keys->snapshot() : PlacementKeys::Snapshot();
  // Before start there is no buf_ to give the output size, so frendersize is used.
  const CGSize output = buf_ ? CGSizeMake(buf_->width, buf_->height) : frendersize;
  return cropItemAtTime(keys ? *keys : std::vector<CropItem>{}, tt, output).rc;
}

std::uint32_t RVLV_VObj::render(const std::uint32_t* textures, int txtnum, float tt) {
  if (!bstart_ || !buf_ || !textures || txtnum < 1) return 0;
  const std::uint32_t background = uprightTexture(transh_, textures[0], btrans);
  drawCroppedPicture(copyh_, buf_, background, croprc(tt), bisc);
  const std::uint32_t foregroundFrame = txtnum > 1 ? textures[1] : 0;
  // The end is inclusive: with forelen 3 the foreground is still pasted at tt 3, but not at 3.04.
  if (foregroundFrame == 0 || forelen < tt || !fbuf_ || !bti_) return buf_->texture;

  const std::uint32_t foreground = uprightTexture(ftransh_, foregroundFrame, ftrans);
  drawCroppedPicture(copyh_, fbuf_, foreground, fcroprc(tt), fisc);
  const UIImagePtr F = imageFromFrameBuffer(fbuf_, 0);
  const CGRect d = dcroprc(tt);
  const std::uint32_t out = pasteLayer(buf_, F, d, out_, *bti_);
  // Blocks until the GPU has carried out all commands issued so far, so the frame is complete
  // before its texture is returned.
  glFinish();
  ++pasted_;
  return out != 0 ? out : buf_->texture;
}

void RVLV_VObj::end() {
  std::puts("TextFXObj end");
  freeFrameBuffer(buf_);
  buf_ = nullptr;
  freeFrameBuffer(out_);
  out_ = nullptr;
  freeFrameBuffer(fbuf_);
  fbuf_ = nullptr;
  if (copyh_) freeCopyProgram(copyh_);
  copyh_ = nullptr;
  if (transh_) freeTransformProgram(transh_);
  transh_ = nullptr;
  if (ftransh_) freeTransformProgram(ftransh_);
  ftransh_ = nullptr;
  // Lets start build everything again; bti_ is kept until then.
  bstart_ = 0;
}
