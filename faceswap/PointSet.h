#pragma once
// Landmark point sets and colour offsets. `mm` is also, byte for byte, the point file.

#include <cstdint>

#include "platform/graphics/UIImage.h"

// A set of up to 256 points in image pixels (y down). Only entries below np carry meaning.
struct mm {
  float x[256];
  float y[256];
  std::int32_t np;
};
static_assert(sizeof(mm) == 2052, "the point file is exactly this record");
static_assert(sizeof(float) == 4, "point files hold IEEE single floats");

// A per-channel colour offset, added with clamping to 0..255.
struct rgbfix {
  std::int32_t r;
  std::int32_t g;
  std::int32_t b;
};
static_assert(sizeof(rgbfix) == 12);

// No point lies further than this from the origin: twice the largest image side a decoder
// makes, so that a face running a whole image off the edge of the largest photo still fits.
// Anything beyond is damage or an attack; filling a path through such a point takes minutes.
inline constexpr float kMaxPointCoordinate = 65536.0f;

// Whether points 0 .. count-1 are finite and within kMaxPointCoordinate of the origin. Every
// point set read from a file or handed to a transfer passes this rule.
bool pointsInRange(const mm& points, int count);
// Whether points 0 .. count-1 are finite and lie within the image of width x height widened by
// its own width and height on each side: a face may run off its photo, but not far.
bool pointsNearImage(const mm& points, int count, double width, double height);

// The landmark points of one face.
inline constexpr int kFacePointCount = 68;
// Whether `points` can be a face on an image of width x height: exactly kFacePointCount
// points, all near the image (as pointsNearImage), spread over at least a pixel each way. A
// point file can hold a sound point set that is no face (another count, every point on one
// spot or far off the photo); a swap or the editor cannot use such a set.
bool pointsHoldFace(const mm& points, double width, double height);

// Adds (dx, dy) to points 0 .. np-1; nothing when np <= 0 (np beyond 256 is taken as 256).
void offsetPoints(mm* points, float dx, float dy);
// A new upright scale-1 image: the offset added to the stored (premultiplied) colour bytes
// of every pixel, clamped to 0..255, alpha unchanged. Null when the image is null.
UIImagePtr offsetImageColor(const UIImagePtr& image, std::int32_t r, std::int32_t g,
                            std::int32_t b);
UIImagePtr applyColorFix(const UIImagePtr& image, const rgbfix& fix);
