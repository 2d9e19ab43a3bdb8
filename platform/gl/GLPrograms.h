#pragma once
// The fixed shader programs the system draws with. Each is a record made by its create
// function, used by its draw function and released by its free function (null: nothing).
// A current GL context is needed throughout (hold lockGLContext). A program that failed to
// build has name 0 and draws nothing visible. Every draw sets all the state it needs, so
// draws can follow one another in any order.

#include <cstdint>

#include "platform/gl/GLTextures.h"
#include "platform/graphics/CGGeometry.h"

// Parameters of the copy, masked-copy, luma and chroma draws. Rectangles: the source in
// texture units of texWidth x texHeight with its origin at texture coordinate (0, 0); the
// destination in units of viewWidth x viewHeight with its origin at the viewport's bottom
// left, y up; the mask rectangle, in destination units, is where the whole mask texture lies.
struct TextureDrawInfo {
  std::uint32_t framebuffer = 0;  // bound by the caller; not read by the draws
  std::uint32_t texture = 0;
  std::int32_t texWidth = 0;
  std::int32_t texHeight = 0;
  std::int32_t reserved = 0;
  std::int32_t viewWidth = 0;
  std::int32_t viewHeight = 0;
  float srcX = 0, srcY = 0, srcW = 0, srcH = 0;
  float dstX = 0, dstY = 0, dstW = 0, dstH = 0;
  // Copy and masked copy: 0 clear then copy; 1 maximum blend; 2 minimum blend; 3 premultiplied
  // "over"; 4 copy over what is there; 10 (copy only) clear, then copy turned a quarter turn.
  std::int32_t mode = 0;
  std::uint32_t maskTexture = 0;
  float maskX = 0, maskY = 0, maskW = 0, maskH = 0;
};

struct CopyProgram {
  std::uint32_t program = 0;
  std::int32_t imageTexture = 0;
};
struct MaskProgram {
  std::uint32_t program = 0;
  std::int32_t imageTexture = 0;
  std::int32_t maskTexture = 0;
};
struct LumaProgram {
  std::uint32_t program = 0;
  std::int32_t imageTexture = 0;
  std::int32_t alpha = 0;
};
struct ChromaProgram {
  std::uint32_t program = 0;
  std::int32_t imageTexture = 0;
  std::int32_t alpha = 0;
};
struct FadeProgram {
  std::uint32_t program = 0;
  FrameBufferObject* frameBuffer = nullptr;
  std::int32_t foreTexture = 0;
  std::int32_t backTexture = 0;
  std::int32_t alpha = 0;
};
struct YuvProgram {
  std::uint32_t program = 0;
  FrameBufferObject* frameBuffer = nullptr;
  std::int32_t samplerY = 0;
  std::int32_t samplerUV = 0;
  std::int32_t renderTransform = 0;
};
struct TransformProgram {
  std::uint32_t program = 0;
  FrameBufferObject* frameBuffer = nullptr;
  std::int32_t samplerT = 0;
  std::int32_t renderTransform = 0;
};
// One YUV program per video track, re-made when the frame size changes.
struct YuvConverter {
  YuvProgram* program = nullptr;
  std::int32_t created = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Draws a rectangle of a texture into the bound frame buffer with the info's blend mode;
// leaves frame buffer 0 bound and blending off.
CopyProgram* createCopyProgram();
void drawCopyProgram(CopyProgram* program, const TextureDrawInfo& info);
// Copies `texture` over the whole bound frame buffer with no blending, each of its corners
// reading the texture at a coordinate of `corners` (s, t pairs for the frame buffer's corners
// at (0, 0), (0, 1), (1, 0), (1, 1), row 0 first) and linearly between them: any crop, scale,
// turn or mirror in one pass. Leaves frame buffer 0 bound.
void drawCopyProgramMapped(CopyProgram* program, std::uint32_t texture, const float corners[8]);
void freeCopyProgram(CopyProgram* program);

// As copy, cut by the mask texture's alpha: below one half nothing, otherwise the colour
// scaled by it.
MaskProgram* createMaskProgram();
void drawMaskProgram(MaskProgram* program, const TextureDrawInfo& info);
void freeMaskProgram(MaskProgram* program);

// BT.601 video-range Y (grey) and interleaved UV (first two channels) of a texture, times
// `alpha`; they render into the caller's frame buffer and leave it bound.
LumaProgram* createLumaProgram();
void drawLumaProgram(LumaProgram* program, const TextureDrawInfo& info, float alpha);
void freeLumaProgram(LumaProgram* program);
ChromaProgram* createChromaProgram();
void drawChromaProgram(ChromaProgram* program, const TextureDrawInfo& info, float alpha);
void freeChromaProgram(ChromaProgram* program);

// The programs below render into a frame buffer of their own, made at creation (null when
// it cannot be made), and return its texture, which every draw overwrites; 0 for a null
// record.

// fore x alpha + back x (1 - alpha), all four channels.
FadeProgram* createFadeProgram(std::uint32_t width, std::uint32_t height);
std::uint32_t drawFadeProgram(FadeProgram* program, std::uint32_t foreTexture,
                              std::uint32_t backTexture, float alpha);
// Frees the record and its frame buffer but keeps the frame buffer's texture, which callers
// may still hold.
void freeFadeProgram(FadeProgram* program);

// RGB from an NV12 frame: luma in the red channel of one texture, U and V in the red and
// green of the other. `renderTransform` is 16 floats, column by column, applied to the row
// vector (x, y, 1, 0) of each corner of the full frame.
YuvProgram* createYuvProgram(std::uint32_t width, std::uint32_t height);
std::uint32_t drawYuvProgram(YuvProgram* program, std::uint32_t lumaTexture,
                             std::uint32_t chromaTexture, const float* renderTransform);
void freeYuvProgram(YuvProgram* program);

// The texture through an affine transform in normalised device coordinates (each corner
// (x, y) of the full frame lands at (a x + c y + tx, b x + d y + ty)), over opaque black.
TransformProgram* createTransformProgram(std::uint32_t width, std::uint32_t height);
std::uint32_t drawTransformProgram(TransformProgram* program, std::uint32_t texture,
                                   const CGAffineTransform* transform);
void freeTransformProgram(TransformProgram* program);

YuvConverter* createYuvConverter();
// Makes the YUV program on the first draw and again whenever the size changes.
std::uint32_t yuvConverterDraw(YuvConverter* converter, std::uint32_t lumaTexture,
                               std::uint32_t chromaTexture, int width, int height,
                               const float* renderTransform);
void freeYuvConverter(YuvConverter* converter);
