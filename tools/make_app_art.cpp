// Draws the application's icons, rules and the shake sound into the resource bundle at build
// time, so every picture and sound the screens load is our own: plain white strokes that the
// tool bar tints, rules in the palette's accent colour, a short synthesized rattle.
//
//   make_app_art BUNDLE_DIR

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/graphics/UIImage.h"

namespace {

// Builds a folder of PNG, JPEG and WAV files by running small drawing functions against an
// offscreen graphics context. main pairs each output name with a drawing, a size in points and a
// scale; writeIcon or a more specific writer sets up the ink, and writePicture or writeJPEG opens
// the context, runs the drawing, encodes the result and saves it. Drawings give their coordinates
// as fractions of the size they receive, so one function serves several sizes and scales. The
// context carries colour, line width and path from one call to the next, so the order of calls
// inside a drawing decides what is painted in which ink. A failed write is reported and
// remembered, while the remaining files are still attempted.
constexpr double kPi = 3.14159265358979323846;

// The palette's accent (the bars' tint) and the white of the strokes.
struct Rgb {
  // Components run from 0 to 1, as the CGContext colour calls expect, not from 0 to 255.
  double r, g, b;
};
// The divisors are floating point on purpose: 236 / 255 in integers would be 0 and turn the accent
// black.
constexpr Rgb kAccent{236 / 255.0, 88 / 255.0, 78 / 255.0};
constexpr Rgb kWhite{1, 1, 1};

using Drawing = std::function<void(const CGContextRef&, double size)>;

// Width and height are in points and `scale` multiplies them into pixels, so 30 x 30 at scale 2
// gives a 60 x 60 picture. The context is not opaque, so whatever `draw` leaves untouched stays
// transparent. No colour or line width is set here; the caller's `draw` must choose them. Returns
// false after printing the path when encoding or saving fails.
bool writePicture(const std::string& path, double width, double height, double scale,
                  const std::function<void(const CGContextRef&)>& draw) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(width, height), false, scale);
  CGContextRef c = UIGraphicsGetCurrentContext();
  // Round caps and joins apply to all strokes that follow, and they reach half a line width past
  // the end points. Drawings therefore keep a margin from the edges of the picture.
  CGContextSetLineCap(c, kCGLineCapRound);
  CGContextSetLineJoin(c, kCGLineJoinRound);
  draw(c);
  // The image has to be taken before the context is ended, because ending it removes the current
  // context that this call reads.
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  std::vector<std::uint8_t> png = UIImagePNGRepresentation(image);
  if (png.empty() || !writeFileAtomically(path, png)) {
    std::fprintf(stderr, "make_app_art: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// A square icon drawn in a unit box of `size` points, white strokes of a common weight.
bool writeIcon(const std::string& path, double size, double scale, const Drawing& draw) {
  // Capturing by reference is fine here because writePicture runs the lambda before it returns.
  // Stroke and fill both start white, so a drawing sets a colour only where it wants another one.
  return writePicture(path, size, size, scale, [&](const CGContextRef& c) {
    CGContextSetRGBStrokeColor(c, kWhite.r, kWhite.g, kWhite.b, 1);
    CGContextSetRGBFillColor(c, kWhite.r, kWhite.g, kWhite.b, 1);
    CGContextSetLineWidth(c, size / 14);
    draw(c, size);
  });
}

// Starts a new path and strokes it at once, which discards any path under construction. Call it
// before CGContextBeginPath or after the path has been painted, not in between.
void line(const CGContextRef& c, double x0, double y0, double x1, double y1) {
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, x0, y0);
  CGContextAddLineToPoint(c, x1, y1);
  CGContextStrokePath(c);
}

// The tip is at (x, y) and `dx` gives the direction, 1 for right and -1 for left; the two barbs
// start `size` behind the tip and `size` above and below it. For a tip at (40, 17.5), dx 1 and
// size 6, they start at (34, 11.5) and (34, 23.5).
void arrowHead(const CGContextRef& c, double x, double y, double dx, double size) {
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, x - dx * size, y - size);
  CGContextAddLineToPoint(c, x, y);
  CGContextAddLineToPoint(c, x - dx * size, y + size);
  CGContextStrokePath(c);
}

// Each head reuses the end point of its shaft as its tip, so moving a shaft means moving both
// calls together.
void swapIcon(const CGContextRef& c, double s) {
  line(c, s * 0.2, s * 0.35, s * 0.8, s * 0.35);
  arrowHead(c, s * 0.8, s * 0.35, 1, s * 0.12);
  line(c, s * 0.8, s * 0.65, s * 0.2, s * 0.65);
  arrowHead(c, s * 0.2, s * 0.65, -1, s * 0.12);
}

