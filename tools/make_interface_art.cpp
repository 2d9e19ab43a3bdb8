// Draws the pictures the interface files name into the resource bundle at build time: the trim
// screen's start and end brackets beside the time labels and the marker over the middle of its
// strip. Plain white and the palette's accent, like the rest of the application's art.
//
//   make_interface_art BUNDLE_DIR

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/graphics/UIImage.h"

namespace {

using Drawing = std::function<void(const CGContextRef&)>;

// The picture at 1x and 2x ("NAME.png" and "NAME@2x.png"), `width` x `height` points.
bool writePicture(const std::string& root, const std::string& name, double width, double height,
                  const Drawing& draw) {
  bool ok = true;
  for (int scale : {1, 2}) {
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(width, height), false, scale);
    CGContextRef c = UIGraphicsGetCurrentContext();
    CGContextSetLineCap(c, kCGLineCapRound);
    CGContextSetLineJoin(c, kCGLineJoinRound);
    draw(c);
    UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    const std::string file = name + (scale == 2 ? "@2x.png" : ".png");
    std::vector<std::uint8_t> png = UIImagePNGRepresentation(image);
    if (png.empty() || !writeFileAtomically(stringByAppendingPathComponent(root, file), png)) {
      std::fprintf(stderr, "make_interface_art: cannot write %s\n", file.c_str());
      ok = false;
    }
  }
  return ok;
}

// A bracket 10 x 30 points, open to the right (start) or to the left (end).
void bracket(const CGContextRef& c, bool opensRight) {
  CGContextSetRGBStrokeColor(c, 1, 1, 1, 0.9);
  CGContextSetLineWidth(c, 2);
  const double back = opensRight ? 3 : 7, tip = opensRight ? 9 : 1;
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, tip, 5);
  CGContextAddLineToPoint(c, back, 5);
  CGContextAddLineToPoint(c, back, 25);
  CGContextAddLineToPoint(c, tip, 25);
  CGContextStrokePath(c);
}

// The play position over the strip: an accent line with a small triangle at each end,
// 100 x 110 points with the line down the middle.
void marker(const CGContextRef& c) {
  const double r = 236 / 255.0, g = 88 / 255.0, b = 78 / 255.0;
  CGContextSetRGBFillColor(c, r, g, b, 1);
  CGContextFillRect(c, CGRectMake(49, 18, 2, 76));
  for (double y : {12.0, 100.0}) {
    const double dy = y < 50 ? 8 : -8;
    CGContextBeginPath(c);
    CGContextMoveToPoint(c, 43, y);
    CGContextAddLineToPoint(c, 57, y);
    CGContextAddLineToPoint(c, 50, y + dy);
    CGContextClosePath(c);
    CGContextFillPath(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_interface_art BUNDLE_DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  bool ok = true;
  ok &= writePicture(root, "trimleft", 10, 30, [](const CGContextRef& c) { bracket(c, true); });
  ok &= writePicture(root, "trimright", 10, 30, [](const CGContextRef& c) { bracket(c, false); });
  ok &= writePicture(root, "trimcenter", 100, 110, marker);
  return ok ? 0 : 1;
}
