#pragma once
// Textures, off-screen frame buffers, and the conversions between platform images and GL
// objects. Every function needs a GL context current on the calling thread (hold
// lockGLContext); without one the creating functions return 0 or null and the others do
// nothing.
//
// Textures are 2D RGBA textures of unsigned bytes with linear filters and clamp-to-edge
// wrapping; pixel rows are unpacked with 1-byte alignment.

#include <cstdint>

#include "platform/graphics/UIImage.h"

// One off-screen render target: a frame buffer with an RGBA colour texture. The record owns
// both GL names; release it with freeFrameBuffer.
struct FrameBufferObject {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t framebuffer = 0;
  std::uint32_t texture = 0;
  void* reserved = nullptr;
};

// A new texture name with no storage yet (0 without a current context).
std::uint32_t createTexture();
// Level 0 of `texture` from width x height RGBA bytes (rows bottom-up in GL's sense: the first
// row is t = 0); the texture stays bound to the active unit.
void uploadTexture(std::uint32_t texture, int width, int height, const void* rgba);
// The same with uninitialised storage.
void allocTexture(std::uint32_t texture, int width, int height);
void deleteTexture(std::uint32_t texture);

// A frame buffer of that size with a new colour texture, cleared to transparent; null when
// the frame buffer is not complete (or there is no context).
FrameBufferObject* createFrameBuffer(std::uint32_t width, std::uint32_t height);
// Binds the frame buffer, attaches its texture again (callers may have swapped the field),
// and sets the viewport to its whole size. Null: nothing.
void bindFrameBuffer(FrameBufferObject* frameBuffer);
// Deletes the texture (unless its name was cleared to 0) and the frame buffer, and frees the
// record. Null: nothing.
void freeFrameBuffer(FrameBufferObject* frameBuffer);

// A new texture holding the image's raw pixel grid (orientation and scale not applied). With
// flip set the texture's first row (t = 0) is the image's bottom row. 0 when the image is
// null or cannot be read. The texture stays bound to the active unit.
std::uint32_t textureFromImage(const UIImagePtr& image, int flip);
// A new image of the frame buffer's pixels; the frame buffer stays bound. Without flip the
// image's top row is GL's first row (y = 0, the bottom); with flip set the image shows the
// frame buffer upright. Null when the frame buffer is null or there is no context.
UIImagePtr imageFromFrameBuffer(FrameBufferObject* frameBuffer, int flip);
