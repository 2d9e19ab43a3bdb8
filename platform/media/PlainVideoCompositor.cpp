/*
 * Answers composition requests in software with frames of two planes: luma, then interleaved
 * chroma at half size. A request is first tested for a source frame that can be handed back
 * untouched. Failing that, a buffer from the render context is filled with the background and the
 * layers are drawn into it from last to first. Each layer takes the cheapest route its transform
 * allows: row copies, shifted row copies, or bilinear sampling through the inverse transform. The
 * render context is the one thing kept between requests, for those that carry none.
 */
#include "platform/media/PlainVideoCompositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Draws one plane. `inverse` maps destination plane coordinates to source plane coordinates;
// `channels` bytes per sample (1 luma, 2 chroma).
void drawPlane(const std::uint8_t* source, std::size_t sourceStride, int sourceWidth,
               int sourceHeight, std::uint8_t* destination, std::size_t destinationStride,
               int destinationWidth, int destinationHeight, CGAffineTransform inverse, int channels,
               float opacity) {
  const bool opaque = opacity >= 1.0f;
  // Opacity as a weight out of 256, so that the blend below is integer work: 0.5 becomes 128.
  const int weightOfSource = static_cast<int>(std::lround(opacity * 256));
  for (int y = 0; y < destinationHeight; ++y) {
    // Pixel centres: the source point of (x + 0.5, y + 0.5), less 0.5 to index samples.
    const double cy = y + 0.5;
    // The row's first source point; the loop then adds inverse.a and inverse.b per pixel instead
    // of applying the whole matrix. For a layer enlarged twofold inverse.a is 0.5, so with no
    // translation x = 0 gives 0.25 - 0.5 = -0.25 and x = 1 gives 0.25.
    double sx = inverse.a * 0.5 + inverse.c * cy + inverse.tx - 0.5;
    double sy = inverse.b * 0.5 + inverse.d * cy + inverse.ty - 0.5;
    std::uint8_t* out = destination + y * destinationStride;
    // The steps of sx and sy sit in the loop header so that a skipped pixel still advances them.
    for (int x = 0; x < destinationWidth; ++x, sx += inverse.a, sy += inverse.b) {
      // Outside the source by more than half a pixel: not covered.
      if (sx < -0.5 || sy < -0.5 || sx > sourceWidth - 0.5 || sy > sourceHeight - 0.5) continue;
      // Points up to half a pixel outside take the edge sample: -0.25 becomes 0.
      const double fx = std::clamp(sx, 0.0, static_cast<double>(sourceWidth - 1));
      const double fy = std::clamp(sy, 0.0, static_cast<double>(sourceHeight - 1));
      const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
      // At the last column or row the neighbour is the sample itself, so no read passes the
      // plane's end.
      const int x1 = std::min(x0 + 1, sourceWidth - 1), y1 = std::min(y0 + 1, sourceHeight - 1);
      // Weights run from 0 to 256 inclusive: a fraction of 0.25 gives 64, that is 192 parts of x0
      // and 64 of x1.
      const int wx = static_cast<int>(std::lround((fx - x0) * 256));
      const int wy = static_cast<int>(std::lround((fy - y0) * 256));
      const std::uint8_t* row0 = source + y0 * sourceStride;
      const std::uint8_t* row1 = source + y1 * sourceStride;
      for (int k = 0; k < channels; ++k) {
        const int top = row0[x0 * channels + k] * (256 - wx) + row0[x1 * channels + k] * wx;
        const int bottom = row1[x0 * channels + k] * (256 - wx) + row1[x1 * channels + k] * wx;
        // The two weights multiply to a total of 65536, which the shift by 16 takes out; 32768
        // rounds to nearest. The largest sum, 255 * 65536 + 32768, fits an int.
        const int value = (top * (256 - wy) + bottom * wy + 32768) >> 16;
        std::uint8_t& target = out[x * channels + k];
        // Half opacity with value 200 over target 100: (200 * 128 + 100 * 128 + 128) >> 8 = 150.
        target = opaque
                     ? static_cast<std::uint8_t>(value)
                     : static_cast<std::uint8_t>(
                           (value * weightOfSource + target * (256 - weightOfSource) + 128) >> 8);
      }
    }
  }
}

// Compared exactly: a transform that is off by a rounding error is resampled, not copied.
bool isIdentity(CGAffineTransform t) {
  return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.tx == 0 && t.ty == 0;
}