void modeIcon(const CGContextRef& c, double s) {
  CGRect disc = CGRectMake(s * 0.18, s * 0.18, s * 0.64, s * 0.64);
  CGContextStrokeEllipseInRect(c, disc);
  CGContextBeginPath(c);
  // The arc runs from the top through the right side to the bottom, with the disc's own radius
  // (0.32 is half of 0.64). Closing the path adds the vertical diameter, so exactly the right half
  // is filled.
  CGContextAddArc(c, s * 0.5, s * 0.5, s * 0.32, -kPi / 2, kPi / 2, 0);
  CGContextClosePath(c);
  CGContextFillPath(c);
}

void eyebrowIcon(const CGContextRef& c, double s) {
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, s * 0.15, s * 0.38);
  // A quadratic curve goes only halfway towards its control point: the ends near 0.37 and the
  // control at 0.12 put the top of the brow at about 0.245, well clear of the eye that starts at
  // 0.5.
  CGContextAddQuadCurveToPoint(c, s * 0.5, s * 0.12, s * 0.85, s * 0.36);
  CGContextStrokePath(c);
  CGContextStrokeEllipseInRect(c, CGRectMake(s * 0.28, s * 0.5, s * 0.44, s * 0.24));
  CGContextFillEllipseInRect(c, CGRectMake(s * 0.44, s * 0.56, s * 0.12, s * 0.12));
}

void faceIcon(const CGContextRef& c, double s) {
  CGContextStrokeEllipseInRect(c, CGRectMake(s * 0.15, s * 0.12, s * 0.7, s * 0.78));
  CGContextFillEllipseInRect(c, CGRectMake(s * 0.34, s * 0.36, s * 0.08, s * 0.08));
  CGContextFillEllipseInRect(c, CGRectMake(s * 0.58, s * 0.36, s * 0.08, s * 0.08));
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, s * 0.36, s * 0.62);
  // The ends at 0.62 and the control at 0.74 make the smile reach down to 0.68, inside the face
  // outline that ends at 0.9.
  CGContextAddQuadCurveToPoint(c, s * 0.5, s * 0.74, s * 0.64, s * 0.62);
  CGContextStrokePath(c);
}

void shakeIcon(const CGContextRef& c, double s) {
  CGContextStrokeRect(c, CGRectMake(s * 0.36, s * 0.18, s * 0.28, s * 0.64));
  line(c, s * 0.45, s * 0.72, s * 0.55, s * 0.72);
  for (double side : {-1.0, 1.0}) {
    // The sign mirrors the marks about the centre: the inner pair falls at 0.24 and 0.76, the
    // outer and shorter pair at 0.12 and 0.88.
    double x = s * 0.5 + side * s * 0.26;
    line(c, x, s * 0.34, x, s * 0.66);
    x = s * 0.5 + side * s * 0.38;
    line(c, x, s * 0.4, x, s * 0.6);
  }
}

void gearIcon(const CGContextRef& c, double s) {
  double cx = s / 2, cy = s / 2;
  for (int i = 0; i < 8; ++i) {
    // Eight teeth, 45 degrees apart. Each begins on the rim at radius 0.26, the same radius as the
    // larger circle below, so changing one means changing the other.
    double a = i * kPi / 4;
    line(c, cx + std::cos(a) * s * 0.26, cy + std::sin(a) * s * 0.26, cx + std::cos(a) * s * 0.4,
         cy + std::sin(a) * s * 0.4);
  }
  CGContextStrokeEllipseInRect(c, CGRectMake(cx - s * 0.26, cy - s * 0.26, s * 0.52, s * 0.52));
  CGContextStrokeEllipseInRect(c, CGRectMake(cx - s * 0.1, cy - s * 0.1, s * 0.2, s * 0.2));
}

void backIcon(const CGContextRef& c, double s) {
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, s * 0.6, s * 0.2);
  CGContextAddLineToPoint(c, s * 0.32, s * 0.5);
  CGContextAddLineToPoint(c, s * 0.6, s * 0.8);
  CGContextStrokePath(c);
}

// The web viewer's history arrows: a chevron, pointing left (dx = -1) or right (dx = 1).
void navArrow(const CGContextRef& c, double s, double dx) {
  CGContextBeginPath(c);
  // `dx` moves the open ends and the tip in opposite directions. With 1 the ends are at 0.38 and
  // the tip at 0.66; with -1 they are at 0.62 and 0.34, the exact mirror image.
  CGContextMoveToPoint(c, s * (0.5 - dx * 0.12), s * 0.2);
  CGContextAddLineToPoint(c, s * (0.5 + dx * 0.16), s * 0.5);
  CGContextAddLineToPoint(c, s * (0.5 - dx * 0.12), s * 0.8);
  CGContextStrokePath(c);
}
void navBackIcon(const CGContextRef& c, double s) { navArrow(c, s, -1); }
void navForwardIcon(const CGContextRef& c, double s) { navArrow(c, s, 1); }

