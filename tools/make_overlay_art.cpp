// Draws the overlay editor's own pictures into the resource bundle at build time: the three
// blend-mode icons, the cover's settings gear and the play mark over a sample's thumbnails.
// White line art like the rest of the application's icons.
//
//   make_overlay_art BUNDLE_DIR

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

using Drawing = std::function<void(const CGContextRef&, double side)>;

bool writeArt(const std::string& folder, const std::string& name, double side,
              const Drawing& draw) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(side, side), false, 1);
  CGContextRef c = UIGraphicsGetCurrentContext();
  CGContextSetLineCap(c, kCGLineCapRound);
  CGContextSetLineJoin(c, kCGLineJoinRound);
  CGContextSetRGBStrokeColor(c, 1, 1, 1, 1);
  CGContextSetRGBFillColor(c, 1, 1, 1, 1);
  CGContextSetLineWidth(c, side / 14);
  draw(c, side);
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  const std::vector<std::uint8_t> png = UIImagePNGRepresentation(image);
  if (png.empty() || !writeFileAtomically(stringByAppendingPathComponent(folder, name), png)) {
    std::fprintf(stderr, "make_overlay_art: cannot write %s\n", name.c_str());
    return false;
  }
  return true;
}

// Mix: two discs whose overlap is lighter, as both pictures' detail shows through.
void mixIcon(const CGContextRef& c, double s) {
  CGContextSetRGBFillColor(c, 1, 1, 1, 0.45);
  CGContextFillEllipseInRect(c, CGRectMake(s * 0.1, s * 0.22, s * 0.52, s * 0.52));
  CGContextFillEllipseInRect(c, CGRectMake(s * 0.38, s * 0.22, s * 0.52, s * 0.52));
  CGContextStrokeEllipseInRect(c, CGRectMake(s * 0.1, s * 0.22, s * 0.52, s * 0.52));
  CGContextStrokeEllipseInRect(c, CGRectMake(s * 0.38, s * 0.22, s * 0.52, s * 0.52));
}

// Normal: a solid square blended into a frame, its edge soft (drawn as a second outline).
void normalIcon(const CGContextRef& c, double s) {
  CGContextStrokeRect(c, CGRectMake(s * 0.12, s * 0.12, s * 0.76, s * 0.76));
  CGContextSetRGBFillColor(c, 1, 1, 1, 0.8);
  CGContextFillRect(c, CGRectMake(s * 0.32, s * 0.32, s * 0.36, s * 0.36));
  CGContextSetRGBStrokeColor(c, 1, 1, 1, 0.4);
  CGContextStrokeRect(c, CGRectMake(s * 0.26, s * 0.26, s * 0.48, s * 0.48));
}

// Overlay: one opaque card laid on another.
void overlayIcon(const CGContextRef& c, double s) {
  CGContextStrokeRect(c, CGRectMake(s * 0.12, s * 0.12, s * 0.56, s * 0.5));
  CGContextFillRect(c, CGRectMake(s * 0.34, s * 0.38, s * 0.54, s * 0.5));
}

void gearIcon(const CGContextRef& c, double s) {
  const double cx = s / 2, cy = s / 2, pi = std::acos(-1.0);
  for (int i = 0; i < 8; ++i) {
    const double a = i * pi / 4;
    CGContextBeginPath(c);
    CGContextMoveToPoint(c, cx + std::cos(a) * s * 0.26, cy + std::sin(a) * s * 0.26);
    CGContextAddLineToPoint(c, cx + std::cos(a) * s * 0.42, cy + std::sin(a) * s * 0.42);
    CGContextStrokePath(c);
  }
  CGContextStrokeEllipseInRect(c, CGRectMake(cx - s * 0.26, cy - s * 0.26, s * 0.52, s * 0.52));
  CGContextStrokeEllipseInRect(c, CGRectMake(cx - s * 0.1, cy - s * 0.1, s * 0.2, s * 0.2));
}

// The play mark over a thumbnail: a dark disc with a white triangle, seen on any picture.
void playMark(const CGContextRef& c, double s) {
  CGContextSetRGBFillColor(c, 0, 0, 0, 0.45);
  CGContextFillEllipseInRect(c, CGRectMake(s * 0.3, s * 0.3, s * 0.4, s * 0.4));
  CGContextSetLineWidth(c, s / 40);
  CGContextStrokeEllipseInRect(c, CGRectMake(s * 0.3, s * 0.3, s * 0.4, s * 0.4));
  CGContextSetRGBFillColor(c, 1, 1, 1, 0.95);
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, s * 0.44, s * 0.39);
  CGContextAddLineToPoint(c, s * 0.61, s * 0.5);
  CGContextAddLineToPoint(c, s * 0.44, s * 0.61);
  CGContextClosePath(c);
  CGContextFillPath(c);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_overlay_art BUNDLE_DIR\n");
    return 2;
  }
  const std::string pvo = stringByAppendingPathComponent(argv[1], "pvo.bundle");
  bool ok = true;
  ok &= writeArt(pvo, "m1.png", 50, mixIcon);
  ok &= writeArt(pvo, "m2.png", 50, normalIcon);
  ok &= writeArt(pvo, "m3.png", 50, overlayIcon);
  ok &= writeArt(pvo, "settings.png", 30, gearIcon);
  ok &= writeArt(pvo, "playd.png", 80, playMark);
  return ok ? 0 : 1;
}
