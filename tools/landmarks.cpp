// landmarks: fits the 68 landmark points to photos, or measures the fit on labelled faces.
//
//   landmarks [--model MAIN_MODEL_FILE] [--cascade CASCADE_XML] IMAGE...
//   landmarks --eval [--sample N] [--per-face] [--model ...] [--cascade ...] DIR...
//
// --per-face adds a line per face ("NAME nme" or "NAME none") before each directory's summary.
// Each summary is followed by the error of each part of the face (jaw, brows, nose, eyes,
// mouth), over the same found faces. A face's labels are NAME.pts beside NAME.jpg, in the
// 68-point markup with or without its header. With no labelled face at all the tool says so
// and exits with 1.
//
// Fits go through the application's own path, the detector bridge: grey image, face search
// with the cascade, five start orientations, validation. The detector's progress lines go to
// standard error so that standard output holds only the results.
//
// A photo is taken as the application takes a picked one: straightened by its orientation
// flag and limited to 2048 pixels; the points printed are in pixels of the upright photo.
// Labelled faces (--eval) are read as stored, as their labels are.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <opencv2/objdetect.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "LandmarkDetector/src/LandmarkDetectorUtils_FaceBoxes.h"
#include "ZazuDIDetect/ZazuDIDetectIOS.h"
#include "tools/ImageFiles.h"
#include "tools/LandmarkFile.h"
#include "tools/PhotoFile.h"
#include "tools/ToolMain.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFittedPoints = 68;

void PrintUsage() {
  std::cerr
      << "usage: landmarks [--model MAIN_MODEL_FILE] [--cascade CASCADE_XML] IMAGE...\n"
         "       landmarks --eval [--sample N] [--per-face] [--model ...] [--cascade ...] DIR...\n";
}

std::string ResourceDir() {
  const char* dir = std::getenv("FACESWAP_RESOURCES");
  return dir && *dir ? dir : FACESWAP_RESOURCE_DIR;
}

// Labelled points of a face, 0-based (the file's are 1-based); empty, with the reason, when
// the file is missing or not a complete 68-point file, with or without the markup's header.
std::vector<cv::Point2d> ReadPointFile(const fs::path& path, std::string& why) {
  const LandmarkFileResult read = readLandmarkFile(path.string());
  if (!read.points) {
    why = read.error;
    return {};
  }
  std::vector<cv::Point2d> points;
  for (int i = 0; i < read.points->np; ++i)
    points.emplace_back(read.points->x[i], read.points->y[i]);
  return points;
}

std::vector<cv::Point2d> FittedPoints(const mm& fitted) {
  std::vector<cv::Point2d> points;
  for (int i = 0; i < fitted.np; ++i) points.emplace_back(fitted.x[i], fitted.y[i]);
  return points;
}

// Mean point-to-point error over the points [first, last), divided by the distance of the
// outer eye corners.
double NormalisedError(const std::vector<cv::Point2d>& fitted,
                       const std::vector<cv::Point2d>& truth, size_t first = 0,
                       size_t last = kFittedPoints) {
  const double interocular = cv::norm(truth[36] - truth[45]);
  double sum = 0.0;
  for (size_t i = first; i < last; ++i) sum += cv::norm(fitted[i] - truth[i]);
  return sum / static_cast<double>(last - first) / interocular;
}

// The parts of the face in the 68-point markup, so that accuracy work sees where the error is.
struct Region {
  const char* name;
  size_t first;
  size_t last;
};
constexpr Region kRegions[] = {
    {"jaw", 0, 17}, {"brows", 17, 27}, {"nose", 27, 36}, {"eyes", 36, 48}, {"mouth", 48, 68}};
constexpr size_t kRegionCount = sizeof(kRegions) / sizeof(kRegions[0]);

struct Tally {
  int faces = 0;
  int boxes = 0;
  int found = 0;
  int failures = 0;
  std::vector<double> errors;
  double regionErrors[kRegionCount] = {};  // sums over the found faces
  double fitMilliseconds = 0.0;