// A move by whole, even pixels (a crop, as the recorder's square and band framings are): every
// sample lands on a sample, luma and chroma alike, so the rows are copied as they are.
bool isEvenShift(CGAffineTransform t) {
  // Negative even values pass too. An odd move would put chroma between samples: 3 luma pixels are
  // 1.5 chroma samples.
  const auto even = [](CGFloat v) { return std::isfinite(v) && std::fmod(v, 2.0) == 0; };
  return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && even(t.tx) && even(t.ty);
}

// The source's rows shifted by (dx, dy) samples onto the destination, clipped to both.
void copyShiftedPlane(const CVPixelBuffer& source, CVPixelBuffer& destination, std::size_t plane,
                      int dx, int dy, int bytesPerSample) {
  // The covered columns, in destination coordinates. A source 1920 wide moved by dx = -420 into
  // 1080 gives x0 = 0 and x1 = min(1080, 1500) = 1080, read from source column 420 on.
  const int x0 = std::max(0, dx),
            x1 = std::min(destination.widthOfPlane(plane), source.widthOfPlane(plane) + dx);
  const int y0 = std::max(0, dy),
            y1 = std::min(destination.heightOfPlane(plane), source.heightOfPlane(plane) + dy);
  // A layer moved wholly out sideways; without this the negative width would turn into a huge
  // unsigned byte count. Moved out vertically, it leaves the row loop empty.
  if (x1 <= x0) return;
  const auto bytes = static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(bytesPerSample);
  for (int y = y0; y < y1; ++y) {
    std::memcpy(destination.baseAddressOfPlane(plane) +
                    static_cast<std::size_t>(y) * destination.bytesPerRowOfPlane(plane) +
                    static_cast<std::size_t>(x0) * static_cast<std::size_t>(bytesPerSample),
                source.baseAddressOfPlane(plane) +
                    static_cast<std::size_t>(y - dy) * source.bytesPerRowOfPlane(plane) +
                    static_cast<std::size_t>(x0 - dx) * static_cast<std::size_t>(bytesPerSample),
                bytes);
  }
}

// The source frame that is the whole output unchanged, when the instruction asks for nothing
// but that at this time; null otherwise.
CVPixelBufferRef frameShownAsItIs(const AVMutableVideoCompositionInstruction& instruction,
                                  const AVAsynchronousVideoCompositionRequest& request,
                                  CGSize renderSize) {
  const auto& layers = instruction.layerInstructions();
  // With a second layer, or none, the frame has to be composed.
  if (layers.size() != 1 || !layers.front()) return nullptr;
  const CMTime time = request.compositionTime();
  // Written as a negated >= so that an opacity that is not a number also goes to drawing.
  if (!isIdentity(layers.front()->transformAtTime(time)) ||
      !(layers.front()->opacityAtTime(time) >= 1)) {
    return nullptr;
  }
  CVPixelBufferRef frame = request.sourceFrameByTrackID(layers.front()->trackID());
  // The output's size as the render context's buffers have it (whole, even).
  const int width = static_cast<int>(renderSize.width) / 2 * 2;
  const int height = static_cast<int>(renderSize.height) / 2 * 2;
  if (!frame || frame->pixelFormat() != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
      frame->width() != width || frame->height() != height) {
    return nullptr;
  }
  return frame;
}

}  // namespace

