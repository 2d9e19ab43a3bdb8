#pragma once
// What the three layering effects share: the preview-blend flag, the editor's placement keys
// as a list that rendering threads read while the editor changes it, the 16-pixel output
// picture size, and the steps that crop a picture into a frame buffer and bring it back, and
// that put the pasted picture into the output texture.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "overlay/engine/CropItem.h"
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

// The placement keys of a layered item, shared by the editor (which changes them) and the
// item's effect (which renders with them as they are when a frame is drawn). Each frame takes
// one snapshot, a list that never changes; the editor publishes a whole new list for every
// change. Any thread may take snapshots while the main thread publishes.
class PlacementKeys {
 public:
  using Snapshot = std::shared_ptr<const std::vector<CropItem>>;
  explicit PlacementKeys(std::vector<CropItem> keys = {});
  static std::shared_ptr<PlacementKeys> make(std::vector<CropItem> keys) {
    return std::make_shared<PlacementKeys>(std::move(keys));
  }
  Snapshot snapshot() const;
  void publish(std::vector<CropItem> keys);

 private:
  mutable std::mutex lock_;  // guards current_ (the pointer; the list itself never changes)
  Snapshot current_;
};

using PlacementKeysPtr = std::shared_ptr<PlacementKeys>;

// Each side brought down to a multiple of 16 (the rows of the output picture are then whole
// 64-byte lines): 1284 x 724 gives 1280 x 720.
CGSize fixSize(CGSize size);
// The smallest output side the layered effects draw: below it the output picture has no pixels.
inline constexpr int kMinimumLayeredSide = 16;
// Empty when a layered item may render at `renderSize`; else why not.
std::string layeredRenderSizeProblem(CGSize renderSize);

// GL lock held. Draws rectangle `rc` (pixels of a `picture`-sized upright texture) stretched
// over all of `target` (cleared first) and returns nothing; the caller reads it back if needed.
void drawCroppedPicture(CopyProgram* copy, FrameBufferObject* target, std::uint32_t upright,
                        CGRect rc, CGSize picture);
// GL lock held. The composed picture drawn over the whole of `output` (scaled to its size) and
// the texture that holds it; 0 when there is nothing to draw.
std::uint32_t drawIntoOutput(TextureImage& output, const UIImagePtr& composed);
// Releases an output picture from an effect being destroyed: with the lock held (the engine
// destroys effects under it) the texture is deleted first, as destroying it would take the
// lock again.
void releaseOutput(std::unique_ptr<TextureImage>& output);
