// The photo editor's step script, checked from outside the application:
//
//   photo_editor_e2e make DIR              writes the script's photos into DIR: sample.png
//                                          (400 x 300, opaque, smooth) and clear.png (half
//                                          transparent)
//   photo_editor_e2e check DIR SNAPSHOTS   checks what the script's Done returned
//
// The check reads the first result the run wrote (photo-editor-result-1.png), the preview's
// picture at that moment and the edits the editor recorded. The edits must be what the script
// asked for (a 1:1 crop of the middle, then a quarter turn left straightened by 22.5 degrees
// and cut to 16:9); the result must equal the preview, and a reference composed here, by
// walking every output pixel back through the edits and sampling the photo bilinearly, within
// 2 per channel.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/UIImage.h"

namespace {

constexpr int kSampleWidth = 400;
constexpr int kSampleHeight = 300;
constexpr double kPi = 3.14159265358979323846;

// Every channel changes by at most about one level a pixel, so a sub-pixel difference between
// two resamplers stays within the tolerance while a wrong turn or mirror does not.
std::array<double, 3> sampleColour(double x, double y) {
  return {40 + x * 170 / kSampleWidth, 30 + y * 190 / kSampleHeight,
          128 + 60 * std::sin(x / 55 + y / 70)};
}

// An opaque picture is written without an alpha channel, as a camera's photo comes.
bool writePng(const std::string& path, const std::vector<std::uint8_t>& rgba, int w, int h,
              bool opaque) {
  UIImagePtr image = opaque ? UIImage::imageWithCGImage(CGImageCreateWithRGBA(
                                  rgba.data(), w, h, 0, kCGImageAlphaNoneSkipLast))
                            : UIImage::imageWithRGBA(rgba.data(), w, h, 0, false);
  return image && writeFileAtomically(path, UIImagePNGRepresentation(image));
}

int make(const std::string& dir) {
  std::vector<std::uint8_t> sample(static_cast<std::size_t>(kSampleWidth) * kSampleHeight * 4);
  for (int y = 0; y < kSampleHeight; ++y) {
    for (int x = 0; x < kSampleWidth; ++x) {
      const auto c = sampleColour(x + 0.5, y + 0.5);
      std::uint8_t* p = &sample[(static_cast<std::size_t>(y) * kSampleWidth + x) * 4];
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::lround(c[k]));
      p[3] = 255;
    }
  }
  // A badge whose left half fades to nothing: the checker must show through it.
  const int cw = 240, ch = 160;
  std::vector<std::uint8_t> clear(static_cast<std::size_t>(cw) * ch * 4);
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      std::uint8_t* p = &clear[(static_cast<std::size_t>(y) * cw + x) * 4];
      p[0] = 236;
      p[1] = 88;
      p[2] = 78;
      p[3] = static_cast<std::uint8_t>(x < cw / 2 ? 0 : 255 * (x - cw / 2) / (cw / 2));
    }
  }
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (!writePng(stringByAppendingPathComponent(dir, "sample.png"), sample, kSampleWidth,
                kSampleHeight, true) ||
      !writePng(stringByAppendingPathComponent(dir, "clear.png"), clear, cw, ch, false)) {
    std::fprintf(stderr, "photo_editor_e2e: cannot write the photos into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

struct Edit {
  std::string kind;
  double bw = 0, bh = 0;
  double x = 0, y = 0, w = 0, h = 0;  // a crop's rectangle; a rotate's output size in w, h
  double angle = 0;
  int rst = 0, hst = 0, vst = 0;
};

std::vector<Edit> readEdits(const std::string& path) {
  std::vector<Edit> edits;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    std::istringstream in(line);
    Edit e;
    in >> e.kind >> e.bw >> e.bh;
    if (e.kind == "crop") {
      in >> e.x >> e.y >> e.w >> e.h;
    } else {
      in >> e.angle >> e.rst >> e.hst >> e.vst >> e.w >> e.h;
    }
    if (in) edits.push_back(e);
  }
  return edits;
}

// A point of an edit's output, y up from its bottom-left corner, back to its input's space.
void undoEdit(const Edit& e, double& x, double& y) {
  if (e.kind == "crop") {
    x += e.x;
    y += e.bh - (e.y + e.h);
    return;
  }
  x -= e.w / 2;
  y -= e.h / 2;
  // Undo the straightening (a turn by -angle), the mirrors, then the quarter turns.
  const double ca = std::cos(e.angle), sa = std::sin(e.angle);
  double u = ca * x - sa * y, v = sa * x + ca * y;
  if (e.hst) u = -u;
  if (e.vst) v = -v;
  const double q = -e.rst * kPi / 2;
  const double cq = std::cos(q), sq = std::sin(q);
  x = cq * u - sq * v + e.bw / 2;
  y = sq * u + cq * v + e.bh / 2;
}

std::array<double, 4> pixel(const UIImagePtr& image, int x, int y) {
  const std::uint8_t* p = image->CGImage()->row(static_cast<std::size_t>(y)) + x * 4;
  return {double(p[0]), double(p[1]), double(p[2]), double(p[3])};
}

bool near(double value, double want, double tolerance) {
  return std::fabs(value - want) <= tolerance;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "photo_editor_e2e: %s\n", why.c_str());
  return 1;
}

