/*
 * Crops video pictures and pastes a patch into a background, leaving the result in a texture.
 * drawCroppedPicture fills a frame buffer from a rectangle of the upright frame, and pasteLayer
 * takes one of two routes. Given an output frame buffer, pasteIntoFrameBuffer copies the
 * background on the GPU and reads back only the window that pasteWindow computes; without one, the
 * whole picture is read back, pasted and handed to drawIntoOutput. The GL steps need the lock held
 * by the caller, and the preview-blend flag is the one piece of state kept here.
 */
#include "overlay/engine/LayerPaste.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "faceswap/ImageClone.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLES.h"
#include "platform/graphics/CGContext.h"

namespace {

// Relaxed access is enough: the flag is a single number and no other data is published through it.
std::atomic<int> previewBlend{0};

}  // namespace

int getPreviewBlend() { return previewBlend.load(std::memory_order_relaxed); }

void setPreviewBlend(int flag) { previewBlend.store(flag, std::memory_order_relaxed); }

CGSize fixSize(CGSize size) {
  auto side = [](CGFloat v) {
    if (!std::isfinite(v) || v <= 0) return CGFloat(0);
    // The cast drops the fraction of the block count: 724 x 0.0625 is 45.25, so 45 blocks give
    // 720, and a side of 15 gives 0. The cap at 1e9 keeps the cast in range.
    return CGFloat(16 * static_cast<long long>(std::min<CGFloat>(v, 1e9) * 0.0625));
  };
  return CGSizeMake(side(size.width), side(size.height));
}

std::string layeredRenderSizeProblem(CGSize renderSize) {
  const CGSize fixed = fixSize(renderSize);
  if (fixed.width < kMinimumLayeredSide || fixed.height < kMinimumLayeredSide) {
    return "the output picture would be " + std::to_string(static_cast<int>(renderSize.width)) +
           " x " + std::to_string(static_cast<int>(renderSize.height)) +
           " pixels; layered videos need at least 16 pixels a side";
  }
  return {};
}

std::uint32_t uprightTexture(TransformProgram* program, std::uint32_t texture,
                             const CGAffineTransform& transform) {
  if (texture == 0 || CGAffineTransformIsIdentity(transform)) return texture;
  return drawTransformProgram(program, texture, &transform);
}

void drawCroppedPicture(CopyProgram* copy, FrameBufferObject* target, std::uint32_t upright,
                        CGRect rc, CGSize picture) {
  if (!copy || !target || picture.width <= 0 || picture.height <= 0) return;
  bindFrameBuffer(target);
  TextureDrawInfo info;
  // Texture and view sizes of 1 turn the rectangles below into fractions: in a picture 1280 pixels
  // wide, x 320 and width 640 become 0.25 and 0.5.
  info.texture = upright;
  info.texWidth = 1;
  info.texHeight = 1;
  info.viewWidth = 1;
  info.viewHeight = 1;
  info.srcX = static_cast<float>(rc.origin.x / picture.width);
  info.srcY = static_cast<float>(rc.origin.y / picture.height);
  info.srcW = static_cast<float>(rc.size.width / picture.width);
  info.srcH = static_cast<float>(rc.size.height / picture.height);
  info.dstW = 1;
  info.dstH = 1;
  info.mode = 0;
  drawCopyProgram(copy, info);
}

bool pasteWindow(int W, int H, CGRect placement, int fast, CGRect* window, CGRect* rect) {
  const CGFloat values[4] = {placement.origin.x, placement.origin.y, placement.size.width,
                             placement.size.height};
  int whole[4];
  for (int i = 0; i < 4; ++i) {
    // Must come before the clamp, which would let a NaN through to an integer cast with no defined
    // result.
    if (!std::isfinite(values[i])) return false;
    // Truncated as the paste truncates them.
    whole[i] = static_cast<int>(std::clamp<CGFloat>(values[i], -1e9, 1e9));
  }
  // Below 5 pixels a side the paste leaves the picture as it is.
  if (whole[2] < 1 || whole[3] < 1 || W < 5 || H < 5) return false;
  // The region is in pixels of the whole picture; subtracting its origin makes the placement
  // relative to it, so a placement at x 100 with a region starting at 92 gives 8.
  const PatchPlacement place = placePatch(W, H, whole[0], whole[1], whole[2], whole[3], fast != 0);
  *window = place.region;
  *rect = CGRectMake(whole[0] - place.region.origin.x, whole[1] - place.region.origin.y, whole[2],
                     whole[3]);
  return true;
}