void shareIcon(const CGContextRef& c, double s) {
  CGContextBeginPath(c);
  // The tray's top edge is left open between 0.36 and 0.64 so that the arrow's shaft, drawn next
  // at 0.5, passes into it without crossing a line.
  CGContextMoveToPoint(c, s * 0.36, s * 0.42);
  CGContextAddLineToPoint(c, s * 0.24, s * 0.42);
  CGContextAddLineToPoint(c, s * 0.24, s * 0.86);
  CGContextAddLineToPoint(c, s * 0.76, s * 0.86);
  CGContextAddLineToPoint(c, s * 0.76, s * 0.42);
  CGContextAddLineToPoint(c, s * 0.64, s * 0.42);
  CGContextStrokePath(c);
  line(c, s * 0.5, s * 0.12, s * 0.5, s * 0.6);
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, s * 0.38, s * 0.24);
  CGContextAddLineToPoint(c, s * 0.5, s * 0.12);
  CGContextAddLineToPoint(c, s * 0.62, s * 0.24);
  CGContextStrokePath(c);
}

// The share actions' icons: a white glyph on a rounded tile in the accent colour.
void accentTile(const CGContextRef& c, double s) {
  // The tile needs the accent as fill colour, and the last line of this function puts white back
  // for the glyph. The stroke colour is not touched, so glyph outlines keep the white set by
  // writeIcon.
  CGContextSetRGBFillColor(c, kAccent.r, kAccent.g, kAccent.b, 1);
  CGContextBeginPath(c);
  double r = s * 0.22;
  // The path starts one radius to the right of the top left corner. Each following call rounds the
  // corner given by its first point and heads for its second, adding the straight side before it.
  // At 30 points the tile spans 1.5 to 28.5 with a radius of 6.6, so the start is at x = 8.1.
  CGContextMoveToPoint(c, s * 0.05 + r, s * 0.05);
  CGContextAddArcToPoint(c, s * 0.95, s * 0.05, s * 0.95, s * 0.95, r);
  CGContextAddArcToPoint(c, s * 0.95, s * 0.95, s * 0.05, s * 0.95, r);
  CGContextAddArcToPoint(c, s * 0.05, s * 0.95, s * 0.05, s * 0.05, r);
  CGContextAddArcToPoint(c, s * 0.05, s * 0.05, s * 0.95, s * 0.05, r);
  CGContextClosePath(c);
  CGContextFillPath(c);
  CGContextSetRGBFillColor(c, kWhite.r, kWhite.g, kWhite.b, 1);
}

void cameraIcon(const CGContextRef& c, double s) {
  // The tile goes first because later painting covers earlier painting; drawn last, it would hide
  // the glyph.
  accentTile(c, s);
  CGContextStrokeEllipseInRect(c, CGRectMake(s * 0.32, s * 0.32, s * 0.36, s * 0.36));
  CGContextFillEllipseInRect(c, CGRectMake(s * 0.7, s * 0.2, s * 0.08, s * 0.08));
}

// The sheet's Library button: a framed picture with a hill and a sun.
void libraryIcon(const CGContextRef& c, double s) {
  CGContextStrokeRect(c, CGRectMake(s * 0.16, s * 0.22, s * 0.68, s * 0.56));
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, s * 0.2, s * 0.72);
  CGContextAddLineToPoint(c, s * 0.42, s * 0.46);
  CGContextAddLineToPoint(c, s * 0.56, s * 0.6);
  CGContextAddLineToPoint(c, s * 0.66, s * 0.5);
  CGContextAddLineToPoint(c, s * 0.8, s * 0.72);
  CGContextStrokePath(c);
  CGContextFillEllipseInRect(c, CGRectMake(s * 0.62, s * 0.3, s * 0.1, s * 0.1));
}

// The sheet's Camera button: a camera body with its lens and a shutter button.
void cameraBodyIcon(const CGContextRef& c, double s) {
  CGContextStrokeRect(c, CGRectMake(s * 0.14, s * 0.3, s * 0.72, s * 0.48));
  // The bump's lower edge, 0.2 + 0.1, lies on the body's top edge at 0.3, so the two outlines
  // share that line.
  CGContextStrokeRect(c, CGRectMake(s * 0.36, s * 0.2, s * 0.28, s * 0.1));
  CGContextStrokeEllipseInRect(c, CGRectMake(s * 0.36, s * 0.4, s * 0.28, s * 0.28));
  CGContextFillEllipseInRect(c, CGRectMake(s * 0.72, s * 0.36, s * 0.06, s * 0.06));
}

