// Build-time tool for the built-in face catalogues: writes the 2052-byte point file of one
// portrait from the checked .pts file beside it (1-based pixels there, 0-based here). A
// portrait without one gets the points the project's own detector places, with the model of
// the resource bundle ($FACESWAP_RESOURCES).
//
//   make_point_file PORTRAIT.jpg OUT.pt

#include <cstdio>
#include <filesystem>

#include "ZazuDIDetect/ZazuDIDetectIOS.h"
#include "faceswap/ImageOperations.h"
#include "faceswap/PointFile.h"
#include "tools/ToolMain.h"

namespace {

int toolMain(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORTRAIT.jpg OUT.pt\n", argv[0]);
    return 2;
  }
  const std::filesystem::path portrait = argv[1];
  const auto pts = std::filesystem::path(portrait).replace_extension(".pts");
  std::optional<mm> points;
  if (std::filesystem::exists(pts)) {
    points = readPtsFile(pts);
    if (!points) {
      std::fprintf(stderr, "%s: malformed\n", pts.c_str());
      return 1;
    }
  } else {
    std::printf("%s: no checked points, detecting them\n", portrait.c_str());
    // Detected on the photo as the catalogue will show it: upright, scale 1.
    const UIImagePtr image = fixOrientation(UIImage::imageWithContentsOfFile(portrait.string()));
    if (!image) {
      std::fprintf(stderr, "%s: not a readable image\n", portrait.c_str());
      return 1;
    }
    initFaceDetector();
    points = detectFaceLandmarks(image);
    if (!points) {
      std::fprintf(stderr, "%s: no face found\n", portrait.c_str());
      return 1;
    }
  }
  if (!writePointFile(argv[2], *points)) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runTool("make_point_file", [&] { return toolMain(argc, argv); });
}
