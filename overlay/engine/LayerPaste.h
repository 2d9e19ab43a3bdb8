#pragma once
// What the three layering effects share: the preview-blend flag, the editor's placement keys
// (PlacementKeys.h), the 16-pixel output picture size, and the steps that crop a picture into a
// frame buffer and bring it back, and that put the pasted picture into the output texture.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "overlay/engine/CropItem.h"
#include "overlay/engine/PlacementKeys.h"
#include "platform/gl/GLPrograms.h"
#include "platform/gl/GLTextures.h"
#include "platform/gl/TextureImage.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIImage.h"

// The paste's quality flag for every layered frame: 1 while the editor previews (the smaller
// clone budget), 0 for export (0 when the process starts). Written on the main thread, read on
// the rendering queues.
int getPreviewBlend();
void setPreviewBlend(int flag);

// Each side brought down to a multiple of 16 (the rows of the output picture are then whole
// 64-byte lines): 1284 x 724 gives 1280 x 720.
CGSize fixSize(CGSize size);
// The smallest output side the layered effects draw: below it the output picture has no pixels.
inline constexpr int kMinimumLayeredSide = 16;
// Empty when a layered item may render at `renderSize`; else why not.
std::string layeredRenderSizeProblem(CGSize renderSize);

// GL lock held. The source frame `texture` turned upright by `transform`: the texture itself
// when the transform is the identity (a pass at the same size would copy it pixel for pixel),
// else the transform program's output.
std::uint32_t uprightTexture(TransformProgram* program, std::uint32_t texture,
                             const CGAffineTransform& transform);
// GL lock held. Draws rectangle `rc` (pixels of a `picture`-sized upright texture) stretched
// over all of `target` (cleared first) and returns nothing; the caller reads it back if needed.
void drawCroppedPicture(CopyProgram* copy, FrameBufferObject* target, std::uint32_t upright,
                        CGRect rc, CGSize picture);
// The part of a W x H picture that pasteImagePatch into `placement` may change (the patch's
// place as the clone puts it, with its margin: it also holds a plain paste's pixels) into
// `window`, and the placement relative to that part into `rect`; pasting into `rect` of the
// part alone gives the same pixels. False when the paste changes nothing.
bool pasteWindow(int W, int H, CGRect placement, int fast, CGRect* window, CGRect* rect);
// GL lock held. pasteImagePatch of `patch` into `placement` of the picture in `background`,
// composed into `output` (a frame buffer of the same size): only the paste's window is read
// back, pasted on the CPU and written into `output`, which gets the rest of the picture on the
// GPU. Returns output's texture; 0 when a frame buffer is missing or the sizes differ.
std::uint32_t pasteIntoFrameBuffer(FrameBufferObject* background, const UIImagePtr& patch, int fast,
                                   CGRect placement, FrameBufferObject* output);
// GL lock held. The composed picture drawn over the whole of `output` (scaled to its size) and
// the texture that holds it; 0 when there is nothing to draw.
std::uint32_t drawIntoOutput(TextureImage& output, const UIImagePtr& composed);
// GL lock held. `patch` pasted into `placement` of the picture in `background` at the current
// preview-blend flag: windowed into `output` when the effect has one (its sides are whole
// 16-pixel blocks), else the whole picture read back, pasted and drawn scaled into `scaled`,
// whose size fix needs that path. The texture holding the result; 0 when nothing was drawn.
std::uint32_t pasteLayer(FrameBufferObject* background, const UIImagePtr& patch, CGRect placement,
                         FrameBufferObject* output, TextureImage& scaled);
// Releases an output picture from an effect being destroyed: with the lock held (the engine
// destroys effects under it) the texture is deleted first, as destroying it would take the
// lock again.
void releaseOutput(std::unique_ptr<TextureImage>& output);
