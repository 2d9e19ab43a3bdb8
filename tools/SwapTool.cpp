// swap BASE_IMAGE [BASE_POINTS] FACE_IMAGE [FACE_POINTS] -o OUT.jpg [--reverse] [--brow]
//      [--fix] [--warp-only]
//
// Runs the swap engine on two photos: by default the face of FACE_IMAGE goes onto
// BASE_IMAGE; --reverse puts the base's face onto FACE_IMAGE instead. Every photo is taken as
// the application takes one: straightened and limited to 2048 pixels. Points come from
// 2052-byte point files (".pt") or ".pts" files (1-based), in pixels of the upright photo, and
// are scaled with it; a photo given without them has its landmarks detected with the bundled
// model. Prints the time of every stage.
//
// Exit status: 0 when the swapped face (or, with --warp-only, the warped base) was written;
// 1 when no face was swapped (an input could not be used, or the face could not be blended)
// and nothing was written; 2 for a usage error.

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ZazuDIDetect/ZazuDIDetectIOS.h"
#include "faceswap/Swapvex.h"
#include "platform/foundation/FileSystem.h"
#include "platform/graphics/UIImage.h"
#include "tools/LandmarkFile.h"
#include "tools/PhotoFile.h"
#include "tools/ToolMain.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int usage(const char* why) {
  if (why) std::fprintf(stderr, "swap: %s\n", why);
  std::fprintf(stderr,
               "usage: swap BASE_IMAGE [BASE_POINTS] FACE_IMAGE [FACE_POINTS] -o OUT.jpg "
               "[--reverse] [--brow] [--fix] [--warp-only]\n"
               "  points: a 2052-byte .pt point file or a .pts file (1-based pixels); without\n"
               "          them the face's landmarks are detected\n"
               "  --reverse  put the base photo's face onto the face photo instead\n"
               "  --brow     include the eyebrows in the swapped region\n"
               "  --fix      add the measured colour offset to the result\n"
               "  --warp-only  write the reshaped base without the face, to compare with\n"
               "exit status: 0 written, 1 no face swapped (nothing written), 2 usage\n");
  return 2;
}

bool endsWith(std::string s, const std::string& tail) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool isPointFile(const std::string& path) {
  return endsWith(path, ".pt") || endsWith(path, ".pts");
}

struct Side {
  std::string image;
  std::string points;  // empty: detect
};

