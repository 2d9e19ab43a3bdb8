// swap BASE_IMAGE [BASE_POINTS] FACE_IMAGE [FACE_POINTS] -o OUT.jpg [--reverse] [--brow]
//      [--fix] [--warp-only]
//
// Runs the swap engine on two photos: by default the face of FACE_IMAGE goes onto
// BASE_IMAGE; --reverse puts the base's face onto FACE_IMAGE instead. Points come from
// 2052-byte point files (".pt") or ".pts" files (1-based); a photo given without them has its
// landmarks detected with the bundled model, after being straightened and limited to 2048
// pixels as the application does. Prints the time of every stage.

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ZazuDIDetect/ZazuDIDetectIOS.h"
#include "faceswap/Swapvex.h"
#include "platform/graphics/UIImage.h"
#include "tools/LandmarkFile.h"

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
               "  --warp-only  write the reshaped base without the face, to compare with\n");
  return 2;
}

bool endsWith(std::string s, const std::string& tail) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool isPointFile(const std::string& path) { return endsWith(path, ".pt") || endsWith(path, ".pts"); }

struct Side {
  std::string image;
  std::string points;  // empty: detect
};

// Written next to the destination and renamed over it, so a failed run never leaves half a
// file under the requested name.
bool writeAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == bytes.size() && fsync(fd) == 0;
  close(fd);
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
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
  UIImagePtr images[2];
  for (int i = 0; i < 2; ++i) {
    images[i] = UIImage::imageWithContentsOfFile(sides[i].image);
    if (!images[i]) {
      std::fprintf(stderr, "swap: cannot read %s: %s\n", sides[i].image.c_str(),
                   UIImageLastError().c_str());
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
      const LandmarkFileResult points = readLandmarkFile(sides[i].points);
      if (!points.points) {
        std::fprintf(stderr, "swap: %s\n", points.error.c_str());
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
    std::fprintf(stderr, "swap: no result: %s\n", report.message.c_str());
    return 1;
  }
  if (report.status == TransferStatus::WarpedBaseOnly && !warpOnly)
    std::fprintf(stderr, "swap: the face could not be blended (%s); writing the warped base\n",
                 report.message.c_str());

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
  if (!writeAtomically(output, bytes)) {
    std::fprintf(stderr, "swap: cannot write %s\n", output.c_str());
    return 1;
  }
  std::printf("encode and write   %8.1f ms\n", msSince(stage));
  std::printf("total              %8.1f ms\n", msSince(start));
  std::printf("wrote %s\n", output.c_str());
  return 0;
}
