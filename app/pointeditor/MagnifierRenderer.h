#pragma once
// What the magnifier view asks of whatever paints its pixels: a photo and a circle mask held
// between frames, and frames drawn from the rectangles the drawing view hands over. The frame
// comes back as an image (top row first) that the view shows and tests read.

#include <memory>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIImage.h"

struct MagnifierFrame {
  int width = 0;  // pixels
  int height = 0;
  float contentScale = 1;         // pixels per view point
  CGRect rc0{};                   // the whole photo, view points
  CGRect rc0src{{0, 0}, {1, 1}};  // part of the photo drawn into rc0, units of the whole photo
  int rc0isnull = 0;              // non-zero: no photo, only the magnifier
  CGRect rc1{};                   // the magnified photo, view points
  int rctype = 0;                 // 1: draw the magnifier
  CGRect rc2{};                   // the circle's square, where the mask lies, view points
};

// A rectangle in view points as pixels of a frame `height` pixels tall, origin at the bottom
// left (y up), as both the GL draw record and the bitmap contexts take it.
CGRect magnifierPixelRect(CGRect points, float contentScale, int height);

class MagnifierRenderer {
 public:
  virtual ~MagnifierRenderer() = default;
  // Replaces the photo; a null image leaves none.
  virtual void setPhoto(const UIImagePtr& photo) = 0;
  virtual bool hasPhoto() const = 0;
  virtual bool hasMask() const = 0;
  virtual void setMask(const UIImagePtr& mask) = 0;
  // Clears to opaque white, draws the photo unless rc0isnull, then with rctype 1 the
  // magnified photo where the mask's alpha is at least one half. Null when nothing could be
  // drawn (no frame size, or the renderer has lost its surface).
  virtual UIImagePtr render(const MagnifierFrame& frame) = 0;
  // The same frame in two layers: `base`, the photo alone, which only changes with zoom, pan
  // or a new photo, and `lens`, the frame's pixels over the circle's square at `lensPixels`
  // (frame pixels, y down). While a point is dragged only the small lens is drawn again.
  // A renderer that cannot split gives the whole frame as base and no lens.
  struct Layers {
    UIImagePtr base;
    UIImagePtr lens;
    CGRect lensPixels{};
  };
  virtual bool renderLayers(const MagnifierFrame& frame, Layers* layers) {
    layers->base = render(frame);
    layers->lens = nullptr;
    return layers->base != nullptr;
  }
  // Lets go of the photo, the mask and anything held for them.
  virtual void release() = 0;
};

// Draws with the CPU; the same pixels as the GL renderer, used where GL is missing.
std::unique_ptr<MagnifierRenderer> makeSoftwareMagnifierRenderer();
// Draws with the shared GL context; null when GL is missing here. Photos larger than GL's
// largest texture (or `textureSideLimit` pixels, when smaller and not 0) are scaled down first.
std::unique_ptr<MagnifierRenderer> makeGLMagnifierRenderer(int textureSideLimit = 0);
// The GL renderer when GL is available, else the software one.
std::unique_ptr<MagnifierRenderer> makeMagnifierRenderer();
