#pragma once
// The face swap proper: puts the face of one photo onto another. Both faces are aligned on an
// outline pair (the jaw ends), the base is warped so that its outline takes the incoming
// face's shape, the aligned face is drawn, cut out through its shrunk outline, blended into
// the warped base by Poisson cloning and pasted back; alongside, the colour offset between
// face and base along the jaw is measured for the Fix step.

#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <string>

#include "faceswap/FaceMask.h"
#include "faceswap/PointSet.h"
#include "faceswap/SeamlessBlend.h"
#include "faceswap/WarpAffineWindow.h"
#include "platform/graphics/UIImage.h"

// The blended region is limited to this many pixels on its longer side.
inline constexpr int kMaxBlendSide = 768;

enum class TransferStatus {
  Blended,         // the full swap
  WarpedBaseOnly,  // nothing could be blended (empty or tiny mask, failed clone): the result
                   // is the warped base without the face
  NoResult,        // the inputs cannot be swapped (missing image, bad or non-finite points,
                   // an outline far outside its image or mapped far outside the base, a face
                   // of zero width): no image
};

// The face and mask layers are drawn while the warp runs: drawMs and the first part of maskMs
// overlap warpMs.
struct TransferTimings {
  double warpMs = 0, drawMs = 0, maskMs = 0, blendMs = 0, pasteMs = 0, totalMs = 0;
};

struct TransferReport {
  TransferStatus status = TransferStatus::NoResult;
  std::string message;  // why the result is not a full swap; empty when it is
  TransferTimings timings;
  // The blended region in base pixels (zero when nothing was blended).
  std::int32_t regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
};

// Fills the face mask as drawMask does (its contract): empty when drawn, else why not.
using MaskFill = std::function<std::string(const RGBABuffer& window, const PixelRect& rect,
                                           int width, int height, const BezierPath& path)>;

struct TransferOptions {
  // False stops after the warp and returns the warped base (status WarpedBaseOnly): the
  // reference that the blended result must equal outside its region.
  bool blendFace = true;
  // The test seam of the mask: empty means drawMask. A fill that fails or throws ends the
  // transfer with the warped base (WarpedBaseOnly) and its reason in the report.
  MaskFill fillMask;
};

// base, face: upright images; outlines: 27-point outlines in their own image's pixels;
// i0, i1: the alignment pair (callers pass 0 and 16). Writes `fix` whenever a result comes
// back. Returns a new image of the base's pixel size, or null (report says why).
UIImagePtr transferFace(const UIImagePtr& base, const mm& baseOutline, const UIImagePtr& face,
                        const mm& faceOutline, std::int32_t i0, std::int32_t i1, rgbfix& fix,
                        TransferReport* report = nullptr, const TransferOptions& options = {});

// An 8-bit three-channel matrix of the image's pixels in B, G, R order (colour as stored,
// premultiplied); empty for a null image.
cv::Mat bgrMatFromUIImage(const UIImagePtr& image);

// The OpenCV step on two same-sized crops: the base crop and the face cut-out (alpha marks
// the face). Null when nothing could be blended.
UIImagePtr seamlessBlend(const UIImagePtr& baseCrop, const UIImagePtr& faceCrop,
                         BlendStatus* status = nullptr);
