#pragma once
// An image that bitmap drawing writes and GL samples as a texture.
//
// The pixels live in memory of our own, B, G, R, A premultiplied (the 32-bit little-endian,
// alpha-first layout of the bitmap contexts), rows of exactly width x 4 bytes, the first row
// the top of the drawing and the texture's t = 0 row. The texture follows the memory without
// the caller uploading anything: ending a draw or unlocking the buffer marks it out of date,
// and getTexture brings it up to date under the caller's GL lock.
//
// Created, drawn into and sampled under the GL lock (the primary context current); destroyed
// outside it, since releasing the texture takes the lock itself.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIImage.h"

class TextureImage {
 public:
  // `size` in pixels, truncated toward zero. Needs a current context; without one, or for a
  // size with no pixels, the object still exists with texture name 0 (and says why on
  // standard error).
  explicit TextureImage(CGSize size);
  ~TextureImage();
  TextureImage(const TextureImage&) = delete;
  TextureImage& operator=(const TextureImage&) = delete;

  // Locks the pixels and returns a new bitmap context over them, also kept in context();
  // null when there are no pixels (the buffer then stays locked until endDraw).
  CGContextRef beginDraw();
  // Drops the open context, if any, and unlocks the pixels.
  void endDraw();
  // Makes every pixel transparent while a context is open; otherwise nothing.
  void clear();
  // The pixels for writing (null when there are none); pair with unlockBuffer.
  void* lockBuffer();
  void unlockBuffer();
  // The texture name, its contents first brought up to date with the pixels when they changed
  // and are not locked. Binds nothing: the active unit's binding is left as it was.
  std::uint32_t getTexture();
  // With the GL lock held: deletes the texture at once, so that destroying the object later
  // needs no lock (an owner destroyed while its thread holds the lock calls this first; the
  // lock is not recursive). The pixels stay; getTexture afterwards gives 0.
  void discardTexture();
  // A copy of the current pixels as an upright image of the object's size; null when there
  // are no pixels.
  UIImagePtr createImage();
  // A new bitmap context over `pixels` laid out as this object's (rows of width x 4 bytes,
  // B, G, R, A premultiplied), with high interpolation quality; null for null pixels.
  CGContextRef createContext(void* pixels) const;

  CGSize size() const { return size_; }
  std::uint32_t texid() const { return texid_; }
  const CGContextRef& context() const { return context_; }

 private:
  void upload();

  CGSize size_;
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<std::uint8_t[]> pixels_;
  std::uint32_t texid_ = 0;
  CGContextRef context_;
  std::atomic<int> locks_{0};
  // Set when the pixels may have been written since the last upload.
  std::atomic<bool> stale_{false};
};
