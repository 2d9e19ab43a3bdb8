/*
 * Keeps one image twice, as pixels in memory and as a GL texture, and copies the first into the
 * second when a reader asks for it. Writing happens between lockBuffer and unlockBuffer, which
 * count locks_ up and down; unlocking sets stale_, and getTexture uploads once the count is zero
 * and the flag is set. A failure in the constructor leaves texid_ at 0, and getTexture then
 * returns 0 without a GL call.
 */
#include "platform/gl/TextureImage.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "platform/gl/GLContext.h"
#include "platform/gl/GLES.h"
#include "platform/gl/GLTextures.h"
#include "platform/gl/detail/CurrentContext.h"

namespace {

constexpr CGBitmapInfo kLayout = kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;

// The negated test also turns NaN away, and the upper limit is tested before the cast, which is
// undefined for a value int cannot hold. 2.9 gives 2; 0.5 gives 0.
int pixelCount(CGFloat side) {
  if (!(side >= 1) || side > static_cast<CGFloat>(kCGImageMaxSide)) return 0;
  return static_cast<int>(std::trunc(side));
}

}  // namespace

TextureImage::TextureImage(CGSize size) : size_(size) {
  const int w = pixelCount(size.width);
  const int h = pixelCount(size.height);
  // The product is taken in 64 bits so that it cannot itself overflow.
  if (w == 0 || h == 0 || std::int64_t{w} * h > kCGImageMaxPixels) {
    std::fprintf(stderr, "TextureImage: no pixels for a size of %g x %g\n", size.width,
                 size.height);
    return;
  }
  const auto bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  pixels_.reset(new (std::nothrow) std::uint8_t[bytes]());
  if (!pixels_) {
    std::fprintf(stderr, "TextureImage: cannot allocate %d x %d pixels\n", w, h);
    return;
  }
  width_ = w;
  height_ = h;
  if (!glContextIsCurrent()) {
    std::fprintf(stderr, "TextureImage: no GL context is current; no texture made\n");
    return;
  }
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  texid_ = createTexture();
  glBindTexture(GL_TEXTURE_2D, texid_);
  // Strict ES wants the BGRA extension's format as the internal format too.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, w, h, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
               pixels_.get());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Name 0 keeps getTexture from uploading into a texture without storage.
  if (glGetError() != GL_NO_ERROR) {
    std::fprintf(stderr, "TextureImage: the GL texture could not be made\n");
    deleteTexture(texid_);
    texid_ = 0;
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

TextureImage::~TextureImage() {
  context_.reset();
  if (texid_ == 0) return;
  if (lockGLContext()) deleteTexture(texid_);
  unlockGLContext();
}

void TextureImage::discardTexture() {
  if (texid_ != 0) deleteTexture(texid_);
  texid_ = 0;
}

CGContextRef TextureImage::beginDraw() {
  void* pixels = lockBuffer();
  if (!pixels) return nullptr;
  context_ = createContext(pixels);
  return context_;
}

void TextureImage::endDraw() {
  context_.reset();
  unlockBuffer();
}

void TextureImage::clear() {
  if (context_) CGContextClearRect(context_, CGRectMake(0, 0, width_, height_));
}

void* TextureImage::lockBuffer() {
  ++locks_;
  return pixels_.get();
}

void TextureImage::unlockBuffer() {
  // An unlock without a lock (endDraw alone) must not push the count below zero.
  int locks = locks_.load();
  while (locks > 0 && !locks_.compare_exchange_weak(locks, locks - 1)) continue;
  stale_.store(true, std::memory_order_release);
}

std::uint32_t TextureImage::getTexture() {
  // The flag is tested last because exchange clears it: while a lock is held the test stops
  // earlier and the mark stays for a later call.
  if (texid_ != 0 && locks_ == 0 && stale_.exchange(false, std::memory_order_acq_rel)) upload();
  return texid_;
}

void TextureImage::upload() {
  // getTexture has already cleared the flag, so it is set again for a later call made with a
  // context.
  if (!glContextIsCurrent()) {
    stale_.store(true, std::memory_order_release);
    return;
  }
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texid_);
  // Rows are width_ x 4 bytes without padding. Under an alignment of 8, a row of three pixels (12
  // bytes) would be read as 16.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                  pixels_.get());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

UIImagePtr TextureImage::createImage() {
  if (!pixels_) return nullptr;
  // Reading leaves the pixels as they were, so the texture need not be uploaded again.
  CGContextRef reader = createContext(pixels_.get());
  return reader ? UIImage::imageWithCGImage(CGBitmapContextCreateImage(reader)) : nullptr;
}

CGContextRef TextureImage::createContext(void* pixels) const {
  if (!pixels) return nullptr;
  const auto w = static_cast<std::size_t>(pixelCount(size_.width));
  const auto h = static_cast<std::size_t>(pixelCount(size_.height));
  // kLayout is cairo's own word layout, so drawing goes straight into `pixels` with no shadow
  // surface.
  CGContextRef context =
      CGBitmapContextCreate(pixels, w, h, 8, w * 4, CGColorSpaceCreateDeviceRGB(), kLayout);
  if (context) CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
  return context;
}