// The template bar's import cell: a face outline with a plus beside it.
void addFaceIcon(const CGContextRef& c, double s) {
  CGContextStrokeEllipseInRect(c, CGRectMake(s * 0.16, s * 0.2, s * 0.46, s * 0.56));
  CGContextFillEllipseInRect(c, CGRectMake(s * 0.29, s * 0.38, s * 0.05, s * 0.05));
  CGContextFillEllipseInRect(c, CGRectMake(s * 0.44, s * 0.38, s * 0.05, s * 0.05));
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, s * 0.3, s * 0.58);
  CGContextAddQuadCurveToPoint(c, s * 0.39, s * 0.65, s * 0.48, s * 0.58);
  CGContextStrokePath(c);
  // Set after the face is finished, so only the plus takes the accent. It need not be put back,
  // since nothing is drawn after the plus and each picture has its own context.
  CGContextSetRGBStrokeColor(c, kAccent.r, kAccent.g, kAccent.b, 1);
  line(c, s * 0.76, s * 0.5, s * 0.76, s * 0.78);
  line(c, s * 0.62, s * 0.64, s * 0.9, s * 0.64);
}

void mailIcon(const CGContextRef& c, double s) {
  accentTile(c, s);
  // The flap below starts and ends at this rectangle's upper corners, (0.22, 0.3) and (0.78, 0.3),
  // so the coordinates must stay in step.
  CGContextStrokeRect(c, CGRectMake(s * 0.22, s * 0.3, s * 0.56, s * 0.4));
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, s * 0.22, s * 0.3);
  CGContextAddLineToPoint(c, s * 0.5, s * 0.52);
  CGContextAddLineToPoint(c, s * 0.78, s * 0.3);
  CGContextStrokePath(c);
}

void moreIcon(const CGContextRef& c, double s) {
  accentTile(c, s);
  for (double x : {0.3, 0.5, 0.7})
    CGContextFillEllipseInRect(c, CGRectMake(s * (x - 0.06), s * 0.44, s * 0.12, s * 0.12));
}

// An animated picture: a frame with film perforations and a play triangle.
void animationIcon(const CGContextRef& c, double s) {
  accentTile(c, s);
  CGContextStrokeRect(c, CGRectMake(s * 0.2, s * 0.26, s * 0.6, s * 0.48));
  // The two rows of holes lie 0.04 inside the frame, at 0.3 to 0.35 and 0.65 to 0.7. That leaves
  // the band between them free for the triangle, which spans 0.41 to 0.59.
  for (double x : {0.28, 0.42, 0.56, 0.7}) {
    CGContextFillRect(c, CGRectMake(s * (x - 0.03), s * 0.3, s * 0.05, s * 0.05));
    CGContextFillRect(c, CGRectMake(s * (x - 0.03), s * 0.65, s * 0.05, s * 0.05));
  }
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, s * 0.44, s * 0.41);
  CGContextAddLineToPoint(c, s * 0.58, s * 0.5);
  CGContextAddLineToPoint(c, s * 0.44, s * 0.59);
  CGContextClosePath(c);
  CGContextFillPath(c);
}

// The divider between the two carousels: a dashed rule with a dot at each end.
bool writeDashedRule(const std::string& path) {
  const double width = 700, height = 20;
  // This goes straight to writePicture, not through writeIcon, so it has to set its own colours
  // and line width.
  return writePicture(path, width, height, 1, [&](const CGContextRef& c) {
    CGContextSetRGBStrokeColor(c, 1, 1, 1, 0.35);
    CGContextSetLineWidth(c, 2);
    // Lengths painted and skipped along the line. The round caps add half the line width, 1, at
    // both ends of a dash, so what shows is about 12 painted and 6 clear.
    const CGFloat dashes[] = {10, 8};
    CGContextSetLineDash(c, 0, dashes, 2);
    // The rule stops 12 short of each side, which keeps it apart from the end dots that occupy 0
    // to 8 and 692 to 700. The dash pattern affects strokes only, so the filled dots come out
    // whole.
    line(c, 12, height / 2, width - 12, height / 2);
    CGContextSetRGBFillColor(c, kAccent.r, kAccent.g, kAccent.b, 1);
    CGContextFillEllipseInRect(c, CGRectMake(0, height / 2 - 4, 8, 8));
    CGContextFillEllipseInRect(c, CGRectMake(width - 8, height / 2 - 4, 8, 8));
  });
}

// The scanning line: a bright core fading to clear at its top and bottom edges.
bool writeScanLine(const std::string& path, double scale) {
  const double width = 365, height = 5;
  return writePicture(path, width, height, scale, [&](const CGContextRef& c) {
    const int bands = 10;
    for (int i = 0; i < bands; ++i) {
      double y = height * i / bands;
      // Distance of the band's middle from the centre of the line, from 0 to 1. Measuring at the
      // middle (i + 0.5) keeps both halves symmetrical: bands 0 and 9 both give 0.9 and an alpha
      // of 0.19, bands 4 and 5 both give 0.1 and an alpha of 0.99.
      double fromCentre = std::fabs((i + 0.5) / bands - 0.5) * 2;
      CGContextSetRGBFillColor(c, kAccent.r, kAccent.g, kAccent.b, 1 - fromCentre * fromCentre);
      CGContextFillRect(c, CGRectMake(0, y, width, height / bands));
    }
  });
}