int swapMain(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string output;
  bool reverse = false, brow = false, fix = false, warpOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-o") {
      if (i + 1 >= argc) return usage("-o needs a file name");
      output = argv[++i];
    } else if (arg == "--reverse") {
      reverse = true;
    } else if (arg == "--brow") {
      brow = true;
    } else if (arg == "--fix") {
      fix = true;
    } else if (arg == "--warp-only") {
      warpOnly = true;
    } else if (arg == "-h" || arg == "--help") {
      return usage(nullptr);
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(("unknown option " + arg).c_str());
    } else {
      positional.push_back(arg);
    }
  }
  std::vector<Side> sides;
  for (const std::string& arg : positional) {
    if (isPointFile(arg)) {
      if (sides.empty() || !sides.back().points.empty())
        return usage(("points " + arg + " do not follow an image").c_str());
      sides.back().points = arg;
    } else {
      sides.push_back({arg, ""});
    }
  }
  if (sides.size() != 2) return usage("give two images, each optionally followed by its points");
  if (output.empty()) return usage("-o OUT.jpg is required");

  const auto start = Clock::now();
  auto stage = Clock::now();
  PhotoFile photos[2];
  UIImagePtr images[2];
  {
    // Side by side, as the application loads the two faces of a swap; one after the other
    // when no thread can be had.
    std::thread second;
    try {
      second = std::thread([&] { photos[1] = readPhotoFile(sides[1].image); });
    } catch (const std::system_error&) {
    }
    photos[0] = readPhotoFile(sides[0].image);
    if (second.joinable())
      second.join();
    else
      photos[1] = readPhotoFile(sides[1].image);
  }
  for (int i = 0; i < 2; ++i) {
    images[i] = photos[i].image;
    if (!images[i]) {
      std::fprintf(stderr, "swap: cannot read %s: %s\n", sides[i].image.c_str(),
                   photos[i].error.c_str());
      return 1;
    }
  }
  std::printf("decode images      %8.1f ms\n", msSince(stage));

  const bool detecting = sides[0].points.empty() || sides[1].points.empty();
  if (detecting) {
    stage = Clock::now();
    setupFaceModel();
    std::printf("load model         %8.1f ms\n", msSince(stage));
  }
  Swapvex swap(detecting ? LandmarkDetection(detectFaceLandmarks) : LandmarkDetection());
  if (warpOnly) {
    TransferOptions options;
    options.blendFace = false;
    swap.setTransferOptions(options);
  }
  for (int i = 0; i < 2; ++i) {
    stage = Clock::now();
    if (sides[i].points.empty()) {
      const bool found = i == 0 ? swap.addFace1(images[i]) : swap.addFace2(images[i]);
      if (!found) {
        std::fprintf(stderr, "swap: no face was detected in %s\n", sides[i].image.c_str());
        return 1;
      }
      std::printf("detect landmarks   %8.1f ms\n", msSince(stage));
    } else {
      LandmarkFileResult points = readLandmarkFile(sides[i].points);
      if (!points.points) {
        std::fprintf(stderr, "swap: %s\n", points.error.c_str());
        return 1;
      }
      const std::string misfit = fitPointsToPhoto(*points.points, photos[i]);
      if (!misfit.empty()) {
        std::fprintf(stderr, "swap: %s do not belong to %s: %s\n", sides[i].points.c_str(),
                     sides[i].image.c_str(), misfit.c_str());
        return 1;
      }
      if (i == 0)
        swap.setFace1(images[i], &*points.points);
      else
        swap.setFace2(images[i], &*points.points);
      std::printf("read points        %8.1f ms\n", msSince(stage));
    }
  }

  stage = Clock::now();
  const UIImagePtr swapped = reverse ? swap.doTrans2(false, brow) : swap.doTrans1(false, brow);
  const double swapMs = msSince(stage);
  const TransferReport& report = swap.lastReport();
  const TransferTimings& t = report.timings;
  std::printf("  warp             %8.1f ms\n", t.warpMs);
  std::printf("  draw face        %8.1f ms\n", t.drawMs);
  std::printf("  mask and colour  %8.1f ms\n", t.maskMs);
  std::printf("  blend            %8.1f ms\n", t.blendMs);
  std::printf("  paste            %8.1f ms\n", t.pasteMs);
  std::printf("swap               %8.1f ms\n", swapMs);
  if (!swapped) {
    std::fprintf(stderr, "swap: no face was swapped: %s\n", report.message.c_str());
    return 1;
  }
  // The warped base alone is what was asked for with --warp-only; otherwise it is a failure
  // that must not pass for a swap.
  if (report.status != TransferStatus::Blended && !warpOnly) {
    std::fprintf(stderr, "swap: no face was swapped: %s; nothing written\n",
                 report.message.c_str());
    return 1;
  }

  UIImagePtr result = swapped;
  if (fix) {
    stage = Clock::now();
    result = reverse ? swap.doTrans2(true, brow) : swap.doTrans1(true, brow);
    std::printf("colour fix         %8.1f ms\n", msSince(stage));
    if (!result) {
      std::fprintf(stderr, "swap: the colour fix failed\n");
      return 1;
    }
  }

  stage = Clock::now();
  const bool png = endsWith(output, ".png");
  const std::vector<std::uint8_t> bytes =
      png ? UIImagePNGRepresentation(result) : UIImageJPEGRepresentation(result, 0.9);
  if (bytes.empty()) {
    std::fprintf(stderr, "swap: cannot encode the result\n");
    return 1;
  }
  if (!writeFileAtomically(output, bytes)) {
    std::fprintf(stderr, "swap: cannot write %s\n", output.c_str());
    return 1;
  }
  std::printf("encode and write   %8.1f ms\n", msSince(stage));
  std::printf("total              %8.1f ms\n", msSince(start));
  std::printf("wrote %s\n", output.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runTool("swap", [&] { return swapMain(argc, argv); });
}
