#pragma once
// The compositor used when a video composition names none: each instruction's layers drawn
// with their transforms (track pixels to render pixels) into the render size, bilinear, over
// the instruction's background; the first layer ends on top, as on the platform. Renders on
// the calling thread and answers at once. Serves the generator, the recorder's merge and tests.
// Where one opaque, unmoved layer covers the render size exactly (a clip played or exported as
// it is), its source frame is the answer itself: frames it gives are read, never written.

#include "platform/media/AVVideoComposition.h"

class PlainVideoCompositor : public AVVideoCompositing {
 public:
  static AVVideoCompositingPtr make();
  void renderContextChanged(const AVVideoCompositionRenderContextPtr& newRenderContext) override;
  void startVideoCompositionRequest(
      const AVAsynchronousVideoCompositionRequestPtr& request) override;

 private:
  AVVideoCompositionRenderContextPtr context_;
};

// Draws `source` into `destination` through `transform` (source pixel coordinates to
// destination pixel coordinates), bilinear on both planes; pixels no source pixel covers are
// left as they are. Quarter turns and mirrors by whole pixels copy exactly.
void PlainVideoCompositorDrawLayer(const CVPixelBuffer& source, CGAffineTransform transform,
                                   float opacity, CVPixelBuffer& destination);
