// Keeps the stored faces of a face catalogue: the built-in folder of the resource bundle
// followed by the user folder in the documents directory.
//
//   faces [--catalogue 1|2] [--data-home DIR] [--resources DIR] COMMAND ...
//     list                      every item: index, name, where it lives, its point count
//     add IMAGE [POINTS]        stores a new face; points from a .pt or .pts file, else detected
//     load INDEX [-o OUT.pt]    loads an item (repairing its point file) and prints its points
//     update NAME POINTS        rewrites the point file of a user item
//     remove NAME               deletes a user item
//
// Catalogue 1 is the user's faces (face1.bundle, documents/face1), 2 the templates
// (face2.bundle, documents/face2). The documents folder is DIR/faceswap with --data-home DIR.
// A photo is stored as the application stores a picked one: upright, its longer side at most
// 2048 pixels; points given with it are in pixels of the upright photo and are scaled with it.
// Points given to update are in pixels of the stored photo. Exit status 0 on success, 1 on a
// failure (with a message), 2 for a usage error.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ZazuDIDetect/ZazuDIDetectIOS.h"
#include "faceswap/CarList.h"
#include "faceswap/PointFile.h"
#include "tools/LandmarkFile.h"
#include "tools/PhotoFile.h"
#include "tools/ToolMain.h"

namespace {

constexpr const char* kNoFaceSpread =
    "the points hold no face (they do not spread over a pixel each way)";

int usage() {
  std::fprintf(stderr,
               "usage: faces [--catalogue 1|2] [--data-home DIR] [--resources DIR] COMMAND\n"
               "  list | add IMAGE [POINTS] | load INDEX [-o OUT.pt] | update NAME POINTS |"
               " remove NAME\n");
  return 2;
}

// An item index: decimal digits only, below `count`. Nothing for a sign, blanks, an empty
// text or a value that would not fit (which must not wrap round onto another item).
std::optional<std::int32_t> parseIndex(const std::string& text, std::size_t count) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value >= count) return {};
  return static_cast<std::int32_t>(value);
}

// Detection runs only when a command needs it; it loads the landmark model first.
std::optional<mm> detect(const UIImagePtr& image) {
  initFaceDetector();
  return detectFaceLandmarks(image);
}

