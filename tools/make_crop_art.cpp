// Draws the pictures of the video crop and trim screens into the resource bundle at build time:
// the crop screen's tool bar and aspect icons, its playhead, play and pause buttons and the
// speed slider's thumb (in pvo.bundle), and the trim screen's handles, play marker, mode
// pictures and navigation buttons (in the bundle's root). Plain white strokes and the
// palette's accent, like the rest of the application's art.
//
//   make_crop_art BUNDLE_DIR

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/graphics/UIImage.h"

namespace {

using Drawing = std::function<void(const CGContextRef&, double width, double height)>;

// The accent (topBarTintColor) and the trim screen's pink.
constexpr double kAccent[3] = {236 / 255.0, 88 / 255.0, 78 / 255.0};

bool writePng(const std::string& path, double width, double height, double scale,
              const Drawing& draw) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(width, height), false, scale);
  CGContextRef c = UIGraphicsGetCurrentContext();
  CGContextSetLineCap(c, kCGLineCapRound);
  CGContextSetLineJoin(c, kCGLineJoinRound);
  CGContextSetRGBStrokeColor(c, 1, 1, 1, 1);
  CGContextSetRGBFillColor(c, 1, 1, 1, 1);
  CGContextSetLineWidth(c, std::min(width, height) / 14);
  draw(c, width, height);
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  std::vector<std::uint8_t> png = UIImagePNGRepresentation(image);
  if (png.empty() || !writeFileAtomically(path, png)) {
    std::fprintf(stderr, "make_crop_art: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// "NAME.png" and "NAME@2x.png" in `folder`.
bool writeBoth(const std::string& folder, const std::string& name, double width, double height,
               const Drawing& draw) {
  // Both are written even when the first fails, so one run reports every failed file.
  const bool one =
      writePng(stringByAppendingPathComponent(folder, name + ".png"), width, height, 1, draw);
  const bool two =
      writePng(stringByAppendingPathComponent(folder, name + "@2x.png"), width, height, 2, draw);
  return one && two;
}

void line(const CGContextRef& c, double x0, double y0, double x1, double y1) {
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, x0, y0);
  CGContextAddLineToPoint(c, x1, y1);
  CGContextStrokePath(c);
}

void triangle(const CGContextRef& c, CGPoint a, CGPoint b, CGPoint d) {
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, a.x, a.y);
  CGContextAddLineToPoint(c, b.x, b.y);
  CGContextAddLineToPoint(c, d.x, d.y);
  CGContextClosePath(c);
  CGContextFillPath(c);
}

// Tool bar icons, in a box of s points.
void prevKeyIcon(const CGContextRef& c, double s, double) {
  line(c, s * 0.25, s * 0.2, s * 0.25, s * 0.8);
  triangle(c, {s * 0.8, s * 0.2}, {s * 0.8, s * 0.8}, {s * 0.32, s * 0.5});
}
void nextKeyIcon(const CGContextRef& c, double s, double) {
  line(c, s * 0.75, s * 0.2, s * 0.75, s * 0.8);
  triangle(c, {s * 0.2, s * 0.2}, {s * 0.2, s * 0.8}, {s * 0.68, s * 0.5});
}
void deleteKeyIcon(const CGContextRef& c, double s, double) {
  CGContextStrokeRect(c, CGRectMake(s * 0.28, s * 0.3, s * 0.44, s * 0.55));
  line(c, s * 0.18, s * 0.3, s * 0.82, s * 0.3);
  line(c, s * 0.4, s * 0.18, s * 0.6, s * 0.18);
  line(c, s * 0.42, s * 0.42, s * 0.42, s * 0.74);
  line(c, s * 0.58, s * 0.42, s * 0.58, s * 0.74);
}
void aspectIcon(const CGContextRef& c, double s, double) {
  line(c, s * 0.3, s * 0.1, s * 0.3, s * 0.7);
  line(c, s * 0.3, s * 0.7, s * 0.9, s * 0.7);
  line(c, s * 0.1, s * 0.3, s * 0.7, s * 0.3);
  line(c, s * 0.7, s * 0.3, s * 0.7, s * 0.9);
}
void trimIcon(const CGContextRef& c, double s, double) {
  CGContextStrokeEllipseInRect(c, CGRectMake(s * 0.12, s * 0.62, s * 0.24, s * 0.24));
  CGContextStrokeEllipseInRect(c, CGRectMake(s * 0.64, s * 0.62, s * 0.24, s * 0.24));
  line(c, s * 0.32, s * 0.66, s * 0.72, s * 0.12);
  line(c, s * 0.68, s * 0.66, s * 0.28, s * 0.12);
}
void slowIcon(const CGContextRef& c, double s, double) {
  CGContextStrokeEllipseInRect(c, CGRectMake(s * 0.14, s * 0.14, s * 0.72, s * 0.72));
  line(c, s * 0.5, s * 0.5, s * 0.5, s * 0.26);
  line(c, s * 0.5, s * 0.5, s * 0.68, s * 0.6);
}