// A short rattle: three decaying bursts of a falling tone with a little noise, 16-bit mono.
bool writeShakeSound(const std::string& path) {
  const int rate = 22050;
  // Multiplying before dividing keeps this in integers without losing the fraction 45 / 100, which
  // alone would be 0. The result is 9922 samples, just under 0.45 seconds.
  const int frames = rate * 45 / 100;
  std::vector<std::int16_t> samples(frames);
  // A fixed seed makes the noise, and so the sound, the same on each run. The generator relies on
  // unsigned arithmetic wrapping round at 32 bits.
  std::uint32_t noise = 12345;
  for (int i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    // Time since the current burst began. It restarts every 0.15 seconds, which gives three bursts
    // in the 0.45 seconds.
    double burst = std::fmod(t, 0.15);
    // The exponential brings a burst down to about 1 percent by its end, and the linear factor
    // fades the whole sound towards zero, so each burst starts quieter than the one before.
    double envelope = std::exp(-burst * 30) * (1 - t / 0.45);
    // The bracket is not the pitch itself. The phase contains burst squared, so the pitch is its
    // rate of change, 900 - 2400 * burst: it falls from 900 Hz to 540 Hz over a burst.
    double tone = std::sin(2 * kPi * (900 - 1200 * burst) * burst);
    noise = noise * 1103515245u + 12345u;
    // Takes 15 bits from the upper half of the state, 0 to 32767, and maps them to the range from
    // -1 up to just below 1.
    double hiss = ((noise >> 16) & 0x7fff) / 16384.0 - 1;
    double value = envelope * (0.7 * tone + 0.3 * hiss);
    // The weights 0.7 and 0.3 add up to 1 and the envelope never exceeds 1, so samples stay within
    // 12000 either way and the cast to 16 bits cannot overflow.
    samples[i] = static_cast<std::int16_t>(std::lround(value * 12000));
  }
  std::vector<std::uint8_t> wav;
  // WAV numbers are little-endian. Shifting the bytes out one at a time gives that order whatever
  // the byte order of the machine running the tool.
  auto put32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) wav.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  auto put16 = [&](std::uint16_t v) {
    wav.push_back(static_cast<std::uint8_t>(v));
    wav.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  // Copies exactly four characters, leaving out the terminating null; a shorter string would be
  // read past its end.
  auto tag = [&](const char* four) { wav.insert(wav.end(), four, four + 4); };
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  tag("RIFF");
  // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes long, so 36 of them
  // count, plus the samples. With 9922 samples that is 36 + 19844 = 19880.
  put32(36 + dataBytes);
  tag("WAVE");
  tag("fmt ");
  // Length of the format fields that follow, up to the "data" tag. Their order and widths are
  // fixed by the format.
  put32(16);
  put16(1);  // PCM
  put16(1);  // mono
  put32(rate);
  // Bytes per second, then bytes per sample frame, then bits per sample. One channel of 16 bits
  // makes 2 bytes a frame; a change to the channels or the sample width must be carried through
  // all three and through dataBytes.
  put32(rate * 2);
  put16(2);
  put16(16);
  tag("data");
  put32(dataBytes);
  for (std::int16_t s : samples) put16(static_cast<std::uint16_t>(s));
  if (!writeFileAtomically(path, wav)) {
    std::fprintf(stderr, "make_app_art: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// The settings rows' icons: white glyphs the settings screen tints with its text colour.
void likeIcon(const CGContextRef& c, double s) {
  // A heart: two arcs meeting in a point.
  CGContextBeginPath(c);
  // Starts at the lower point, climbs the left side to the cleft at (0.5, 0.34) and comes back
  // down the right. The right side's control points mirror the left's about x = 0.5, so 0.12 pairs
  // with 0.88; edit them in pairs.
  CGContextMoveToPoint(c, s * 0.5, s * 0.82);
  CGContextAddCurveToPoint(c, s * 0.12, s * 0.58, s * 0.1, s * 0.3, s * 0.3, s * 0.22);
  CGContextAddCurveToPoint(c, s * 0.42, s * 0.18, s * 0.48, s * 0.26, s * 0.5, s * 0.34);
  CGContextAddCurveToPoint(c, s * 0.52, s * 0.26, s * 0.58, s * 0.18, s * 0.7, s * 0.22);
  CGContextAddCurveToPoint(c, s * 0.9, s * 0.3, s * 0.88, s * 0.58, s * 0.5, s * 0.82);
  CGContextClosePath(c);
  CGContextStrokePath(c);
}

void giftIcon(const CGContextRef& c, double s) {
  CGContextStrokeRect(c, CGRectMake(s * 0.2, s * 0.46, s * 0.6, s * 0.38));
  CGContextStrokeRect(c, CGRectMake(s * 0.14, s * 0.32, s * 0.72, s * 0.14));
  // The ribbon runs from the lid's top edge to the bottom of the box, 0.46 + 0.38 = 0.84.
  line(c, s * 0.5, s * 0.32, s * 0.5, s * 0.84);
  // The bow: two loops over the lid.
  CGContextStrokeEllipseInRect(c, CGRectMake(s * 0.3, s * 0.14, s * 0.2, s * 0.18));
  CGContextStrokeEllipseInRect(c, CGRectMake(s * 0.5, s * 0.14, s * 0.2, s * 0.18));
}

void share2Icon(const CGContextRef& c, double s) {
  // Three nodes joined: the usual picture of passing something on.
  const double r = s * 0.09;
  // The middle entry is the shared node: both lines below meet at index 1, so reordering the
  // entries changes which nodes are joined.
  const double nodes[3][2] = {{0.72, 0.24}, {0.28, 0.5}, {0.72, 0.76}};
  line(c, s * nodes[0][0], s * nodes[0][1], s * nodes[1][0], s * nodes[1][1]);
  line(c, s * nodes[1][0], s * nodes[1][1], s * nodes[2][0], s * nodes[2][1]);
  for (const auto& n : nodes)
    CGContextFillEllipseInRect(c, CGRectMake(s * n[0] - r, s * n[1] - r, 2 * r, 2 * r));
}

void email2Icon(const CGContextRef& c, double s) {
  CGContextStrokeRect(c, CGRectMake(s * 0.14, s * 0.26, s * 0.72, s * 0.48));
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, s * 0.14, s * 0.26);
  CGContextAddLineToPoint(c, s * 0.5, s * 0.54);
  CGContextAddLineToPoint(c, s * 0.86, s * 0.26);
  CGContextStrokePath(c);
}

void privacyIcon(const CGContextRef& c, double s) {
  // A shield with a tick.
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, s * 0.5, s * 0.12);
  CGContextAddLineToPoint(c, s * 0.82, s * 0.24);
  // Each side bends towards a control point directly below its upper corner, so it leaves the
  // corner vertically and then sweeps in to the tip at (0.5, 0.88).
  CGContextAddQuadCurveToPoint(c, s * 0.82, s * 0.7, s * 0.5, s * 0.88);
  CGContextAddQuadCurveToPoint(c, s * 0.18, s * 0.7, s * 0.18, s * 0.24);
  CGContextClosePath(c);
  CGContextStrokePath(c);
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, s * 0.36, s * 0.5);
  CGContextAddLineToPoint(c, s * 0.46, s * 0.6);
  CGContextAddLineToPoint(c, s * 0.65, s * 0.38);
  CGContextStrokePath(c);
}

