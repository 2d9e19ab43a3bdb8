/*
 * Pastes a cropped video frame into a background picture and draws the result into the output
 * texture. render turns the frame upright, crops it into fbuf_ and reads it back as an image
 * before the paste, so each frame with a foreground costs a read from the GPU. fisc and
 * frendersize have to be set before start, which sizes its GL objects from them. end frees those
 * objects but keeps bti_, which outputImage reads.
 */
#include "overlay/engine/RVLV_IObj.h"

#include <cstdio>

#include "faceswap/AnimatedImage.h"
#include "faceswap/ImageClone.h"

RVLV_IObj::~RVLV_IObj() { releaseOutput(bti_); }

void RVLV_IObj::start(int width, int height) {
  if (bstart_) return;
  std::puts("TextFXObj start");
  buf_ = createFrameBuffer(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  fbuf_ = createFrameBuffer(static_cast<std::uint32_t>(frendersize.width),
                            static_cast<std::uint32_t>(frendersize.height));
  copyh_ = createCopyProgram();
  ftransh_ = createTransformProgram(static_cast<std::uint32_t>(fisc.width),
                                    static_cast<std::uint32_t>(fisc.height));
  bti_ = std::make_unique<TextureImage>(fixSize(CGSizeMake(width, height)));
  bstart_ = 1;
}

CGRect RVLV_IObj::fcroprc(float tt) const { return cropItemAtTime(fcar, tt, fisc).rc; }

CGRect RVLV_IObj::dcroprc(float tt) const {
  const PlacementKeys::Snapshot keys =
      croprc_keys ? croprc_keys->snapshot() : PlacementKeys::Snapshot();
  // Placement keys are in pixels of the background picture, so the lookup gets that picture's size
  // and not the output's.
  const CGSize picture = backIm ? backIm->size() : frendersize;
  return cropItemAtTime(keys ? *keys : std::vector<CropItem>{}, tt, picture).rc;
}

std::uint32_t RVLV_IObj::render(const std::uint32_t* textures, int txtnum, float tt) {
  // buf_ is not checked, because nothing here draws into it.
  if (!bstart_ || !fbuf_ || !bti_ || !textures || txtnum < 1) return 0;
  const UIImagePtr B = imageForTime(backIm, tt);
  UIImagePtr F;
  // Texture 0 means no frame at this time: F stays null, fbuf_ is left alone and pasted_ does not
  // count the frame.
  if (textures[0] != 0) {
    const std::uint32_t foreground = uprightTexture(ftransh_, textures[0], ftrans);
    drawCroppedPicture(copyh_, fbuf_, foreground, fcroprc(tt), fisc);
    F = imageFromFrameBuffer(fbuf_, 0);
  }
  const CGRect d = dcroprc(tt);
  // Without a foreground frame the picture is shown alone.
  const UIImagePtr O = F ? pasteImagePatch(B, F, getPreviewBlend(), d.origin.x, d.origin.y,
                                           d.size.width, d.size.height)
                         : B;
  if (F) ++pasted_;
  return drawIntoOutput(*bti_, O);
}

void RVLV_IObj::end() {
  std::puts("TextFXObj end");
  freeFrameBuffer(buf_);
  buf_ = nullptr;
  freeFrameBuffer(fbuf_);
  fbuf_ = nullptr;
  if (copyh_) freeCopyProgram(copyh_);
  copyh_ = nullptr;
  if (ftransh_) freeTransformProgram(ftransh_);
  ftransh_ = nullptr;
  bstart_ = 0;
}
