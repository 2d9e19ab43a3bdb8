#include "overlay/engine/LayerPaste.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gl/GLContext.h"
#include "platform/graphics/CGContext.h"

namespace {

std::atomic<int> previewBlend{0};

}  // namespace

int getPreviewBlend() { return previewBlend.load(std::memory_order_relaxed); }

void setPreviewBlend(int flag) { previewBlend.store(flag, std::memory_order_relaxed); }

PlacementKeys::PlacementKeys(std::vector<CropItem> keys)
    : current_(std::make_shared<const std::vector<CropItem>>(std::move(keys))) {}

PlacementKeys::Snapshot PlacementKeys::snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return current_;
}

void PlacementKeys::publish(std::vector<CropItem> keys) {
  auto next = std::make_shared<const std::vector<CropItem>>(std::move(keys));
  std::lock_guard<std::mutex> hold(lock_);
  current_ = std::move(next);
}

CGSize fixSize(CGSize size) {
  auto side = [](CGFloat v) {
    if (!std::isfinite(v) || v <= 0) return CGFloat(0);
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

void drawCroppedPicture(CopyProgram* copy, FrameBufferObject* target, std::uint32_t upright,
                        CGRect rc, CGSize picture) {
  if (!copy || !target || picture.width <= 0 || picture.height <= 0) return;
  bindFrameBuffer(target);
  TextureDrawInfo info;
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
    output.clear();
    CGContextDrawImage(context, CGRectMake(0, 0, size.width, size.height), picture);
  }
  output.endDraw();
  return output.getTexture();
}

void releaseOutput(std::unique_ptr<TextureImage>& output) {
  if (output && glContextLockedByThisThread()) output->discardTexture();
  output.reset();
}
