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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ZazuDIDetect/ZazuDIDetectIOS.h"
#include "faceswap/CarList.h"
#include "faceswap/ImageOperations.h"
#include "faceswap/PointFile.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: faces [--catalogue 1|2] [--data-home DIR] [--resources DIR] COMMAND\n"
               "  list | add IMAGE [POINTS] | load INDEX [-o OUT.pt] | update NAME POINTS |"
               " remove NAME\n");
  return 2;
}

std::optional<mm> readPoints(const std::string& file) {
  if (std::filesystem::path(file).extension() == ".pts") return readPtsFile(file);
  return readPointFile(file);
}

// Detection runs only when a command needs it; it loads the landmark model first.
std::optional<mm> detect(const UIImagePtr& image) {
  initFaceDetector();
  return detectFaceLandmarks(image);
}

}  // namespace

int main(int argc, char** argv) {
  std::string catalogue = "1";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--catalogue" || arg == "--data-home" || arg == "--resources") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--catalogue") catalogue = value;
      else setenv(arg == "--data-home" ? "XDG_DATA_HOME" : "FACESWAP_RESOURCES",
                  value.c_str(), 1);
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
      const auto points = readPointFile(CarObj::pointPath(list.ar[i], list.dpath(static_cast<std::int32_t>(i))));
      std::printf("%zu %s %s %s\n", i, list.ar[i].c_str(), builtIn ? "built-in" : "user",
                  points ? std::to_string(points->np).c_str() : "no-points");
    }
    return 0;
  }

  if (command == "add" && (args.size() == 2 || args.size() == 3)) {
    const UIImagePtr image = UIImage::imageWithContentsOfFile(args[1]);
    if (!image) {
      std::fprintf(stderr, "%s: not a readable image\n", args[1].c_str());
      return 1;
    }
    CarObj car;
    // As a picked photo: upright, its longer side at most 2048 pixels.
    car.setImage(CarObj::decodeimg(limitSize(fixOrientation(image), 2048)));
    const std::optional<mm> points = args.size() == 3 ? readPoints(args[2]) : detect(car.image());
    if (!points) {
      std::fprintf(stderr, args.size() == 3 ? "%s: not a readable point file\n" : "%s: no face found\n",
                   (args.size() == 3 ? args[2] : args[1]).c_str());
      return 1;
    }
    car.setPos(*points);
    if (!list.addObj(car)) {
      std::fprintf(stderr, "cannot store the face in %s\n", list.dpath(static_cast<std::int32_t>(list.ar.size())).c_str());
      return 1;
    }
    std::printf("%s\n", car.name().c_str());
    return 0;
  }

  if (command == "load" && (args.size() == 2 || (args.size() == 4 && args[2] == "-o"))) {
    char* end = nullptr;
    const long index = std::strtol(args[1].c_str(), &end, 10);
    const CarObjPtr car = (*end == '\0') ? list.loadObj(static_cast<std::int32_t>(index)) : nullptr;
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
    const auto points = readPoints(args[2]);
    if (!points) {
      std::fprintf(stderr, "%s: not a readable point file\n", args[2].c_str());
      return 1;
    }
    CarObj car;
    car.setName(args[1]);
    car.setPos(*points);
    if (!list.updateObj(car)) {
      std::fprintf(stderr, "%s: not one of the user's faces, or the write failed\n", args[1].c_str());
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
