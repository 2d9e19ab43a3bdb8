/*
 * Moves pixels between images in memory and GL: an image's rows are packed and uploaded to a
 * texture, and a frame buffer's pixels are read back into a new image. Storage and sampling are
 * set together in uploadTexture, which frame buffer creation also reaches, with null pixels. The
 * work goes through GL's context-wide bindings, so the order of binds matters and callers find
 * some of them changed afterwards.
 */
#include "platform/gl/GLTextures.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gl/GLES.h"
#include "platform/gl/detail/CurrentContext.h"
#include "platform/gl/detail/TextureSampling.h"

// Acts on the texture bound to the active unit, so bind it first. GL's default minifying filter
// expects mipmaps; with just level 0 filled, the texture would be incomplete and sample as black.
// GL ES 2.0 also demands clamped wrapping for sides that are not powers of two.
void setLinearClampSampling() {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Both sides are checked before the product, so the 64-bit multiplication runs just on positive
// sides within the limit.
bool validTextureSize(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kCGImageMaxSide && height <= kCGImageMaxSide &&
         width * height <= kCGImageMaxPixels;
}

namespace {

// Acts on the frame buffer bound at the moment, so the caller binds it first. Attaching
// renderbuffer 0 removes any depth attachment, which leaves colour as the sole one set here.
void attachColourTexture(const FrameBufferObject& frameBuffer) {
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frameBuffer.texture,
                         0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
}

}  // namespace

std::uint32_t createTexture() {
  if (!glContextIsCurrent()) return 0;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  return texture;
}

void uploadTexture(std::uint32_t texture, int width, int height, const void* rgba) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  setLinearClampSampling();
}

void allocTexture(std::uint32_t texture, int width, int height) {
  uploadTexture(texture, width, height, nullptr);
}

void deleteTexture(std::uint32_t texture) {
  GLuint name = texture;
  glDeleteTextures(1, &name);
}

FrameBufferObject* createFrameBuffer(std::uint32_t width, std::uint32_t height) {
  if (!glContextIsCurrent()) return nullptr;
  auto* frameBuffer = new FrameBufferObject{};
  frameBuffer->width = width;
  frameBuffer->height = height;
  frameBuffer->texture = createTexture();
  // The texture needs storage before it is attached, or the completeness check below would fail.
  allocTexture(frameBuffer->texture, static_cast<int>(width), static_cast<int>(height));
  GLuint name = 0;
  glGenFramebuffers(1, &name);
  frameBuffer->framebuffer = name;
  glBindFramebuffer(GL_FRAMEBUFFER, name);
  attachColourTexture(*frameBuffer);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    freeFrameBuffer(frameBuffer);
    return nullptr;
  }
  // New storage has undefined contents, so it is cleared while the frame buffer is still bound.
  // The clear colour and the disabled depth test stay set in the context.
  glDisable(GL_DEPTH_TEST);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  return frameBuffer;
}

void bindFrameBuffer(FrameBufferObject* frameBuffer) {
  if (!frameBuffer) return;
  glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer->framebuffer);
  attachColourTexture(*frameBuffer);
  glViewport(0, 0, static_cast<GLsizei>(frameBuffer->width),
             static_cast<GLsizei>(frameBuffer->height));
}

void freeFrameBuffer(FrameBufferObject* frameBuffer) {
  if (!frameBuffer) return;
  if (frameBuffer->texture != 0) deleteTexture(frameBuffer->texture);
  if (frameBuffer->framebuffer != 0) {
    GLuint name = frameBuffer->framebuffer;
    glDeleteFramebuffers(1, &name);
  }
  delete frameBuffer;
}

std::uint32_t textureFromImage(const UIImagePtr& image, int flip) {
  if (!image || !image->CGImage() || !glContextIsCurrent()) return 0;
  const CGImage& raw = *image->CGImage();
  const auto width = static_cast<std::int64_t>(raw.width());
  const auto height = static_cast<std::int64_t>(raw.height());
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  // Padded rows are accepted, but a stride shorter than the pixels of one row is refused, since
  // the copy below takes rowBytes from each row.
  if (!validTextureSize(width, height) || !raw.pixels() || raw.bytesPerRow() < rowBytes) return 0;
  // The raw grid is already RGBA premultiplied; only the row order may change.
  std::vector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(height));
  for (std::int64_t y = 0; y < height; ++y) {
    // With height 4 and flip set, rows 0, 1, 2 and 3 of the copy come from image rows 3, 2, 1 and
    // 0. Copying row by row also drops any padding.
    const std::int64_t source = flip ? height - 1 - y : y;
    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * rowBytes,
                raw.row(static_cast<std::size_t>(source)), rowBytes);
  }
  const std::uint32_t texture = createTexture();
  if (texture == 0) return 0;
  uploadTexture(texture, static_cast<int>(width), static_cast<int>(height), pixels.data());
  return texture;
}

UIImagePtr imageFromFrameBuffer(FrameBufferObject* frameBuffer, int flip) {
  if (!frameBuffer || !glContextIsCurrent()) return nullptr;
  const std::int64_t width = frameBuffer->width;
  const std::int64_t height = frameBuffer->height;
  if (!validTextureSize(width, height)) return nullptr;
  bindFrameBuffer(frameBuffer);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  auto* bytes =
      static_cast<std::uint8_t*>(std::calloc(rowBytes * static_cast<std::size_t>(height), 1));
  if (!bytes) return nullptr;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
               GL_UNSIGNED_BYTE, bytes);
  // Rows are swapped in pairs from the outside in. With height 5, k takes 0 and 1, which swaps
  // rows 0 and 4, then 1 and 3; the middle row 2 stays where it is.
  if (flip && height > 1) {
    std::vector<std::uint8_t> scratch(rowBytes);
    for (std::int64_t k = 0; k < height / 2; ++k) {
      std::uint8_t* top = bytes + static_cast<std::size_t>(k) * rowBytes;
      std::uint8_t* bottom = bytes + static_cast<std::size_t>(height - 1 - k) * rowBytes;
      std::memcpy(scratch.data(), top, rowBytes);
      std::memcpy(top, bottom, rowBytes);
      std::memcpy(bottom, scratch.data(), rowBytes);
    }
  }
  // The image keeps the pixels alive through this pointer. They came from calloc, so the deleter
  // has to be free and not delete.
  std::shared_ptr<const void> owner(bytes, [](const void* p) { std::free(const_cast<void*>(p)); });
  auto cgImage = std::make_shared<const CGImage>(
      static_cast<std::size_t>(width), static_cast<std::size_t>(height), rowBytes, std::move(owner),
      bytes, kCGImageAlphaPremultipliedLast);
  return UIImage::imageWithCGImage(std::move(cgImage), 1, UIImageOrientationUp);
}
