// Draws the player views' pictures into the built resource folder: the play icon shown while a
// player is paused (the picker's at twice its point size in PQPicker.bundle, the overlay
// editor's in pvo.bundle) and the art shown for a sound-only clip (a note on a grey disc, in
// the main resources and in pvo.bundle). White and greys, as the picker's own pictures.

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIGraphics.h"

namespace {

bool save(const std::string& path) {
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  const auto png = UIImagePNGRepresentation(image);
  if (png.empty() || !writeFileAtomically(path, png)) {
    std::fprintf(stderr, "make_player_images: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// A dark translucent disc with a white triangle pointing right, 56 points across.
bool playIcon(const std::string& path, CGFloat scale) {
  const CGFloat side = 56;
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(side, side), false, scale);
  CGContextRef c = UIGraphicsGetCurrentContext();
  CGContextSetRGBFillColor(c, 0, 0, 0, 0.45);
  CGContextFillEllipseInRect(c, CGRectMake(1, 1, side - 2, side - 2));
  CGContextSetRGBStrokeColor(c, 1, 1, 1, 0.9);
  CGContextSetLineWidth(c, 2);
  CGContextStrokeEllipseInRect(c, CGRectMake(2, 2, side - 4, side - 4));
  CGContextSetRGBFillColor(c, 1, 1, 1, 1);
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, 22, 16);
  CGContextAddLineToPoint(c, 40, 28);
  CGContextAddLineToPoint(c, 22, 40);
  CGContextClosePath(c);
  CGContextFillPath(c);
  return save(path);
}

// A grey disc with a white pair of quavers: a clip that has sound and no picture.
bool audioArt(const std::string& path, CGFloat scale) {
  const CGFloat side = 120;
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(side, side), false, scale);
  CGContextRef c = UIGraphicsGetCurrentContext();
  CGContextSetRGBFillColor(c, 0.36, 0.37, 0.40, 1);
  CGContextFillEllipseInRect(c, CGRectMake(2, 2, side - 4, side - 4));
  CGContextSetRGBFillColor(c, 1, 1, 1, 1);
  // Two note heads, their stems and the beam joining them.
  CGContextFillEllipseInRect(c, CGRectMake(34, 72, 18, 13));
  CGContextFillEllipseInRect(c, CGRectMake(66, 66, 18, 13));
  CGContextFillRect(c, CGRectMake(48, 38, 4, 40));
  CGContextFillRect(c, CGRectMake(80, 32, 4, 40));
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, 48, 38);
  CGContextAddLineToPoint(c, 84, 30);
  CGContextAddLineToPoint(c, 84, 39);
  CGContextAddLineToPoint(c, 48, 47);
  CGContextClosePath(c);
  CGContextFillPath(c);
  return save(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_player_images RESOURCE_FOLDER\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::string picker = stringByAppendingPathComponent(root, "PQPicker.bundle");
  const std::string pvo = stringByAppendingPathComponent(root, "pvo.bundle");
  const bool made = playIcon(stringByAppendingPathComponent(picker, "play.png"), 2) &&
                    playIcon(stringByAppendingPathComponent(pvo, "play.png"), 1) &&
                    audioArt(stringByAppendingPathComponent(root, "audioart.png"), 1) &&
                    audioArt(stringByAppendingPathComponent(root, "audioart@2x.png"), 2) &&
                    audioArt(stringByAppendingPathComponent(pvo, "audioart.png"), 1);
  return made ? 0 : 1;
}
