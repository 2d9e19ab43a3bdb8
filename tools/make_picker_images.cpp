// Draws the media picker's bundle images into a folder (the build's PQPicker.bundle): the
// empty-album picture, the video mark of grid cells and album rows, and the slider thumb.
// Plain shapes in the picker's greys and white, drawn at twice their point size.

#include <cstdio>
#include <string>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIGraphics.h"

namespace {

bool save(const std::string& folder, const std::string& name) {
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  const auto png = UIImagePNGRepresentation(image);
  if (png.empty() || !writeFileAtomically(stringByAppendingPathComponent(folder, name), png)) {
    std::fprintf(stderr, "make_picker_images: cannot write %s\n", name.c_str());
    return false;
  }
  return true;
}

void roundedRect(const CGContextRef& c, CGRect r, CGFloat radius) {
  const CGFloat x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, x0 + radius, y0);
  CGContextAddArcToPoint(c, x1, y0, x1, y1, radius);
  CGContextAddArcToPoint(c, x1, y1, x0, y1, radius);
  CGContextAddArcToPoint(c, x0, y1, x0, y0, radius);
  CGContextAddArcToPoint(c, x0, y0, x1, y0, radius);
  CGContextClosePath(c);
}

// A grey tile with an open folder outline: an album without pictures.
bool emptyFolder(const std::string& folder) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(70, 70), false, 2);
  CGContextRef c = UIGraphicsGetCurrentContext();
  CGContextSetRGBFillColor(c, 0.90, 0.90, 0.92, 1);
  CGContextFillRect(c, CGRectMake(0, 0, 70, 70));
  CGContextSetRGBStrokeColor(c, 0.62, 0.62, 0.66, 1);
  CGContextSetLineWidth(c, 2.5);
  CGContextSetLineJoin(c, kCGLineJoinRound);
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, 17, 24);
  CGContextAddLineToPoint(c, 29, 24);
  CGContextAddLineToPoint(c, 33, 28);
  CGContextAddLineToPoint(c, 53, 28);
  CGContextAddLineToPoint(c, 53, 48);
  CGContextAddLineToPoint(c, 17, 48);
  CGContextClosePath(c);
  CGContextStrokePath(c);
  return save(folder, "PQEmptyFolder.png");
}

// A white film camera: body and lens wedge, on transparent.
bool videoIcon(const std::string& folder) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(15, 8), false, 2);
  CGContextRef c = UIGraphicsGetCurrentContext();
  CGContextSetRGBFillColor(c, 1, 1, 1, 1);
  roundedRect(c, CGRectMake(0, 0.5, 10, 7), 1.5);
  CGContextFillPath(c);
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, 10.5, 4);
  CGContextAddLineToPoint(c, 15, 1);
  CGContextAddLineToPoint(c, 15, 7);
  CGContextClosePath(c);
  CGContextFillPath(c);
  return save(folder, "PQVideoIcon.png");
}

// The position slider's thumb: a white disc with a soft grey rim.
bool sliderThumb(const std::string& folder) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(14, 14), false, 2);
  CGContextRef c = UIGraphicsGetCurrentContext();
  CGContextSetRGBFillColor(c, 0.7, 0.7, 0.72, 1);
  CGContextFillEllipseInRect(c, CGRectMake(0, 0, 14, 14));
  CGContextSetRGBFillColor(c, 1, 1, 1, 1);
  CGContextFillEllipseInRect(c, CGRectMake(1, 1, 12, 12));
  return save(folder, "ss2.png");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_picker_images FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  return emptyFolder(folder) && videoIcon(folder) && sliderThumb(folder) ? 0 : 1;
}