// The edits as the script makes them, within what the screen's rounding allows.
bool editsAsScripted(const std::vector<Edit>& edits, std::string& why) {
  if (edits.size() != 2 || edits[0].kind != "crop" || edits[1].kind != "rotate") {
    why = "the edits are not a crop then a rotate";
    return false;
  }
  const Edit& crop = edits[0];
  const Edit& turn = edits[1];
  char text[256];
  std::snprintf(text, sizeof text, "crop %g,%g %gx%g; rotate %d, %g degrees, %gx%g", crop.x, crop.y,
                crop.w, crop.h, turn.rst, turn.angle * 180 / kPi, turn.w, turn.h);
  why = text;
  return crop.bw == kSampleWidth && crop.bh == kSampleHeight && near(crop.x, 50, 1) &&
         near(crop.y, 0, 1) && near(crop.w, 300, 1) && near(crop.h, 300, 1) && turn.rst == 1 &&
         turn.hst == 0 && turn.vst == 0 && near(turn.angle * 180 / kPi, -22.5, 0.3) &&
         near(turn.w / turn.h, 16.0 / 9.0, 0.02) && turn.w < 300;
}

int check(const std::string& dir, const std::string& snapshots) {
  const std::string stem = stringByAppendingPathComponent(snapshots, "photo-editor-");
  UIImagePtr source =
      UIImage::imageWithContentsOfFile(stringByAppendingPathComponent(dir, "sample.png"));
  UIImagePtr result = UIImage::imageWithContentsOfFile(stem + "result-1.png");
  UIImagePtr preview = UIImage::imageWithContentsOfFile(stem + "preview-1.png");
  if (!source || !result || !preview) return fail("a picture of the run is missing");
  const std::vector<Edit> edits = readEdits(stem + "commands-1.txt");
  std::string why;
  if (!editsAsScripted(edits, why)) return fail("unexpected edits: " + why);
  std::printf("edits: %s\n", why.c_str());

  const int w = static_cast<int>(result->size().width), h = static_cast<int>(result->size().height);
  if (preview->size().width != w || preview->size().height != h) {
    return fail("the preview is not the size of the result");
  }
  double worstPreview = 0, worstReference = 0;
  long compared = 0;
  for (int oy = 0; oy < h; ++oy) {
    for (int ox = 0; ox < w; ++ox) {
      const auto got = pixel(result, ox, oy);
      const auto shown = pixel(preview, ox, oy);
      for (int k = 0; k < 4; ++k)
        worstPreview = std::fmax(worstPreview, std::fabs(got[k] - shown[k]));
      // The pixel's centre, y up from the output's bottom edge, back through every edit.
      double x = ox + 0.5, y = h - (oy + 0.5);
      for (auto it = edits.rbegin(); it != edits.rend(); ++it) undoEdit(*it, x, y);
      const double sx = x, sy = kSampleHeight - y;
      // Away from the photo's edges, where the two resamplers' borders differ.
      if (sx < 2 || sy < 2 || sx > kSampleWidth - 2 || sy > kSampleHeight - 2) continue;
      const double fx = sx - 0.5, fy = sy - 0.5;
      const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
      const double ax = fx - x0, ay = fy - y0;
      for (int k = 0; k < 3; ++k) {
        const double want =
            (1 - ay) * ((1 - ax) * pixel(source, x0, y0)[k] + ax * pixel(source, x0 + 1, y0)[k]) +
            ay * ((1 - ax) * pixel(source, x0, y0 + 1)[k] + ax * pixel(source, x0 + 1, y0 + 1)[k]);
        worstReference = std::fmax(worstReference, std::fabs(got[k] - want));
      }
      worstReference = std::fmax(worstReference, std::fabs(got[3] - 255));
      ++compared;
    }
  }
  std::printf(
      "result %dx%d: preview differs by at most %g, the reference by at most %g over %ld "
      "pixels\n",
      w, h, worstPreview, worstReference, compared);
  if (worstPreview > 2) return fail("the result is not what the preview shows");
  if (compared < static_cast<long>(w) * h / 2) return fail("too few pixels come from the photo");
  if (worstReference > 2) return fail("the result differs from the reference");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 3) return make(argv[2]);
  if (mode == "check" && argc == 4) return check(argv[2], argv[3]);
  std::fprintf(stderr, "usage: photo_editor_e2e make DIR | check DIR SNAPSHOTS\n");
  return 2;
}
