/*
 * Draws small animated scenes from rectangles, ellipses and polygons, and delivers them as a still
 * image or as a movie with an optional sine tone. sceneImage and writeSceneMovie both end in
 * drawScene, which picks the painter; a painter keeps no state and works from the time and picture
 * size alone. Coordinates are y-up and later shapes cover earlier ones, so the order of calls in a
 * painter matters. For a movie, drawFrame fills one reused pixel buffer, turned for portrait, and
 * the writer gets the sound of a frame's time span before the frame itself.
 */
#include "tools/SampleScenes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/graphics/CGContext.h"
#include "platform/media/MovieWriter.h"

namespace sample_scenes {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSampleRate = 44100;

struct Colour {
  double r, g, b;
};

void fill(const CGContextRef& c, Colour colour, CGRect rect) {
  CGContextSetRGBFillColor(c, colour.r, colour.g, colour.b, 1);
  CGContextFillRect(c, rect);
}

void disc(const CGContextRef& c, Colour colour, double x, double y, double radius) {
  CGContextSetRGBFillColor(c, colour.r, colour.g, colour.b, 1);
  CGContextFillEllipseInRect(c, CGRectMake(x - radius, y - radius, 2 * radius, 2 * radius));
}

// Bands from the top (y-up: high y) down, so the sky reads as a gradient without a gradient.
void bands(const CGContextRef& c, double w, double h, Colour top, Colour bottom, int count) {
  for (int i = 0; i < count; ++i) {
    // `f` goes from 0 at the top band to 1 at the bottom one, so `count` must be at least 2.
    const double f = static_cast<double>(i) / (count - 1);
    const Colour mix{top.r + (bottom.r - top.r) * f, top.g + (bottom.g - top.g) * f,
                     top.b + (bottom.b - top.b) * f};
    // The extra pixel of height overlaps the band above and hides the seam. With h = 360 and 24
    // bands, band 1 covers y 330 to 346 while band 0 starts at 345.
    fill(c, mix, CGRectMake(0, h - (i + 1) * h / count, w, h / count + 1));
  }
}

// One full sine wave across the width, closed along the bottom edge and filled. The outline swings
// 0.08 of h around `height`, so 0.32 gives 0.24 to 0.40 of h; a changing `phase` makes the hill
// slide sideways.
void hill(const CGContextRef& c, Colour colour, double w, double h, double phase, double height) {
  CGContextSetRGBFillColor(c, colour.r, colour.g, colour.b, 1);
  CGContextBeginPath(c);
  CGContextMoveToPoint(c, 0, 0);
  for (int i = 0; i <= 32; ++i) {
    const double x = w * i / 32;
    CGContextAddLineToPoint(c, x, h * (height + 0.08 * std::sin(x / w * 2 * kPi + phase)));
  }
  CGContextAddLineToPoint(c, w, 0);
  CGContextClosePath(c);
  CGContextFillPath(c);
}

void drawSky(const CGContextRef& c, double t, double w, double h) {
  bands(c, w, h, {0.25, 0.5, 0.9}, {0.75, 0.88, 1.0}, 24);
  disc(c, {1.0, 0.85, 0.3}, w * (0.15 + 0.12 * t), h * (0.8 - 0.05 * t), h * 0.09);
  hill(c, {0.35, 0.65, 0.35}, w, h, 0.4 * t, 0.32);
  hill(c, {0.2, 0.5, 0.25}, w, h, 2 + 0.9 * t, 0.18);
}

void drawBall(const CGContextRef& c, double t, double w, double h) {
  fill(c, {0.35, 0.25, 0.55}, CGRectMake(0, 0, w, h));
  fill(c, {0.25, 0.18, 0.42}, CGRectMake(0, 0, w, h * 0.2));
  const double radius = h * 0.14;
  const double x = radius + (w - 2 * radius) * (0.5 + 0.5 * std::sin(t * 1.3));
  // The absolute sine makes the ball turn sharply at the floor and slow down at the top. The
  // centre moves between 0.2 h + radius and 0.8 h: with h = 360, between 122.4 and 288.
  const double y = h * 0.2 + radius + (h * 0.6 - radius) * std::fabs(std::sin(t * 3.1));
  disc(c, {0.15, 0.1, 0.25}, x, h * 0.2 + radius * 0.3, radius * 0.9);
  disc(c, {1.0, 0.55, 0.15}, x, y, radius);
  disc(c, {1.0, 0.8, 0.55}, x - radius * 0.35, y + radius * 0.35, radius * 0.25);
}

void drawStripes(const CGContextRef& c, double t, double w, double h) {
  fill(c, {0.95, 0.92, 0.8}, CGRectMake(0, 0, w, h));
  CGContextSetRGBFillColor(c, 0.2, 0.6, 0.6, 1);
  // The pattern repeats after two steps, so the shift can wrap there without a jump. With h = 360
  // a step is 90, and at t = 3 the shift is 270 mod 180 = 90.
  const double step = h * 0.25, shift = std::fmod(t * step, 2 * step);
  // A band leans right by h from bottom to top, so starting a further period left of -h keeps the
  // top-left corner covered whatever the shift.
  for (double x0 = -h - 2 * step + shift; x0 < w + h; x0 += 2 * step) {
    const CGPoint band[] = {{x0, 0}, {x0 + step, 0}, {x0 + step + h, h}, {x0 + h, h}};
    CGContextBeginPath(c);
    CGContextAddLines(c, band, 4);
    CGContextClosePath(c);
    CGContextFillPath(c);
  }
}

void drawBoat(const CGContextRef& c, double t, double w, double h) {
  bands(c, w, h, {0.55, 0.75, 0.95}, {0.85, 0.92, 1.0}, 12);
  fill(c, {0.1, 0.35, 0.6}, CGRectMake(0, 0, w, h * 0.45));
  const double x = w * (0.2 + 0.15 * t), y = h * (0.45 + 0.015 * std::sin(t * 4));
  // Sized from the shorter side, so the boat is equally large in 640 x 360 and 360 x 640: s = 72
  // in both.
  const double s = std::min(w, h) * 0.2;
  const CGPoint hull[] = {
      {x - s, y}, {x + s, y}, {x + s * 0.7, y - s * 0.35}, {x - s * 0.7, y - s * 0.35}};
  CGContextSetRGBFillColor(c, 0.55, 0.3, 0.15, 1);
  CGContextBeginPath(c);
  CGContextAddLines(c, hull, 4);
  CGContextClosePath(c);
  CGContextFillPath(c);
  const CGPoint sail[] = {{x, y + s * 0.1}, {x, y + s * 1.4}, {x + s * 0.8, y + s * 0.1}};
  CGContextSetRGBFillColor(c, 0.98, 0.98, 0.95, 1);
  CGContextBeginPath(c);
  CGContextAddLines(c, sail, 3);
  CGContextClosePath(c);
  CGContextFillPath(c);
  // Up is the sun's side: a portrait movie shows it at the top only when turned right.
  disc(c, {1.0, 0.9, 0.4}, w * 0.85, h * 0.88, std::min(w, h) * 0.06);
}

void drawClock(const CGContextRef& c, double t, double w, double h) {
  fill(c, {0.9, 0.5, 0.45}, CGRectMake(0, 0, w, h));
  const double r = std::min(w, h) * 0.4;
  disc(c, {0.98, 0.96, 0.9}, w / 2, h / 2, r);
  // An angle of pi / 2 points straight up and a falling angle turns clockwise, one turn in 3
  // seconds: at t = 0.75 the angle is 0 and the hand points right.
  const double angle = kPi / 2 - t * 2 * kPi / 3;
  CGContextSetRGBStrokeColor(c, 0.2, 0.2, 0.25, 1);
  CGContextSetLineWidth(c, r * 0.1);
  CGContextSetLineCap(c, kCGLineCapRound);
  const CGPoint hand[] = {{w / 2, h / 2},
                          {w / 2 + r * 0.8 * std::cos(angle), h / 2 + r * 0.8 * std::sin(angle)}};
  CGContextStrokeLineSegments(c, hand, 2);
  disc(c, {0.2, 0.2, 0.25}, w / 2, h / 2, r * 0.08);
}

void drawStar(const CGContextRef& c, double t, double w, double h) {
  fill(c, {0.15, 0.2, 0.35}, CGRectMake(0, 0, w, h));
  const double r = std::min(w, h) * 0.42, turn = t * kPi / 2;
  CGPoint points[10];
  for (int i = 0; i < 10; ++i) {
    // Even corners lie on the outer radius and odd ones at 0.45 of it, 36 degrees apart, beginning
    // at the top. The star turns 90 degrees a second and looks the same again after 72 degrees, or
    // 0.8 s.
    const double a = turn + kPi / 2 + i * kPi / 5, radius = i % 2 ? r * 0.45 : r;
    points[i] = CGPointMake(w / 2 + radius * std::cos(a), h / 2 + radius * std::sin(a));
  }
  CGContextSetRGBFillColor(c, 1.0, 0.8, 0.2, 1);
  CGContextBeginPath(c);
  CGContextAddLines(c, points, 10);
  CGContextClosePath(c);
  CGContextFillPath(c);
}

void drawScene(const CGContextRef& c, Scene scene, double t, double w, double h) {
  switch (scene) {
    case Scene::Sky:
      return drawSky(c, t, w, h);
    case Scene::Ball:
      return drawBall(c, t, w, h);
    case Scene::Stripes:
      return drawStripes(c, t, w, h);
    case Scene::Boat:
      return drawBoat(c, t, w, h);
    case Scene::Clock:
      return drawClock(c, t, w, h);
    case Scene::Star:
      return drawStar(c, t, w, h);
  }
}

// Alpha first in a little-endian 32-bit word puts the bytes in memory as B, G, R, A. The context
// draws straight into the caller's `pixels`, which must outlive it.
CGContextRef bgraContext(void* pixels, int width, int height, std::size_t bytesPerRow) {
  return CGBitmapContextCreate(
      pixels, static_cast<std::size_t>(width), static_cast<std::size_t>(height), 8, bytesPerRow,
      CGColorSpaceCreateDeviceRGB(), kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
}

// The upright frame drawn into `frame` (BGRA, natural size): for a portrait movie the upright
// picture turned a quarter counter-clockwise, which the display matrix turns back.
void drawFrame(const MovieSpec& spec, double t, CVPixelBuffer& frame,
               std::vector<std::uint8_t>& upright) {
  if (!spec.portrait) {
    CGContextRef c = bgraContext(frame.baseAddressOfPlane(0), spec.width, spec.height,
                                 frame.bytesPerRowOfPlane(0));
    drawScene(c, spec.scene, t, spec.width, spec.height);
    return;
  }
  const auto uprightRow = static_cast<std::size_t>(spec.width) * 4;
  upright.assign(uprightRow * static_cast<std::size_t>(spec.height), 0);
  CGContextRef c = bgraContext(upright.data(), spec.width, spec.height, uprightRow);
  drawScene(c, spec.scene, t, spec.width, spec.height);
  // Stored pixel (x, y) is shown at (W - 1 - y, x) by the quarter-turn display matrix.
  for (int y = 0; y < frame.height(); ++y) {
    std::uint8_t* out = frame.baseAddressOfPlane(0) + y * frame.bytesPerRowOfPlane(0);
    for (int x = 0; x < frame.width(); ++x) {
      // For an upright 360 x 640 picture, stored pixel (0, 0) comes from row 0, column 359, and
      // (639, 0) from row 639, column 359. This stays in bounds because writeSceneMovie creates
      // the frame with width and height swapped.
      const std::uint8_t* in = upright.data() + static_cast<std::size_t>(x) * uprightRow +
                               static_cast<std::size_t>(spec.width - 1 - y) * 4;
      std::memcpy(out + 4 * x, in, 4);
    }
  }
}

}  // namespace

UIImagePtr sceneImage(Scene scene, double seconds, int width, int height) {
  CGContextRef c = CGBitmapContextCreate(
      nullptr, static_cast<std::size_t>(width), static_cast<std::size_t>(height), 8, 0,
      CGColorSpaceCreateDeviceRGB(), kCGImageAlphaPremultipliedLast);
  if (!c) return nullptr;
  drawScene(c, scene, seconds, width, height);
  return UIImage::imageWithCGImage(CGBitmapContextCreateImage(c));
}

bool writeSceneMovie(const std::string& path, const MovieSpec& spec, std::string& why) {
  MovieWriterSettings settings;
  settings.width = spec.portrait ? spec.height : spec.width;
  settings.height = spec.portrait ? spec.width : spec.height;
  settings.frameDuration = CMTimeMake(1, spec.fps);
  // Maps stored (x, y) to (H - y, x), H being the stored height; the shift by H brings the turned
  // picture back to positive coordinates. It must agree with the pixel copy in drawFrame.
  if (spec.portrait)
    settings.preferredTransform = CGAffineTransformMake(0, 1, -1, 0, settings.height, 0);
  settings.hasAudio = spec.toneHz > 0;
  settings.channels = 1;
  settings.sampleRate = kSampleRate;
  auto writer = MovieWriter::create(path, settings, why);
  if (!writer) return false;
  auto frame =
      CVPixelBuffer::create(settings.width, settings.height, kCVPixelFormatType_32BGRA, &why);
  if (!frame) return false;
  const auto frames = static_cast<int>(std::lround(spec.seconds * spec.fps));
  std::vector<std::uint8_t> upright;
  std::int64_t written = 0;
  for (int n = 0; n < frames; ++n) {
    if (settings.hasAudio) {
      // The end is computed from the start of the movie, so rounding does not add up: at 24 fps
      // the first frame gets 1837 samples and the second 1838, 3675 in total.
      const std::int64_t until = static_cast<std::int64_t>(n + 1) * kSampleRate / spec.fps;
      std::vector<std::int16_t> samples(static_cast<std::size_t>(until - written));
      for (std::size_t i = 0; i < samples.size(); ++i) {
        // The phase comes from the sample's position in the whole movie, so the tone runs on
        // unbroken from one block to the next.
        const double s = static_cast<double>(written + static_cast<std::int64_t>(i)) / kSampleRate;
        samples[i] = static_cast<std::int16_t>(12000 * std::sin(2 * kPi * spec.toneHz * s));
      }
      if (!writer->appendAudioSamples(samples.data(), samples.size(),
                                      CMTimeMake(written, kSampleRate))) {
        break;
      }
      written = until;
    }
    drawFrame(spec, static_cast<double>(n) / spec.fps, *frame, upright);
    if (!writer->appendVideoFrame(frame, CMTimeMake(n, spec.fps))) break;
  }
  // Ends the movie one frame duration after the last frame's start: 90 frames at 30 fps end at 3
  // s, though the last one starts at 89/30 s.
  writer->endSessionAtSourceTime(CMTimeMake(frames, spec.fps));
  return writer->finish(why);
}

}  // namespace sample_scenes
