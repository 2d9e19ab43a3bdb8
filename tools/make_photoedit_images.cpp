// Draws the photo editor's images into the resource bundle's main folder at build time: the
// crop rectangle's stretchable border, the aspect icons, the rotate tool's buttons and slider
// thumb, the editor's tool icons and back arrow, and the checker shown behind transparent
// photos. Plain white strokes on transparent (the bars tint or show them as they are), each at
// its point size and at twice it ("@2x").
//
//   make_photoedit_images BUNDLE_DIR

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/graphics/UIImage.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using Drawing = std::function<void(const CGContextRef&, double width, double height)>;

bool save(const std::string& path, const UIImagePtr& image, bool jpeg) {
  const std::vector<std::uint8_t> bytes =
      jpeg ? UIImageJPEGRepresentation(image, 0.92) : UIImagePNGRepresentation(image);
  if (bytes.empty() || !writeFileAtomically(path, bytes)) {
    std::fprintf(stderr, "make_photoedit_images: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// NAME.png at 1x and NAME@2x.png, `width` x `height` points, white strokes of `weight`.
bool writeImage(const std::string& folder, const std::string& name, double width, double height,
                double weight, const Drawing& draw) {
  bool ok = true;
  for (int scale : {1, 2}) {
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(width, height), false, scale);
    CGContextRef c = UIGraphicsGetCurrentContext();
    CGContextSetLineCap(c, kCGLineCapRound);
    CGContextSetLineJoin(c, kCGLineJoinRound);
    CGContextSetRGBStrokeColor(c, 1, 1, 1, 1);
    CGContextSetRGBFillColor(c, 1, 1, 1, 1);
    CGContextSetLineWidth(c, weight);
    draw(c, width, height);
    UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    const std::string file = name + (scale == 2 ? "@2x.png" : ".png");
    ok &= save(stringByAppendingPathComponent(folder, file), image, false);
  }
  return ok;
}

void line(const CGContextRef& c, double x0, double y0, double x1, double y1) {
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, x0, y0);
  CGContextAddLineToPoint(c, x1, y1);
  CGContextStrokePath(c);
}

void roundedRect(const CGContextRef& c, CGRect r, double radius) {
  const double x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, x0 + radius, y0);
  CGContextAddArcToPoint(c, x1, y0, x1, y1, radius);
  CGContextAddArcToPoint(c, x1, y1, x0, y1, radius);
  CGContextAddArcToPoint(c, x0, y1, x0, y0, radius);
  CGContextAddArcToPoint(c, x0, y0, x1, y0, radius);
  CGContextClosePath(c);
}

// The crop rectangle's border: a fine white line where the rectangle's edge falls (4 points in,
// the border view standing 4 points outside the rectangle) and heavy corner marks, all inside
// the 23-point caps so that stretching keeps them whole.
void border(const CGContextRef& c, double w, double h) {
  const double edge = 4;
  CGContextSetLineWidth(c, 1);
  CGContextStrokeRect(c, CGRectMake(edge + 0.5, edge + 0.5, w - 2 * edge - 1, h - 2 * edge - 1));
  const double mark = 18, thick = 3;
  CGContextSetRGBFillColor(c, 1, 1, 1, 1);
  for (int corner = 0; corner < 4; ++corner) {
    const bool right = corner & 1, bottom = corner & 2;
    const double x = right ? w - edge : edge;
    const double y = bottom ? h - edge : edge;
    const double sx = right ? -1 : 1, sy = bottom ? -1 : 1;
    // Two bars meeting at the corner, on the outside of the fine line.
    CGContextFillRect(c, CGRectStandardize(CGRectMake(x - sx * thick, y - sy * thick,
                                                      sx * (mark + thick), sy * thick)));
    CGContextFillRect(c, CGRectStandardize(CGRectMake(x - sx * thick, y - sy * thick, sx * thick,
                                                      sy * (mark + thick))));
  }
}

// An aspect icon: a rounded frame of that ratio centred in the box.
Drawing ratioFrame(double rw, double rh) {
  return [rw, rh](const CGContextRef& c, double w, double h) {
    const double room = w - 5;
    const double fw = rw >= rh ? room : room * rw / rh;
    const double fh = rw >= rh ? room * rh / rw : room;
    roundedRect(c, CGRectMake((w - fw) / 2, (h - fh) / 2, fw, fh), 2);
    CGContextStrokePath(c);
  };
}