int facesMain(int argc, char** argv) {
  std::string catalogue = "1";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--catalogue" || arg == "--data-home" || arg == "--resources") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--catalogue")
        catalogue = value;
      else
        setenv(arg == "--data-home" ? "XDG_DATA_HOME" : "FACESWAP_RESOURCES", value.c_str(), 1);
    } else {
      args.push_back(arg);
    }
  }
  if (args.empty() || (catalogue != "1" && catalogue != "2")) return usage();

  CarList list("face" + catalogue + ".bundle", "face" + catalogue, "jpg", detect);
  list.load();
  const std::string& command = args[0];

  if (command == "list" && args.size() == 1) {
    for (std::size_t i = 0; i < list.ar.size(); ++i) {
      const bool builtIn = static_cast<std::int32_t>(i) < list.ar1count;
      const auto points =
          readPointFile(CarObj::pointPath(list.ar[i], list.dpath(static_cast<std::int32_t>(i))));
      std::printf("%zu %s %s %s\n", i, list.ar[i].c_str(), builtIn ? "built-in" : "user",
                  points ? std::to_string(points->np).c_str() : "no-points");
    }
    return 0;
  }

  if (command == "add" && (args.size() == 2 || args.size() == 3)) {
    const PhotoFile photo = readPhotoFile(args[1]);
    if (!photo.image) {
      std::fprintf(stderr, "%s: not a readable image: %s\n", args[1].c_str(), photo.error.c_str());
      return 1;
    }
    CarObj car;
    car.setImage(CarObj::decodeimg(photo.image));
    std::optional<mm> points;
    if (args.size() == 3) {
      LandmarkFileResult read = readLandmarkFile(args[2]);
      if (!read.points) {
        std::fprintf(stderr, "%s\n", read.error.c_str());
        return 1;
      }
      const std::string misfit = fitPointsToPhoto(*read.points, photo);
      if (!misfit.empty()) {
        std::fprintf(stderr, "%s: %s\n", args[2].c_str(), misfit.c_str());
        return 1;
      }
      // Stored, such points would pass for added and be found again by detection on the
      // first load, the user's points lost.
      const CGSize size = photo.image->size();
      if (!pointsHoldFace(*read.points, size.width, size.height)) {
        std::fprintf(stderr, "%s: %s\n", args[2].c_str(), kNoFaceSpread);
        return 1;
      }
      points = read.points;
    } else {
      points = detect(car.image());
      if (!points) {
        std::fprintf(stderr, "%s: no face found\n", args[1].c_str());
        return 1;
      }
    }
    car.setPos(*points);
    if (!list.addObj(car)) {
      std::fprintf(stderr, "cannot store the face in %s\n",
                   list.dpath(static_cast<std::int32_t>(list.ar.size())).c_str());
      return 1;
    }
    std::printf("%s\n", car.name().c_str());
    return 0;
  }

  if (command == "load" && (args.size() == 2 || (args.size() == 4 && args[2] == "-o"))) {
    const std::optional<std::int32_t> index = parseIndex(args[1], list.ar.size());
    const CarObjPtr car = index ? list.loadObj(*index) : nullptr;
    if (!car) {
      std::fprintf(stderr, "no item %s (the catalogue has %zu)\n", args[1].c_str(), list.ar.size());
      return 1;
    }
    if (!car->image()) {
      std::fprintf(stderr, "%s: the photo cannot be read\n", car->name().c_str());
      return 1;
    }
    const mm points = car->pos();
    std::printf("%s %dx%d %d points\n", car->name().c_str(),
                static_cast<int>(car->image()->size().width),
                static_cast<int>(car->image()->size().height), points.np);
    for (int i = 0; i < points.np; ++i) std::printf("%g %g\n", points.x[i], points.y[i]);
    if (args.size() == 4 && !writePointFile(args[3], points)) {
      std::fprintf(stderr, "cannot write %s\n", args[3].c_str());
      return 1;
    }
    return 0;
  }

  if (command == "update" && args.size() == 3) {
    LandmarkFileResult read = readLandmarkFile(args[2]);
    if (!read.points) {
      std::fprintf(stderr, "%s\n", read.error.c_str());
      return 1;
    }
    // The points are in pixels of the stored photo as it is, so they are checked against it
    // unscaled.
    const auto at = std::find(list.ar.begin() + list.ar1count, list.ar.end(), args[1]);
    if (at != list.ar.end()) {
      const PhotoFile stored = readPhotoFile(
          CarObj::jpegPath(args[1], list.dpath(static_cast<std::int32_t>(at - list.ar.begin()))));
      if (stored.image) {
        const double width = stored.image->size().width / stored.scaleX;
        const double height = stored.image->size().height / stored.scaleY;
        if (!pointsNearImage(*read.points, read.points->np, width, height)) {
          std::fprintf(stderr,
                       "%s: the points lie far outside the stored photo of %.0f x %.0f pixels\n",
                       args[2].c_str(), width, height);
          return 1;
        }
        if (!pointsHoldFace(*read.points, width, height)) {
          std::fprintf(stderr, "%s: %s\n", args[2].c_str(), kNoFaceSpread);
          return 1;
        }
      }
    }
    CarObj car;
    car.setName(args[1]);
    car.setPos(*read.points);
    if (!list.updateObj(car)) {
      std::fprintf(stderr, "%s: not one of the user's faces, or the write failed\n",
                   args[1].c_str());
      return 1;
    }
    return 0;
  }

  if (command == "remove" && args.size() == 2) {
    if (!list.removeObj(args[1])) {
      std::fprintf(stderr, "%s: not one of the user's faces, or it could not be deleted\n",
                   args[1].c_str());
      return 1;
    }
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  return runTool("faces", [&] { return facesMain(argc, argv); });
}
