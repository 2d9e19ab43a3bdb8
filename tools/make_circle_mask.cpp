// Draws "circle.png", the point editor's magnifier mask: an opaque white disk in a square,
// transparent around it, with an antialiased rim so the alpha crosses one half on the circle.
// A transparent border of two pixels keeps the edge rows and columns clear: GL stretches the
// mask with its edges clamped, so a disk touching the edges would repeat its four touching
// points across the whole picture.
// Usage: make_circle_mask OUT.png [SIDE]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIImage.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_circle_mask OUT.png [SIDE]\n");
    return 2;
  }
  const int side = argc == 3 ? std::atoi(argv[2]) : 256;
  if (side < 8 || side > 4096) {
    std::fprintf(stderr, "make_circle_mask: side must be 8 to 4096 pixels\n");
    return 2;
  }
  CGContextRef c = CGBitmapContextCreate(nullptr, side, side, 8, 0, CGColorSpaceCreateDeviceRGB(),
                                         kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder32Big);
  if (!c) {
    std::fprintf(stderr, "make_circle_mask: no bitmap context\n");
    return 1;
  }
  CGContextSetRGBFillColor(c, 1, 1, 1, 1);
  CGContextFillEllipseInRect(c, CGRectMake(2, 2, side - 4, side - 4));
  UIImagePtr image = UIImage::imageWithCGImage(CGBitmapContextCreateImage(c));
  std::vector<std::uint8_t> png = UIImagePNGRepresentation(image);
  if (png.empty() || !writeFileAtomically(argv[1], png)) {
    std::fprintf(stderr, "make_circle_mask: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