// Custom: a free frame of dashes with solid corners.
void customIcon(const CGContextRef& c, double w, double h) {
  const CGFloat dash[] = {2, 2.5};
  CGContextSetLineDash(c, 0, dash, 2);
  CGContextStrokeRect(c, CGRectMake(4, 6, w - 8, h - 12));
  CGContextSetLineDash(c, 0, nullptr, 0);
  for (double x : {4.0, w - 4}) {
    for (double y : {6.0, h - 6}) CGContextFillRect(c, CGRectMake(x - 2, y - 2, 4, 4));
  }
}

// Original: a picture frame with a hill and a sun.
void originalIcon(const CGContextRef& c, double w, double h) {
  roundedRect(c, CGRectMake(2.5, 5, w - 5, h - 10), 2);
  CGContextStrokePath(c);
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, 4, h - 7);
  CGContextAddLineToPoint(c, w * 0.42, h * 0.45);
  CGContextAddLineToPoint(c, w * 0.62, h * 0.62);
  CGContextAddLineToPoint(c, w * 0.74, h * 0.52);
  CGContextAddLineToPoint(c, w - 4, h - 7);
  CGContextStrokePath(c);
  CGContextFillEllipseInRect(c, CGRectMake(w * 0.66, h * 0.3, 3.5, 3.5));
}

// A quarter-turn arrow around a small picture; `left` turns counter-clockwise.
Drawing turnIcon(bool left) {
  return [left](const CGContextRef& c, double w, double h) {
    const double s = left ? 1 : -1;
    const double cx = w / 2, cy = h / 2 + 2;
    CGContextStrokeRect(c, CGRectMake(cx - (left ? 2 : 8), cy - 3, 10, 10));
    // The arc over the picture, ending in a head on the turning side.
    const double r = 9;
    CGContextBeginPath(c);
    CGContextAddArc(c, cx, cy, r, left ? -kPi * 0.15 : -kPi * 0.85,
                    left ? -kPi * 0.95 : -kPi * 0.05, left ? 1 : 0);
    CGContextStrokePath(c);
    const double hx = cx - s * r * std::cos(kPi * 0.05), hy = cy - r * std::sin(kPi * 0.05) + 1;
    CGContextBeginPath(c);
    CGContextMoveToPoint(c, hx - 3.5, hy - 3);
    CGContextAddLineToPoint(c, hx, hy + 1);
    CGContextAddLineToPoint(c, hx + 3.5, hy - 3);
    CGContextStrokePath(c);
  };
}

// Two triangles mirrored about a dashed axis; `horizontal` mirrors left to right.
Drawing flipIcon(bool horizontal) {
  return [horizontal](const CGContextRef& c, double w, double h) {
    auto at = [&](double along, double across) {
      return horizontal ? CGPointMake(along, across) : CGPointMake(across, along);
    };
    const double mid = w / 2;
    const CGFloat dash[] = {2, 2};
    CGContextSetLineDash(c, 0, dash, 2);
    const CGPoint a0 = at(mid, 3), a1 = at(mid, h - 3);
    line(c, a0.x, a0.y, a1.x, a1.y);
    CGContextSetLineDash(c, 0, nullptr, 0);
    for (int side : {-1, 1}) {
      const CGPoint p0 = at(mid + side * 3, 7), p1 = at(mid + side * 12, h - 7),
                    p2 = at(mid + side * 3, h - 7);
      CGContextBeginPath(c);
      CGContextMoveToPoint(c, p0.x, p0.y);
      CGContextAddLineToPoint(c, p1.x, p1.y);
      CGContextAddLineToPoint(c, p2.x, p2.y);
      CGContextClosePath(c);
      if (side < 0)
        CGContextFillPath(c);
      else
        CGContextStrokePath(c);
    }
  };
}

// The straighten slider's thumb: a white disc with a thin grey rim and an upright tick.
void sliderThumb(const CGContextRef& c, double w, double h) {
  CGContextSetRGBFillColor(c, 0.55, 0.55, 0.58, 1);
  CGContextFillEllipseInRect(c, CGRectMake(1, 1, w - 2, h - 2));
  CGContextSetRGBFillColor(c, 1, 1, 1, 1);
  CGContextFillEllipseInRect(c, CGRectMake(2, 2, w - 4, h - 4));
  CGContextSetRGBStrokeColor(c, 0.2, 0.2, 0.2, 1);
  CGContextSetLineWidth(c, 1.5);
  line(c, w / 2, h * 0.3, w / 2, h * 0.7);
}