// An aspect icon: a rectangle of that shape, or a dashed free frame, or the film frame.
Drawing ratioIcon(double a, double b) {
  return [a, b](const CGContextRef& c, double s, double) {
    const double k = 0.76 * s / std::max(a, b);
    const double w = a * k, h = b * k;
    CGContextStrokeRect(c, CGRectMake((s - w) / 2, (s - h) / 2, w, h));
  };
}
void freeIcon(const CGContextRef& c, double s, double) {
  const double lo = s * 0.14, hi = s * 0.86, len = s * 0.22;
  for (double x : {lo, hi}) {
    for (double y : {lo, hi}) {
      line(c, x, y, x + (x == lo ? len : -len), y);
      line(c, x, y, x, y + (y == lo ? len : -len));
    }
  }
}
void originalIcon(const CGContextRef& c, double s, double) {
  CGContextStrokeRect(c, CGRectMake(s * 0.12, s * 0.24, s * 0.76, s * 0.52));
  for (double x : {0.22, 0.4, 0.58, 0.76}) {
    CGContextFillRect(c, CGRectMake(s * x, s * 0.3, s * 0.06, s * 0.06));
    CGContextFillRect(c, CGRectMake(s * x, s * 0.64, s * 0.06, s * 0.06));
  }
}

// The playhead over the timeline: a tall narrow shape, white (the screen tints it).
void playhead(const CGContextRef& c, double w, double h) {
  CGContextFillRect(c, CGRectMake(w / 2 - 1.5, 0, 3, h * 0.74));
  triangle(c, {w * 0.1, 0}, {w * 0.9, 0}, {w / 2, h * 0.12});
}
void playIcon(const CGContextRef& c, double s, double) {
  triangle(c, {s * 0.32, s * 0.22}, {s * 0.32, s * 0.78}, {s * 0.8, s * 0.5});
}
void pauseIcon(const CGContextRef& c, double s, double) {
  CGContextFillRect(c, CGRectMake(s * 0.28, s * 0.22, s * 0.14, s * 0.56));
  CGContextFillRect(c, CGRectMake(s * 0.58, s * 0.22, s * 0.14, s * 0.56));
}
void sliderThumb(const CGContextRef& c, double s, double) {
  CGContextFillEllipseInRect(c, CGRectMake(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
  CGContextSetRGBFillColor(c, kAccent[0], kAccent[1], kAccent[2], 1);
  CGContextFillEllipseInRect(c, CGRectMake(s * 0.34, s * 0.34, s * 0.32, s * 0.32));
}
void moreIcon(const CGContextRef& c, double s, double) {
  for (double x : {0.25, 0.5, 0.75})
    CGContextFillEllipseInRect(c, CGRectMake(s * x - s * 0.07, s * 0.43, s * 0.14, s * 0.14));
}

// The trim handles: grips on the accent background the strips give them.
Drawing handle(bool start) {
  return [start](const CGContextRef& c, double w, double h) {
    CGContextSetLineWidth(c, 1.5);
    const double x = start ? w * 0.45 : w * 0.55;
    line(c, x, h * 0.3, x, h * 0.7);
  };
}
void playMarker(const CGContextRef& c, double w, double h) {
  CGContextSetRGBFillColor(c, 1, 1, 1, 0.95);
  CGContextFillRect(c, CGRectMake(w / 2 - 1.5, h * 0.08, 3, h * 0.84));
  triangle(c, {w * 0.15, 0}, {w * 0.85, 0}, {w / 2, h * 0.12});
  triangle(c, {w * 0.15, h}, {w * 0.85, h}, {w / 2, h * 0.88});
}
// Keep: the middle kept; cut: the middle dropped.
Drawing modePicture(bool cut) {
  return [cut](const CGContextRef& c, double w, double h) {
    CGContextSetLineWidth(c, 1.5);
    const double y = h * 0.3, bh = h * 0.4;
    const double parts[3][2] = {{3, w * 0.32}, {w * 0.36, w * 0.64}, {w * 0.68, w - 3}};
    for (int i = 0; i < 3; ++i) {
      const bool kept = cut ? i != 1 : i == 1;
      const CGRect r = CGRectMake(parts[i][0], y, parts[i][1] - parts[i][0], bh);
      if (kept) {
        CGContextFillRect(c, r);
      } else {
        CGContextStrokeRect(c, r);
      }
    }
  };
}
void doneIcon(const CGContextRef& c, double s, double) {
  CGContextSetLineWidth(c, s / 10);
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, s * 0.2, s * 0.52);
  CGContextAddLineToPoint(c, s * 0.42, s * 0.74);
  CGContextAddLineToPoint(c, s * 0.82, s * 0.28);
  CGContextStrokePath(c);
}
void cancelIcon(const CGContextRef& c, double s, double) {
  CGContextSetLineWidth(c, s / 10);
  line(c, s * 0.26, s * 0.26, s * 0.74, s * 0.74);
  line(c, s * 0.74, s * 0.26, s * 0.26, s * 0.74);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_crop_art BUNDLE_DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::string pvo = stringByAppendingPathComponent(root, "pvo.bundle");
  std::error_code error;
  std::filesystem::create_directories(pvo, error);
  auto at = [&](const std::string& name) { return stringByAppendingPathComponent(pvo, name); };
  bool ok = true;
  // The crop screen's tool bar and aspect bar (icons shown in 25-point boxes, drawn at 2x).
  const std::vector<std::pair<const char*, Drawing>> tools = {
      {"backw.png", prevKeyIcon},     {"forward.png", nextKeyIcon},
      {"delete.png", deleteKeyIcon},  {"crop.png", aspectIcon},
      {"cut.png", trimIcon},          {"slow2.png", slowIcon},
      {"custom1.png", freeIcon},      {"original.png", originalIcon},
      {"1_1.png", ratioIcon(1, 1)},   {"4_3.png", ratioIcon(4, 3)},
      {"3_4.png", ratioIcon(3, 4)},   {"16_9.png", ratioIcon(16, 9)},
      {"9_16.png", ratioIcon(9, 16)}, {"3_2.png", ratioIcon(3, 2)},
      {"2_3.png", ratioIcon(2, 3)},   {"5_4.png", ratioIcon(5, 4)},
      {"4_5.png", ratioIcon(4, 5)}};
  for (const auto& [name, draw] : tools) ok &= writePng(at(name), 50, 50, 1, draw);
  ok &= writePng(at("oback.png"), 20, 60, 2, playhead);
  ok &= writePng(at("playgo.png"), 40, 40, 2, playIcon);
  ok &= writePng(at("pause.png"), 40, 40, 2, pauseIcon);
  ok &= writePng(at("thumb.png"), 28, 28, 2, sliderThumb);
  ok &= writePng(at("more.png"), 24, 24, 2, moreIcon);
  // The trim screen's pictures, from the main bundle.
  ok &= writeBoth(root, "scl", 11, 44, handle(true));
  ok &= writeBoth(root, "scr", 11, 44, handle(false));
  ok &= writeBoth(root, "scm", 19, 44, playMarker);
  ok &= writeBoth(root, "trimmode0", 35, 25, modePicture(false));
  ok &= writeBoth(root, "trimmode1", 35, 25, modePicture(true));
  ok &= writeBoth(root, "done", 24, 24, doneIcon);
  ok &= writeBoth(root, "cancel", 24, 24, cancelIcon);
  return ok ? 0 : 1;
}
