#include "overlay/engine/RVLCropObj.h"

#include <cmath>
#include <cstdio>

#include "overlay/engine/VideoInfo.h"

void RVLCropObj::start(int width, int height) {
  if (bstart_ != 0) return;
  std::printf("TextFXObj start\n");
  if (width > 0 && height > 0) {
    buf_ = createFrameBuffer(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  }
  copyh_ = createCopyProgram();
  const auto uprightWidth = static_cast<std::uint32_t>(isc.width > 0 ? isc.width : 0);
  const auto uprightHeight = static_cast<std::uint32_t>(isc.height > 0 ? isc.height : 0);
  if (uprightWidth > 0 && uprightHeight > 0) {
    transh_ = createTransformProgram(uprightWidth, uprightHeight);
  }
  bstart_ = 1;
}

CGRect RVLCropObj::croprc(float tt) const { return cropItemAtTime(car, tt, isc).rc; }

std::uint32_t RVLCropObj::render(const std::uint32_t* textures, int txtnum, float tt) {
  // A frame buffer or program that could not be made is never bound or drawn with.
  if (bstart_ == 0 || buf_ == nullptr || copyh_ == nullptr || transh_ == nullptr ||
      transh_->frameBuffer == nullptr || textures == nullptr || txtnum < 1 || textures[0] == 0) {
    return 0;
  }
  // A frame stored upright needs no turning: the pass over the whole source is skipped (the
  // source textures sample with the same linear filters and edge clamping).
  const std::uint32_t upright = CGAffineTransformIsIdentity(trans)
                                    ? textures[0]
                                    : drawTransformProgram(transh_, textures[0], &trans);
  const CGRect rc = croprc(tt);
  bindFrameBuffer(buf_);
  TextureDrawInfo info;
  info.texture = upright;
  info.texWidth = info.texHeight = 1;
  info.viewWidth = info.viewHeight = 1;
  info.srcX = static_cast<float>(rc.origin.x / isc.width);
  info.srcY = static_cast<float>(rc.origin.y / isc.height);
  info.srcW = static_cast<float>(rc.size.width / isc.width);
  info.srcH = static_cast<float>(rc.size.height / isc.height);
  info.dstW = info.dstH = 1;
  info.mode = 0;
  drawCopyProgram(copyh_, info);
  return buf_->texture;
}

bool RVLCropObj::sourceCorners(float tt, float corners[8]) const {
  if (!(isc.width > 0) || !(isc.height > 0) || corners == nullptr) return false;
  // A turn or mirror of the whole frame: each row and column of the matrix holds one +-1, with
  // no shift. Its inverse is then its transpose.
  const double m[4] = {trans.a, trans.b, trans.c, trans.d};
  int ones = 0;
  for (const double v : m) {
    if (std::fabs(std::fabs(v) - 1) < 1e-6) {
      ++ones;
    } else if (std::fabs(v) > 1e-6) {
      return false;
    }
  }
  const bool permutes = (std::fabs(m[0]) > 0.5) == (std::fabs(m[3]) > 0.5) &&
                        (std::fabs(m[0]) > 0.5) != (std::fabs(m[1]) > 0.5);
  if (ones != 2 || !permutes || std::fabs(trans.tx) > 1e-6 || std::fabs(trans.ty) > 1e-6) {
    return false;
  }
  const CGRect rc = croprc(tt);
  static constexpr double kOutputCorners[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (int corner = 0; corner < 4; ++corner) {
    // Upright clip space, then back through the transform into the stored frame.
    const double ux = 2 * (rc.origin.x + kOutputCorners[corner][0] * rc.size.width) / isc.width - 1;
    const double uy =
        2 * (rc.origin.y + kOutputCorners[corner][1] * rc.size.height) / isc.height - 1;
    const double sx = std::round(m[0]) * ux + std::round(m[1]) * uy;
    const double sy = std::round(m[2]) * ux + std::round(m[3]) * uy;
    corners[corner * 2] = static_cast<float>((sx + 1) / 2);
    corners[corner * 2 + 1] = static_cast<float>((sy + 1) / 2);
  }
  return true;
}

void RVLCropObj::end() {
  std::printf("TextFXObj end\n");
  if (buf_ != nullptr) {
    freeFrameBuffer(buf_);
    buf_ = nullptr;
  }
  if (copyh_ != nullptr) {
    freeCopyProgram(copyh_);
    copyh_ = nullptr;
  }
  if (transh_ != nullptr) {
    freeTransformProgram(transh_);
    transh_ = nullptr;
  }
  bstart_ = 0;
}

bool orientationTransformForAsset(const AVAsset& asset, CGAffineTransform* transform) {
  const CGSize natural = VideoInfo::orgSize(asset);
  const CGSize upright = VideoInfo::assSize(asset);
  const auto videos = asset.tracksWithMediaType(AVMediaTypeVideo);
  const CGAffineTransform preferred = videos.empty() ? CGAffineTransformMake(0, 0, 0, 0, 0, 0)
                                                     : videos.front()->preferredTransform();
  bool turned = false;
  const CGAffineTransform clip = orientationClipTransform(preferred, natural, upright, &turned);
  if (transform != nullptr) *transform = clip;
  return turned;
}
