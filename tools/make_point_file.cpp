// Build-time tool for the built-in face catalogues: writes the 2052-byte point file of one
// portrait from the checked .pts file beside it (1-based pixels there, 0-based here).
//
//   make_point_file PORTRAIT.jpg OUT.pt

#include <cstdio>
#include <filesystem>

#include "faceswap/PointFile.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORTRAIT.jpg OUT.pt\n", argv[0]);
    return 2;
  }
  std::filesystem::path portrait = argv[1];
  const auto pts = std::filesystem::path(portrait).replace_extension(".pts");
  const auto points = readPtsFile(pts);
  if (!points) {
    std::fprintf(stderr, "%s: missing or malformed\n", pts.c_str());
    return 1;
  }
  if (!writePointFile(argv[2], *points)) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