  void Add(const Tally& other) {
    for (size_t r = 0; r < kRegionCount; ++r) regionErrors[r] += other.regionErrors[r];
    faces += other.faces;
    boxes += other.boxes;
    found += other.found;
    failures += other.failures;
    errors.insert(errors.end(), other.errors.begin(), other.errors.end());
    fitMilliseconds += other.fitMilliseconds;
  }
  double Mean() const {
    if (errors.empty()) return 0.0;
    double sum = 0.0;
    for (double e : errors) sum += e;
    return sum / static_cast<double>(errors.size());
  }
  double Median() const {
    if (errors.empty()) return 0.0;
    std::vector<double> sorted = errors;
    std::sort(sorted.begin(), sorted.end());
    const size_t mid = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2.0;
  }
  double RegionMean(size_t region) const {
    return errors.empty() ? 0.0 : regionErrors[region] / static_cast<double>(errors.size());
  }
  // " jaw 0.0612, brows 0.0501, ..." (separator ", ") or " jaw=0.0612 brows=0.0501 ..." (" ").
  std::string Regions(const char* equals, const char* separator) const {
    std::ostringstream line;
    line << std::fixed << std::setprecision(4);
    for (size_t r = 0; r < kRegionCount; ++r)
      line << (r ? separator : "") << kRegions[r].name << equals << RegionMean(r);
    return line.str();
  }
  double FailureShare() const { return faces ? static_cast<double>(failures) / faces : 0.0; }
  double MillisecondsPerFace() const { return faces ? fitMilliseconds / faces : 0.0; }
};

// The fits run in the bridge's process-wide model; the tool keeps a cascade of its own only
// to count the faces that get a box.
struct Detector {
  cv::CascadeClassifier cascade;
};

// An evenly spread, fixed choice of `count` of the images.
std::vector<fs::path> Sample(const std::vector<fs::path>& images, size_t count) {
  if (count == 0 || count >= images.size()) return images;
  std::vector<fs::path> chosen;
  for (size_t i = 0; i < count; ++i) chosen.push_back(images[i * images.size() / count]);
  return chosen;
}

Tally EvaluateDirectory(Detector& detector, const fs::path& dir, size_t sample, bool perFace,
                        std::ostream& out) {
  Tally tally;
  for (const fs::path& imagePath : Sample(tools::LabelledImages(dir), sample)) {
    fs::path pointsPath = imagePath;
    pointsPath.replace_extension(".pts");
    std::string why;
    const std::vector<cv::Point2d> truth = ReadPointFile(pointsPath, why);
    if (truth.empty()) {
      std::cerr << "skipping " << imagePath.string() << ": unreadable point file: " << why << "\n";
      continue;
    }
    ++tally.faces;
    const cv::Mat_<uchar> grey = tools::ReadGreyImage(imagePath.string());
    if (grey.empty()) {
      std::cerr << imagePath.string() << ": cannot decode the image\n";
      ++tally.failures;
      continue;
    }

    const auto start = std::chrono::steady_clock::now();
    const std::optional<mm> fitted = ZazuDIDetectIOS::detect(grey);
    const auto end = std::chrono::steady_clock::now();
    tally.fitMilliseconds += std::chrono::duration<double, std::milli>(end - start).count();

    // The box count is taken apart from the timed fit, with the same cascade file.
    cv::Rect_<double> box;
    if (!detector.cascade.empty() && LandmarkDetector::PickOneFaceBox(box, grey, detector.cascade))
      ++tally.boxes;

    if (!fitted || fitted->np != kFittedPoints) {
      ++tally.failures;
      if (perFace) out << imagePath.stem().string() << " none\n";
      continue;
    }
    ++tally.found;
    const double error = NormalisedError(FittedPoints(*fitted), truth);
    if (perFace)
      out << imagePath.stem().string() << ' ' << std::fixed << std::setprecision(4) << error
          << '\n';
    tally.errors.push_back(error);
    const std::vector<cv::Point2d> found = FittedPoints(*fitted);
    for (size_t r = 0; r < kRegionCount; ++r)
      tally.regionErrors[r] += NormalisedError(found, truth, kRegions[r].first, kRegions[r].last);
    if (!(error <= 0.08)) ++tally.failures;
  }
  out << std::fixed << std::setprecision(4) << dir.string() << ": " << tally.faces << " faces, "
      << tally.boxes << " boxes, " << tally.found << " found, nme mean " << tally.Mean()
      << ", median " << tally.Median() << ", fail " << tally.FailureShare() << std::endl;
  out << dir.string() << ": nme by region " << tally.Regions(" ", ", ") << std::endl;
  return tally;
}

