#pragma once
// The geometry shared by the crop rectangles (the crop and rotate tools' `NCropRectView` and the
// overlay editor's `ICropRectView`): moving inside a limit, the rectangle a corner handle
// proposes, clamping a resize per corner, aspect constraints, the dimming strips and the grid
// lines. Plain functions of their arguments, so the views stay thin and tests call these
// directly. Coordinates are points in the rectangle's superview, origin top-left, y down.
//
// The arithmetic is done in single precision, as the views always did: a drag step lands on
// the same rectangle whichever view runs it.

#include <array>
#include <vector>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIColor.h"

// The corner handles' tags, which also say which corner a resize moves.
enum CropCorner : int {
  kCropCornerTopLeft = 100,
  kCropCornerTopRight = 101,
  kCropCornerBottomLeft = 102,
  kCropCornerBottomRight = 103,
};

// The four corner tags in the order the views hold their handles.
inline constexpr std::array<int, 4> kCropCornerTags = {
    kCropCornerTopLeft, kCropCornerTopRight, kCropCornerBottomLeft, kCropCornerBottomRight};

// A handle's drag offset taken to a whole point: single precision, halves away from zero.
CGFloat cropWholePoint(CGFloat value);

// What a resize must respect. The two views differ only in the minimum side and the handle
// size (their constants live beside them).
struct CropRectRules {
  // The shorter side never goes below this many points (with a fixed ratio, the side that the
  // ratio makes shorter).
  float minimumSide = 40;
  // Height / width to keep while resizing; 0 is a free ratio.
  double fixedAspectRatio = 0;
  // Whether the ratio applies to corner drags; with a ratio of 0 it cannot, and is ignored.
  bool keepingAspectRatio = false;
  // Whether `limit` applies to resizes.
  bool hasLimit = false;
  CGRect limit = CGRectZero;
};

// The ratio a `setKeepingAspectRatio:aspect:` call stores (aspect is width / height): 1/aspect
// when keeping and the aspect is a finite non-zero number, else 0.
double cropFixedAspectRatio(bool keep, double aspect);

// The rectangle with its height made width * ratio (origin kept), and with its width made
// height / ratio. A ratio that is 0 or not finite leaves the rectangle as it is.
CGRect cropConstrainedByWidth(CGRect rect, double fixedAspectRatio);
CGRect cropConstrainedByHeight(CGRect rect, double fixedAspectRatio);

// A move by `translation` from `start`, kept inside `limit`: the left and top edges are raised
// to the limit's, then the right and bottom tests win, so a rectangle larger than the limit
// ends flush with its right or bottom edge. The size never changes.
CGRect cropMoveClamped(CGRect start, CGPoint translation, CGRect limit);

// The frame a corner handle proposes when dragged by `translation` from `initial`: the corner
// follows the drag, the ratio (when kept) is applied from the dimension that moved more with the
// opposite corner staying put, and the minimum side is applied last (origin unchanged). Tags
// other than the four corners propose `current`.
CGRect cropRectFromHandle(int tag, CGRect initial, CGPoint translation, CGRect current,
                          const CropRectRules& rules);

// A proposed resize clamped as the views apply it: the corner opposite the handle stays where it
// was in `initial`, the dragged corner keeps the minimum size against it and stays inside the
// limit; with a ratio the height follows the width, cut at the limit's top or bottom with the
// width following. Without a limit, or for a tag that is not a corner, `proposed` is returned.
CGRect cropResizeClamped(CGRect proposed, int tag, CGRect initial, const CropRectRules& rules);

// The minimum width and height a ratio leaves (the shorter side at `minimumSide`).
CGSize cropMinimumSize(const CropRectRules& rules);

// The four dimming strips around `frame` inside `whole`: left, right, top, bottom. The frame is
// first rounded to whole points. The side strips count from x = 0, where every user's whole
// rectangle starts; a strip that would be negative is empty.
std::array<CGRect, 4> cropDimmingStrips(CGRect frame, CGRect whole);

// Where a corner handle of `handleSize` sits: centred on its corner of `bounds`.
CGRect cropHandleFrame(int tag, CGSize bounds, CGSize handleSize);

enum class CropGridColour { kMinor, kMajor, kKeyFrame };
struct CropGridLine {
  CGRect rect;  // a filled rectangle one point thick
  CropGridColour colour;
};
// Yellow at 0.3 for the minor lines, white for the major ones, red on a key frame.
UIColor cropGridLineColour(CropGridColour colour);
// How a view takes its side lengths to whole points for the lines' length.
enum class CropGridRounding { kTruncate, kNearest };
// The grid over `bounds`: for each third, the two minor lines (ninths, yellow) when `minor`,
// then the major line at the third (white, red on a key frame) when `major`. Lines start 2
// points in and are the side less 4 points long; their positions are whole points.
std::vector<CropGridLine> cropGridLines(CGSize bounds, bool major, bool minor, bool keyframe,
                                        CropGridRounding rounding);

// What both crop rectangles keep about themselves and apply alike: the ratio, the limit, the
// dimming area and the grid. The views differ only in the minimum side and the grid's rounding,
// which they pass in.
struct CropRectSettings {
  // Height / width to keep while resizing; 0 is a free ratio.
  double fixedAspectRatio = 0;
  bool keepingAspectRatio = false;
  bool showsGridMajor = true;
  bool showsGridMinor = false;
  CGRect limitrc = CGRectZero;
  int haslimit = 0;
  int keyframe = 0;
  CGRect wholerc = CGRectZero;

  // aspect is width / height; the stored ratio is height / width, 0 when not keeping.
  void setKeepingAspectRatio(bool keep, float aspect);
  // False when the value is the one already kept (nothing to redraw).
  bool setKeyframe(int value);
  CropRectRules rules(float minimumSide) const;
  // One step of a corner drag: the rectangle the handle proposes, clamped to the limit.
  CGRect resized(int tag, CGRect initial, CGPoint translation, CGRect current,
                 float minimumSide) const;
  std::vector<CropGridLine> gridLines(CGSize bounds, CropGridRounding rounding) const;
};

// A corner handle's drag in whole points: the pan's translation when it began, and the offset
// reported on each change (the translation plus that start, as the handles always counted it).
struct CropHandleDrag {
  CGPoint startPoint{0, 0};
  CGPoint translation{0, 0};
  void began(CGPoint pan) {
    startPoint = CGPointMake(cropWholePoint(pan.x), cropWholePoint(pan.y));
  }
  void changed(CGPoint pan) {
    translation =
        CGPointMake(cropWholePoint(pan.x + startPoint.x), cropWholePoint(pan.y + startPoint.y));
  }
};