std::uint32_t pasteIntoFrameBuffer(FrameBufferObject* background, const UIImagePtr& patch, int fast,
                                   CGRect placement, FrameBufferObject* output) {
  // Equal sizes are required because the copy is pixel for pixel and the window's offsets serve
  // for both buffers.
  if (!background || !output || background->width != output->width ||
      background->height != output->height) {
    return 0;
  }
  bindFrameBuffer(background);
  glBindTexture(GL_TEXTURE_2D, output->texture);
  // Reads from the bound frame buffer, the background, into the output's texture. The output then
  // holds a full picture, so a missing patch or an unusable paste result leaves the plain
  // background in it.
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, static_cast<GLsizei>(background->width),
                      static_cast<GLsizei>(background->height));
  CGRect window, rect;
  if (patch && pasteWindow(static_cast<int>(background->width),
                           static_cast<int>(background->height), placement, fast, &window, &rect)) {
    const auto x = static_cast<GLint>(window.origin.x), y = static_cast<GLint>(window.origin.y);
    const auto w = static_cast<std::size_t>(window.size.width);
    const auto h = static_cast<std::size_t>(window.size.height);
    std::vector<std::uint8_t> part(w * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE,
                 part.data());
    const UIImagePtr pasted = pasteImagePatch(
        UIImage::imageWithRGBA(part.data(), static_cast<int>(w), static_cast<int>(h)), patch, fast,
        rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    const CGImageRef picture = pasted ? pasted->CGImage() : nullptr;
    // The loop below copies h rows of w x 4 bytes, so a result of another size is not written.
    if (picture && picture->width() == w && picture->height() == h) {
      const bool opaque = picture->isOpaque();
      for (std::size_t row = 0; row < h; ++row) {
        std::uint8_t* out = part.data() + row * w * 4;
        std::memcpy(out, picture->row(row), w * 4);
        if (opaque) {
          // The fourth byte of an opaque picture is not taken as alpha but set to full.
          for (std::size_t i = 3; i < w * 4; i += 4) out[i] = 255;
        }
      }
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                      GL_RGBA, GL_UNSIGNED_BYTE, part.data());
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return output->texture;
}

std::uint32_t drawIntoOutput(TextureImage& output, const UIImagePtr& composed) {
  const CGImageRef picture = composed ? composed->CGImage() : nullptr;
  if (!picture) return 0;
  const CGSize size = output.size();
  const auto width = static_cast<std::size_t>(size.width);
  const auto height = static_cast<std::size_t>(size.height);
  // The usual case, a picture of the output's own size, is copied with its channels put in the
  // buffer's order instead of going through a drawing context.
  if (picture->width() == width && picture->height() == height &&
      composed->imageOrientation() == UIImageOrientationUp) {
    auto* pixels = static_cast<std::uint8_t*>(output.lockBuffer());
    if (!pixels) {
      output.unlockBuffer();
      return 0;
    }
    const bool opaque = picture->isOpaque();
    for (std::size_t y = 0; y < height; ++y) {
      const std::uint8_t* in = picture->row(y);
      // Buffer rows are taken to lie width x 4 bytes apart, without padding; the first and third
      // channels swap places on the way.
      std::uint8_t* out = pixels + y * width * 4;
      for (std::size_t x = 0; x < width; ++x, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = opaque ? 255 : in[3];
      }
    }
    output.unlockBuffer();
    return output.getTexture();
  }
  CGContextRef context = output.beginDraw();
  if (context) {
    // Cleared first so that nothing of an earlier picture shows through transparent pixels.
    output.clear();
    CGContextDrawImage(context, CGRectMake(0, 0, size.width, size.height), picture);
  }
  output.endDraw();
  return output.getTexture();
}

std::uint32_t pasteLayer(FrameBufferObject* background, const UIImagePtr& patch, CGRect placement,
                         FrameBufferObject* output, TextureImage& scaled) {
  // Read once, so one paste keeps one quality even if the main thread changes the flag meanwhile.
  const int fast = getPreviewBlend();
  if (output) return pasteIntoFrameBuffer(background, patch, fast, placement, output);
  const UIImagePtr whole = imageFromFrameBuffer(background, 0);
  return drawIntoOutput(scaled,
                        pasteImagePatch(whole, patch, fast, placement.origin.x, placement.origin.y,
                                        placement.size.width, placement.size.height));
}

void releaseOutput(std::unique_ptr<TextureImage>& output) {
  // The texture goes first, while the lock is known to be held; without the lock, the reset below
  // does the whole release.
  if (output && glContextLockedByThisThread()) output->discardTexture();
  output.reset();
}
