// Draws the recording screen's top-panel icons into the resource bundle at build time: the
// light off (a bolt with a stroke through it), the light on (the bolt filled in the palette's
// yellow) and the camera switch (a camera with two turning arrows). White lines on the dark
// panel, like the rest of the application's art.
//
//   make_camera_art BUNDLE_DIR

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/graphics/UIImage.h"

namespace {

using CameraDrawing = std::function<void(const CGContextRef&)>;

// "NAME.png" and "NAME@2x.png", 30 x 30 points.
bool writeCameraIcon(const std::string& root, const std::string& name, const CameraDrawing& draw) {
  bool ok = true;
  for (int scale : {1, 2}) {
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(30, 30), false, scale);
    CGContextRef c = UIGraphicsGetCurrentContext();
    CGContextSetLineCap(c, kCGLineCapRound);
    CGContextSetLineJoin(c, kCGLineJoinRound);
    draw(c);
    UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    const std::string file = name + (scale == 2 ? "@2x.png" : ".png");
    std::vector<std::uint8_t> png = UIImagePNGRepresentation(image);
    if (png.empty() || !writeFileAtomically(stringByAppendingPathComponent(root, file), png)) {
      std::fprintf(stderr, "make_camera_art: cannot write %s\n", file.c_str());
      ok = false;
    }
  }
  return ok;
}

void boltPath(const CGContextRef& c) {
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, 17, 3);
  CGContextAddLineToPoint(c, 8, 17);
  CGContextAddLineToPoint(c, 14.5, 17);
  CGContextAddLineToPoint(c, 12, 27);
  CGContextAddLineToPoint(c, 22, 12.5);
  CGContextAddLineToPoint(c, 15.5, 12.5);
  CGContextClosePath(c);
}

void lightOff(const CGContextRef& c) {
  CGContextSetRGBStrokeColor(c, 1, 1, 1, 1);
  CGContextSetLineWidth(c, 1.6);
  boltPath(c);
  CGContextStrokePath(c);
  CGContextSetLineWidth(c, 2);
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, 5, 5);
  CGContextAddLineToPoint(c, 25, 25);
  CGContextStrokePath(c);
}

void lightOn(const CGContextRef& c) {
  CGContextSetRGBFillColor(c, 241 / 255.0, 196 / 255.0, 15 / 255.0, 1);
  boltPath(c);
  CGContextFillPath(c);
  CGContextSetRGBStrokeColor(c, 1, 1, 1, 1);
  CGContextSetLineWidth(c, 1.2);
  boltPath(c);
  CGContextStrokePath(c);
}

void cameraSwitch(const CGContextRef& c) {
  CGContextSetRGBStrokeColor(c, 1, 1, 1, 1);
  CGContextSetLineWidth(c, 1.6);
  // The body with its viewfinder bump.
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, 4, 10);
  CGContextAddLineToPoint(c, 10, 10);
  CGContextAddLineToPoint(c, 12, 7);
  CGContextAddLineToPoint(c, 18, 7);
  CGContextAddLineToPoint(c, 20, 10);
  CGContextAddLineToPoint(c, 26, 10);
  CGContextAddLineToPoint(c, 26, 24);
  CGContextAddLineToPoint(c, 4, 24);
  CGContextClosePath(c);
  CGContextStrokePath(c);
  // Two arrows turning round the lens.
  const double pi = 3.14159265358979;
  CGContextBeginPath(c);
  CGContextAddArc(c, 15, 17, 4.5, pi * 1.1, pi * 1.9, 0);
  CGContextStrokePath(c);
  CGContextBeginPath(c);
  CGContextAddArc(c, 15, 17, 4.5, pi * 0.1, pi * 0.9, 0);
  CGContextStrokePath(c);
  CGContextSetRGBFillColor(c, 1, 1, 1, 1);
  for (int side : {-1, 1}) {
    const double angle = side < 0 ? pi * 1.9 : pi * 0.9;
    const double x = 15 + 4.5 * std::cos(angle), y = 17 + 4.5 * std::sin(angle);
    CGContextBeginPath(c);
    CGContextMoveToPoint(c, x - 2, y - side * 1.5);
    CGContextAddLineToPoint(c, x + 2, y - side * 1.5);
    CGContextAddLineToPoint(c, x, y + side * 1.8);
    CGContextClosePath(c);
    CGContextFillPath(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_camera_art BUNDLE_DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  bool ok = writeCameraIcon(root, "camera-flash-off", lightOff);
  ok &= writeCameraIcon(root, "camera-flash-on", lightOn);
  ok &= writeCameraIcon(root, "camera-switch", cameraSwitch);
  return ok ? 0 : 1;
}