void crossIcon(const CGContextRef& c, double s) {
  line(c, s * 0.28, s * 0.28, s * 0.72, s * 0.72);
  line(c, s * 0.72, s * 0.28, s * 0.28, s * 0.72);
}

// The popup's close button: a white cross on a dark translucent disc, readable over any
// background picture.
void closeDiscIcon(const CGContextRef& c, double s) {
  // Only the fill colour changes here. The cross is made of strokes alone, so it still comes out
  // in the white that writeIcon set.
  CGContextSetRGBFillColor(c, 0, 0, 0, 0.45);
  CGContextFillEllipseInRect(c, CGRectMake(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
  // Slightly heavier than the usual size / 14: 2.5 points against about 2.1 for a 30-point icon.
  CGContextSetLineWidth(c, s / 12);
  crossIcon(c, s);
}

bool writeJPEG(const std::string& path, double width, double height, double scale,
               const std::function<void(const CGContextRef&)>& draw) {
  // The context is opaque because JPEG stores no transparency. The drawing should therefore cover
  // the whole area, which washBackground does before anything else is added.
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(width, height), true, scale);
  CGContextRef c = UIGraphicsGetCurrentContext();
  CGContextSetLineCap(c, kCGLineCapRound);
  CGContextSetLineJoin(c, kCGLineJoinRound);
  draw(c);
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  std::vector<std::uint8_t> jpeg = UIImageJPEGRepresentation(image, 0.9);
  if (jpeg.empty() || !writeFileAtomically(path, jpeg)) {
    std::fprintf(stderr, "make_app_art: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// A vertical wash from the screens' dark blue to the bars' grey, with a few accent rings:
// the popup's header and the store cover share it.
void washBackground(const CGContextRef& c, double w, double h) {
  const int bands = 48;
  for (int i = 0; i < bands; ++i) {
    // Dividing by bands - 1 lets t reach exactly 1 in the last band, so the wash ends on the full
    // second colour, (60, 44, 70), instead of one step short of it.
    const double t = static_cast<double>(i) / (bands - 1);
    CGContextSetRGBFillColor(c, (23 + (60 - 23) * t) / 255.0, (22 + (44 - 22) * t) / 255.0,
                             (48 + (70 - 48) * t) / 255.0, 1);
    // Each band is one unit taller than its share, so no seam shows where a boundary falls between
    // pixels. The next band paints over the excess, and the last one's is cut off at the picture's
    // edge.
    CGContextFillRect(c, CGRectMake(0, h * i / bands, w, h / bands + 1));
  }
  CGContextSetLineWidth(c, h / 60);
  for (int i = 0; i < 3; ++i) {
    // The rings share a centre near the top right corner and grow fainter outwards. At 600 x 400
    // the centre is (510, 40), the radii are 140, 228 and 316, and the alphas 0.35, 0.25 and 0.15;
    // the parts beyond the picture are clipped.
    const double r = h * (0.35 + 0.22 * i);
    CGContextSetRGBStrokeColor(c, kAccent.r, kAccent.g, kAccent.b, 0.35 - 0.1 * i);
    CGContextStrokeEllipseInRect(c, CGRectMake(w * 0.85 - r, h * 0.1 - r, 2 * r, 2 * r));
  }
}

// Two face outlines with the swap arrows between them.
void twoFaces(const CGContextRef& c, double cx, double cy, double size) {
  // Colours and line width are all set afresh in this function, because washBackground leaves its
  // last band colour, faint accent and ring width in the context.
  CGContextSetRGBStrokeColor(c, kWhite.r, kWhite.g, kWhite.b, 1);
  CGContextSetLineWidth(c, size / 30);
  for (double side : {-1.0, 1.0}) {
    // The group is wider than `size`: face centres lie 0.42 from the middle and each face reaches
    // 0.22 further, 1.28 times `size` in all. The inner edges at 0.2 leave room for the arrows,
    // which end at 0.12.
    const double fx = cx + side * size * 0.42;
    CGContextStrokeEllipseInRect(
        c, CGRectMake(fx - size * 0.22, cy - size * 0.28, size * 0.44, size * 0.56));
    CGContextSetRGBFillColor(c, kWhite.r, kWhite.g, kWhite.b, 1);
    for (double eye : {-0.08, 0.08})
      CGContextFillEllipseInRect(
          c, CGRectMake(fx + size * eye - size * 0.03, cy - size * 0.08, size * 0.06, size * 0.06));
  }
  CGContextSetRGBStrokeColor(c, kAccent.r, kAccent.g, kAccent.b, 1);
  line(c, cx - size * 0.12, cy - size * 0.06, cx + size * 0.12, cy - size * 0.06);
  arrowHead(c, cx + size * 0.12, cy - size * 0.06, 1, size * 0.05);
  line(c, cx + size * 0.12, cy + size * 0.08, cx - size * 0.12, cy + size * 0.08);
  arrowHead(c, cx - size * 0.12, cy + size * 0.08, -1, size * 0.05);
}

bool writeHeader(const std::string& path, double width, double height, double scale) {
  // The wash takes its ring radii and line width from the height, so the picture keeps its look
  // when width and height grow together.
  return writeJPEG(path, width, height, scale,
                   [&](const CGContextRef& c) { washBackground(c, width, height); });
}

bool writeCover(const std::string& path) {
  const double width = 600, height = 400;
  return writeJPEG(path, width, height, 1, [&](const CGContextRef& c) {
    washBackground(c, width, height);
    // At 300 the faces span x = 108 to 492 of the 600 available.
    twoFaces(c, width / 2, height / 2, 300);
  });
}

// The application's own icon for its entry in the recommended list.
bool writeAppIcon(const std::string& path) {
  const double size = 120;
  return writeJPEG(path, size, size, 1, [&](const CGContextRef& c) {
    washBackground(c, size, size);
    // The factor 0.7 makes the pair fit: 84 * 1.28 is about 108 of the 120 units, whereas the full
    // size would need about 154.
    twoFaces(c, size / 2, size / 2, size * 0.7);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means wrong usage, 1 that at least one file failed and 0 that all were written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_app_art BUNDLE_DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::string pvo = stringByAppendingPathComponent(root, "pvo.bundle");
  std::error_code error;
  // This overload reports through `error` instead of throwing, and a folder that already exists is
  // not an error, so the tool can run again over an earlier result. It also creates `root` when
  // that is absent.
  std::filesystem::create_directories(pvo, error);
  auto in = [](const std::string& folder, const std::string& name) {
    return stringByAppendingPathComponent(folder, name);
  };
  // Results are gathered with &=, which evaluates its right side even when `ok` is already false;
  // with && the first failure would skip the files after it.
  bool ok = true;
  // Tool bar icons (drawn at 2x of the bar's 25-point icon box).
  ok &= writeIcon(in(pvo, "swap.png"), 50, 1, swapIcon);
  ok &= writeIcon(in(pvo, "mode.png"), 50, 1, modeIcon);
  ok &= writeIcon(in(pvo, "eyebrow.png"), 50, 1, eyebrowIcon);
  ok &= writeIcon(in(pvo, "face1.png"), 50, 1, faceIcon);
  ok &= writeIcon(in(pvo, "shake.png"), 50, 1, shakeIcon);
  // Navigation bar buttons, shown at their own size.
  ok &= writeIcon(in(pvo, "settingsd.png"), 24, 1, gearIcon);
  ok &= writeIcon(in(pvo, "backbutton.png"), 24, 1, backIcon);
  ok &= writeIcon(in(pvo, "share.png"), 24, 1, shareIcon);
  ok &= writeDashedRule(in(pvo, "dasp.png"));
  // The Select sheet's buttons (50-point buttons) and the template bar's import cell (80).
  ok &= writeIcon(in(pvo, "add_film.png"), 50, 2, libraryIcon);
  // A single file at scale 2 and without an @2x name, so its 50 points are stored as 100 x 100
  // pixels.
  ok &= writeIcon(in(pvo, "add_photo.png"), 50, 2, cameraBodyIcon);
  ok &= writeIcon(in(pvo, "addface.png"), 80, 2, addFaceIcon);
  // Main bundle pictures, loaded by name with their @2x variants.
  ok &= writeScanLine(in(root, "line.png"), 1);
  // The same drawing at twice the pixels: 730 x 10 instead of 365 x 5, so each of its ten bands
  // fills one whole pixel row.
  ok &= writeScanLine(in(root, "line@2x.png"), 2);
  ok &= writeIcon(in(root, "act_instagram.png"), 30, 1, cameraIcon);
  ok &= writeIcon(in(root, "act_instagram@2x.png"), 30, 2, cameraIcon);
  ok &= writeIcon(in(root, "act_email.png"), 30, 1, mailIcon);
  ok &= writeIcon(in(root, "act_email@2x.png"), 30, 2, mailIcon);
  ok &= writeIcon(in(root, "act_other.png"), 30, 1, moreIcon);
  ok &= writeIcon(in(root, "act_other@2x.png"), 30, 2, moreIcon);
  ok &= writeIcon(in(root, "gif.png"), 30, 1, animationIcon);
  ok &= writeIcon(in(root, "gif@2x.png"), 30, 2, animationIcon);
  ok &= writeShakeSound(in(root, "yao.wav"));
  // The settings screen: row icons (main bundle), the privacy row's icon and the viewer's
  // close button (resource bundle), the shared store link's cover.
  const std::pair<const char*, Drawing> settingsIcons[] = {
      {"like2", likeIcon}, {"gift", giftIcon}, {"share2", share2Icon}, {"email2", email2Icon}};
  for (const auto& [name, drawing] : settingsIcons) {
    ok &= writeIcon(in(root, std::string(name) + ".png"), 28, 1, drawing);
    ok &= writeIcon(in(root, std::string(name) + "@2x.png"), 28, 2, drawing);
  }
  ok &= writeIcon(in(pvo, "privacy.png"), 28, 1, privacyIcon);
  ok &= writeIcon(in(pvo, "cancel.png"), 24, 1, crossIcon);
  ok &= writeCover(in(root, "cover.jpg"));
  // The recommended-apps popup: close button, fallback header pictures, and the pictures of
  // the list it ships with (this application).
  ok &= writeIcon(in(root, "close3.png"), 30, 1, closeDiscIcon);
  ok &= writeIcon(in(root, "close3@2x.png"), 30, 2, closeDiscIcon);
  ok &= writeHeader(in(root, "imagev.jpg"), 284, 200, 1);
  ok &= writeHeader(in(root, "imagev@2x.jpg"), 284, 200, 2);
  ok &= writeHeader(in(root, "imagev_ipad.jpg"), 400, 219, 1);
  ok &= writeHeader(in(root, "imagev_ipad@2x.jpg"), 400, 219, 2);
  const std::string favinfo = stringByAppendingPathComponent(root, "favinfo.bundle");
  std::filesystem::create_directories(favinfo, error);
  ok &= writeAppIcon(in(favinfo, "faceswap.jpg"));
  ok &= writeHeader(in(favinfo, "faceswap_back.jpg"), 568, 400, 1);
  ok &= writeHeader(in(favinfo, "faceswap_backpad.jpg"), 800, 438, 1);
  // The web viewer's back and forward arrows, tinted by its bar.
  const std::string web = stringByAppendingPathComponent(root, "WKWebViewController.bundle");
  std::filesystem::create_directories(web, error);
  ok &= writeIcon(in(web, "icon_nav_back.png"), 25, 1, navBackIcon);
  ok &= writeIcon(in(web, "icon_nav_back@2x.png"), 25, 2, navBackIcon);
  ok &= writeIcon(in(web, "icon_nav_forward.png"), 25, 1, navForwardIcon);
  ok &= writeIcon(in(web, "icon_nav_forward@2x.png"), 25, 2, navForwardIcon);
  return ok ? 0 : 1;
}