void PlainVideoCompositorDrawLayer(const CVPixelBuffer& source, CGAffineTransform transform,
                                   float opacity, CVPixelBuffer& destination) {
  if (opacity <= 0) return;
  const double determinant = transform.a * transform.d - transform.b * transform.c;
  // A zero determinant flattens the layer to a line or a point and has no inverse, so nothing is
  // drawn.
  if (!std::isfinite(determinant) || determinant == 0) return;
  if (isIdentity(transform) && opacity >= 1 && source.width() == destination.width() &&
      source.height() == destination.height()) {
    for (std::size_t plane = 0; plane < 2; ++plane) {
      // Picture bytes only, two per chroma sample; the strides of the two buffers can differ,
      // hence a copy per row.
      const std::size_t bytes =
          static_cast<std::size_t>(source.widthOfPlane(plane)) * (plane == 0 ? 1 : 2);
      for (int y = 0; y < source.heightOfPlane(plane); ++y) {
        std::memcpy(
            destination.baseAddressOfPlane(plane) + y * destination.bytesPerRowOfPlane(plane),
            source.baseAddressOfPlane(plane) + y * source.bytesPerRowOfPlane(plane), bytes);
      }
    }
    return;
  }
  // Needs full opacity because the copy overwrites the destination without blending.
  if (isEvenShift(transform) && opacity >= 1) {
    const int dx = static_cast<int>(transform.tx), dy = static_cast<int>(transform.ty);
    copyShiftedPlane(source, destination, 0, dx, dy, 1);
    // Halving is exact here, since isEvenShift let only even moves through.
    copyShiftedPlane(source, destination, 1, dx / 2, dy / 2, 2);
    return;
  }
  // Sampling walks the destination and looks up the source, so an enlarged layer leaves no holes.
  const CGAffineTransform inverse = CGAffineTransformInvert(transform);
  drawPlane(source.baseAddressOfPlane(0), source.bytesPerRowOfPlane(0), source.width(),
            source.height(), destination.baseAddressOfPlane(0), destination.bytesPerRowOfPlane(0),
            destination.width(), destination.height(), inverse, 1, opacity);
  // Chroma planes are half size: the same turn, the translation halved.
  CGAffineTransform chromaInverse = inverse;
  // A luma coordinate is twice the chroma one, so the factor cancels in a to d and is left only in
  // the translation: 10 luma pixels are 5 chroma samples.
  chromaInverse.tx /= 2;
  chromaInverse.ty /= 2;
  drawPlane(source.baseAddressOfPlane(1), source.bytesPerRowOfPlane(1), source.widthOfPlane(1),
            source.heightOfPlane(1), destination.baseAddressOfPlane(1),
            destination.bytesPerRowOfPlane(1), destination.widthOfPlane(1),
            destination.heightOfPlane(1), chromaInverse, 2, opacity);
}

AVVideoCompositingPtr PlainVideoCompositor::make() {
  return std::make_shared<PlainVideoCompositor>();
}

void PlainVideoCompositor::renderContextChanged(
    const AVVideoCompositionRenderContextPtr& newRenderContext) {
  context_ = newRenderContext;
}

void PlainVideoCompositor::startVideoCompositionRequest(
    const AVAsynchronousVideoCompositionRequestPtr& request) {
  const auto& context = request->renderContext() ? request->renderContext() : context_;
  // Null for another kind of instruction and for no instruction at all; both are handled further
  // down.
  const auto* instruction = dynamic_cast<const AVMutableVideoCompositionInstruction*>(
      request->videoCompositionInstruction().get());
  if (instruction && context) {
    // Tried before a buffer is taken from the context, so an unchanged frame costs neither memory
    // nor a copy.
    if (CVPixelBufferRef whole = frameShownAsItIs(*instruction, *request, context->size())) {
      request->finishWithComposedVideoFrame(whole);
      return;
    }
  }
  CVPixelBufferRef output = context ? context->newPixelBuffer() : nullptr;
  if (!output) {
    request->finishWithError("no memory for an output frame");
    return;
  }
  if (!instruction) {
    // Another kind of instruction: its tracks drawn as they are, the first on top.
    CVPixelBufferFillBlack(*output);
    std::vector<CMPersistentTrackID> ids;
    if (request->videoCompositionInstruction()) {
      ids = request->videoCompositionInstruction()->requiredSourceTrackIDs();
    }
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
      if (auto frame = request->sourceFrameByTrackID(*id)) {
        PlainVideoCompositorDrawLayer(*frame, CGAffineTransformIdentity, 1, *output);
      }
    }
    request->finishWithComposedVideoFrame(output);
    return;
  }
  // The whole picture is filled first because drawing leaves uncovered pixels as they were, and a
  // reused buffer can still hold an earlier frame.
  for (int y = 0; y < output->heightOfPlane(0); ++y) {
    std::memset(output->baseAddressOfPlane(0) + y * output->bytesPerRowOfPlane(0),
                instruction->backgroundY, static_cast<std::size_t>(output->widthOfPlane(0)));
  }
  for (int y = 0; y < output->heightOfPlane(1); ++y) {
    std::uint8_t* row = output->baseAddressOfPlane(1) + y * output->bytesPerRowOfPlane(1);
    for (int x = 0; x < output->widthOfPlane(1); ++x) {
      row[2 * x] = instruction->backgroundCb;
      row[2 * x + 1] = instruction->backgroundCr;
    }
  }
  const auto& layers = instruction->layerInstructions();
  const CMTime time = request->compositionTime();
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
    // A layer that is null or has no frame at this time is passed over, leaving what lies beneath
    // it visible.
    if (!*layer) continue;
    if (auto frame = request->sourceFrameByTrackID((*layer)->trackID())) {
      PlainVideoCompositorDrawLayer(*frame, (*layer)->transformAtTime(time),
                                    (*layer)->opacityAtTime(time), *output);
    }
  }
  request->finishWithComposedVideoFrame(output);
}
