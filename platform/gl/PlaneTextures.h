#pragma once
// Video frames cross between memory and GL as NV12: a full-size plane of luma bytes and a
// half-size plane of interleaved U and V bytes. A source plane is uploaded as a one-channel
// (red) or two-channel (red, green) texture, which the YUV programs sample; an output plane is
// a render target of the same kind that the luma and chroma programs draw into and that is
// read back into memory. Rows keep their order: a plane's first row in memory is the
// texture's first row (t = 0) and the target's row y = 0, so nothing on the way flips.
//
// Every function needs a current context (hold lockGLContext). Software renderers give no
// zero-copy path, so read-back is a copy.

#include <cstddef>
#include <cstdint>

// Bytes a pixel of the luma and the chroma plane.
inline constexpr int kLumaPlaneChannels = 1;
inline constexpr int kChromaPlaneChannels = 2;

// Whether this context has one- and two-channel textures that can be drawn into. False also
// without a current context.
bool planeTexturesAvailable();

// Level 0 of `texture` from a plane of width x height pixels of `channels` (1 or 2) bytes
// each, rows `bytesPerRow` apart (at least width x channels). Linear filters, clamped to the
// edge. False, with nothing uploaded, for an impossible size or stride or without the
// extension.
bool uploadPlaneTexture(std::uint32_t texture, int width, int height, int channels,
                        const std::uint8_t* data, std::size_t bytesPerRow);

// A frame buffer whose colour texture is one plane.
struct PlaneTarget {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::uint32_t framebuffer = 0;
  std::uint32_t texture = 0;
};

// A cleared target; null when the size or channel count is impossible or the frame buffer is
// not complete.
PlaneTarget* createPlaneTarget(std::uint32_t width, std::uint32_t height, int channels);
// Binds the target and sets the viewport to its whole size. Null: nothing.
void bindPlaneTarget(const PlaneTarget* target);
// Copies the target's pixels into `data`, rows `bytesPerRow` apart; frame buffer 0 is bound
// afterwards. False for a null target or a stride below width x channels.
bool readPlaneTarget(const PlaneTarget* target, std::uint8_t* data, std::size_t bytesPerRow);
// Deletes both GL names and frees the record. Null: nothing.
void freePlaneTarget(PlaneTarget* target);