void FitImages(const std::vector<std::string>& images, std::ostream& out) {
  for (const std::string& path : images) {
    const PhotoFile photo = readPhotoFile(path);
    if (!photo.image) {
      std::cerr << path << ": cannot decode the image: " << photo.error << "\n";
      out << "no face" << std::endl;
      continue;
    }
    const std::optional<mm> fitted = detectFaceLandmarks(photo.image);
    if (!fitted) {
      out << "no face" << std::endl;
      continue;
    }
    out << std::fixed << std::setprecision(3);
    for (const cv::Point2d& point : FittedPoints(*fitted)) {
      out << point.x / photo.scaleX << ' ' << point.y / photo.scaleY << '\n';
    }
    out.flush();
  }
}

int LandmarksMain(int argc, char** argv) {
  std::string modelPath = ResourceDir() + "/model.bundle/model/main_clnf_general.txt";
  std::string cascadePath =
      ResourceDir() + "/model.bundle/classifiers/haarcascade_frontalface_alt.xml";
  bool evaluate = false;
  size_t sample = 0;
  bool perFace = false;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--eval") {
      evaluate = true;
    } else if (argument == "--model" && hasValue) {
      modelPath = argv[++i];
    } else if (argument == "--cascade" && hasValue) {
      cascadePath = argv[++i];
    } else if (argument == "--per-face") {
      perFace = true;
    } else if (argument == "--sample" && hasValue) {
      sample = std::strtoul(argv[++i], nullptr, 10);
    } else if (argument == "--help" || argument == "-h" || (argument.rfind("--", 0) == 0)) {
      PrintUsage();
      return argument == "--help" || argument == "-h" ? 0 : 2;
    } else {
      inputs.push_back(argument);
    }
  }
  if (inputs.empty()) {
    PrintUsage();
    return 2;
  }

  // Results alone on standard output; the detector's own lines go to standard error.
  std::ostream out(std::cout.rdbuf());
  std::cout.rdbuf(std::cerr.rdbuf());

  Detector detector;
  if (!detector.cascade.load(cascadePath))
    std::cerr << "landmarks: the cascade " << cascadePath << " could not be loaded\n";
  // Without a whole model every fit finds nothing; the run still reports each input.
  const bool loaded = zazudi::setupFaceModelFrom(modelPath, cascadePath);
  if (!loaded) std::cerr << "landmarks: the model " << modelPath << " could not be loaded whole\n";

  if (!evaluate) {
    FitImages(inputs, out);
    return loaded ? 0 : 1;
  }

  Tally total;
  for (const std::string& dir : inputs)
    total.Add(EvaluateDirectory(detector, dir, sample, perFace, out));
  out << std::fixed << std::setprecision(4) << "faces=" << total.faces << " boxes=" << total.boxes
      << " found=" << total.found << " nme_mean=" << total.Mean()
      << " nme_median=" << total.Median() << " fail_0.08=" << total.FailureShare()
      << std::setprecision(1) << " ms_per_face=" << total.MillisecondsPerFace() << std::endl;
  out << "nme_region " << total.Regions("=", " ") << std::endl;
  if (total.faces == 0) {
    std::cerr << "landmarks: no face was evaluated: no image in the given folders has a readable "
                 "68-point .pts file beside it\n";
    return 1;
  }
  return loaded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return runTool("landmarks", [&] { return LandmarksMain(argc, argv); });
}