// The Crop tool: two crop marks crossing at the corners.
void cropIcon(const CGContextRef& c, double w, double h) {
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, 8, 3);
  CGContextAddLineToPoint(c, 8, h - 8);
  CGContextAddLineToPoint(c, w - 3, h - 8);
  CGContextMoveToPoint(c, 3, 8);
  CGContextAddLineToPoint(c, w - 8, 8);
  CGContextAddLineToPoint(c, w - 8, h - 3);
  CGContextStrokePath(c);
}

// The Rotate tool: a circular arrow around a tilted square.
void rotateIcon(const CGContextRef& c, double w, double h) {
  const double cx = w / 2, cy = h / 2;
  CGContextSaveGState(c);
  CGContextTranslateCTM(c, cx, cy);
  CGContextRotateCTM(c, kPi / 9);
  CGContextStrokeRect(c, CGRectMake(-5, -5, 10, 10));
  CGContextRestoreGState(c);
  CGContextBeginPath(c);
  CGContextAddArc(c, cx, cy, 12, -kPi * 0.4, kPi * 1.2, 0);
  CGContextStrokePath(c);
  const double hx = cx + 12 * std::cos(-kPi * 0.4), hy = cy + 12 * std::sin(-kPi * 0.4);
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, hx - 4, hy - 2.5);
  CGContextAddLineToPoint(c, hx, hy);
  CGContextAddLineToPoint(c, hx - 1.5, hy + 4.5);
  CGContextStrokePath(c);
}

// The back arrow of the editor's own bar.
void backIcon(const CGContextRef& c, double w, double h) {
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, w * 0.62, h * 0.2);
  CGContextAddLineToPoint(c, w * 0.32, h * 0.5);
  CGContextAddLineToPoint(c, w * 0.62, h * 0.8);
  CGContextStrokePath(c);
}

// The checker shown behind transparent photos: a tile of two greys, repeated by the screen.
bool writeChecker(const std::string& path) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(20, 20), true, 1);
  CGContextRef c = UIGraphicsGetCurrentContext();
  CGContextSetRGBFillColor(c, 0.80, 0.80, 0.80, 1);
  CGContextFillRect(c, CGRectMake(0, 0, 20, 20));
  CGContextSetRGBFillColor(c, 0.58, 0.58, 0.58, 1);
  CGContextFillRect(c, CGRectMake(0, 0, 10, 10));
  CGContextFillRect(c, CGRectMake(10, 10, 10, 10));
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return save(path, image, true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_photoedit_images BUNDLE_DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  bool ok = true;
  // 60 points: more than the two 23-point caps, so the middle stretches.
  ok &= writeImage(root, "NBorder", 60, 60, 1, border);
  // The aspect row and ratio bar (25-point icons).
  ok &= writeImage(root, "custom1", 25, 25, 1.5, customIcon);
  ok &= writeImage(root, "original", 25, 25, 1.5, originalIcon);
  const struct {
    const char* name;
    double w, h;
  } ratios[] = {{"1_1", 1, 1}, {"4_3", 4, 3}, {"3_4", 3, 4}, {"16_9", 16, 9}, {"9_16", 9, 16},
                {"3_2", 3, 2}, {"2_3", 2, 3}, {"5_4", 5, 4}, {"4_5", 4, 5}};
  for (const auto& r : ratios) ok &= writeImage(root, r.name, 25, 25, 1.5, ratioFrame(r.w, r.h));
  // The rotate tool's 30-point buttons and its slider thumb.
  ok &= writeImage(root, "rotatel", 30, 30, 2, turnIcon(true));
  ok &= writeImage(root, "rotater", 30, 30, 2, turnIcon(false));
  ok &= writeImage(root, "fliph", 30, 30, 1.5, flipIcon(true));
  ok &= writeImage(root, "flipv", 30, 30, 1.5, flipIcon(false));
  ok &= writeImage(root, "rslider", 24, 24, 1, sliderThumb);
  // The editor's tool bar (30-point icons) and its back arrow.
  ok &= writeImage(root, "crop", 30, 30, 2, cropIcon);
  ok &= writeImage(root, "rotate", 30, 30, 2, rotateIcon);
  ok &= writeImage(root, "saback", 24, 24, 2.5, backIcon);
  ok &= writeChecker(stringByAppendingPathComponent(root, "alphago.jpg"));
  return ok ? 0 : 1;
}
