#pragma once
// Pasting one picture (a patch: an overlay image or video frame) into a rectangle of another
// for the overlay editor, blended with seamless cloning or drawn plainly over it, by the
// process-wide clone mode.

#include <cstdint>
#include <opencv2/core.hpp>

#include "platform/graphics/UIImage.h"

// Clone modes: 0 keeps the stronger of the two gradients (mixed clone), 1 the patch's own
// (normal clone), 2 draws the patch plainly; any other value is a plain paste too.
inline constexpr std::int32_t kCloneModeMixed = 0;
inline constexpr std::int32_t kCloneModeNormal = 1;
inline constexpr std::int32_t kCloneModePlain = 2;

// Where a cloned patch goes in a background of W x H (integers, at least 5 a side).
struct PatchPlacement {
  int patchWidth = 0, patchHeight = 0;  // the patch's size in the background
  CGRect place{};                       // where the patch lands, 2 pixels inside
  CGRect region{};                      // place with its 2-pixel margin: what is cloned
  // The patch's size while cloning: its own, or reduced to the pixel budget (the crop of
  // `region` is then cloned at this size plus the margins and scaled back).
  int cloneWidth = 0, cloneHeight = 0;
};
PatchPlacement placePatch(int W, int H, int x, int y, int width, int height, bool fast);

// Sets the process-wide mode (0 at start); any thread may set it while pastes run.
void setCloneMode(std::int32_t mode);
std::int32_t cloneMode();

// The background with the patch pasted into (x, y, width, height) (points, truncated to
// integers): a new image of the background's size. The mode is read once at the start of the
// paste. Cloned patches are kept 2 pixels inside the background and cloned within a margin of
// 2 pixels, at most 65536 patch pixels (16384 when `fast`), larger ones at a reduced size
// scaled back when pasted. A null or empty patch, a rectangle without area or that is not
// finite, and (for cloning) a background under 5 pixels a side give the background unchanged.
UIImagePtr pasteImagePatch(const UIImagePtr& background, const UIImagePtr& patch, int fast,
                           double x, double y, double width, double height);

// Three channels B, G, R, as bgrMatFromUIImage; empty for a null image.
cv::Mat cloneMatFromUIImage(const UIImagePtr& image);
// The first and third channels swapped (a three-channel matrix); empty for anything else.
cv::Mat cloneConvertMat(const cv::Mat& mat);
// An opaque image of an 8-bit matrix's pixels: one channel grey, three R, G, B, four R, G, B
// and an ignored byte; null for other matrices.
UIImagePtr cloneImageFromMat(const cv::Mat& mat);
