// response_offsets: where the patch experts' responses point when the shape sits exactly on the
// labels, scale by scale, on labelled faces.
//
//   response_offsets [--model MAIN_MODEL_FILE] [--sigma S] DIR...
//
// For every face the response maps of each patch scale are computed around the labelled points
// themselves, with the reference frame the fit would form there (the shape model fitted to the
// labels). A perfect expert peaks at the window's centre. Per scale it prints, in reference
// pixels, the mean signed position of the peak and of one mean-shift step from the centre
// (the step the fit takes), overall and per part of the face, and the same mean step in image
// pixels over the outer-eye-corner distance. A signed mean that is not near zero is a
// convention the experts and the fit disagree on; the unsigned means say how sharp they are, and
// the peak's unsigned distance across and along the point's contour tells experts that find an
// edge from those that also find where on it the point sits.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "LandmarkDetector/src/CLNFModel.h"
#include "tools/IdealResponses.h"
#include "tools/ImageFiles.h"
#include "tools/LandmarkFile.h"
#include "tools/ToolMain.h"

namespace fs = std::filesystem;
using LandmarkDetector::CLNFModel;

namespace {

constexpr int kOffsetPoints = 68;
constexpr int kOffsetParts = 5;
constexpr std::array<int, kOffsetParts + 1> kOffsetPartStarts = {0, 17, 27, 36, 48, 68};
constexpr std::array<const char*, kOffsetParts> kOffsetPartNames = {"jaw", "brows", "nose", "eyes",
                                                                    "mouth"};

struct OffsetSums {
  double count = 0;
  double peakX = 0, peakY = 0, peakDistance = 0, peakAtCentre = 0;
  double shiftX = 0, shiftY = 0, shiftDistance = 0;
  double imageX = 0, imageY = 0;         // the step in image pixels over the eye-corner distance
  double outward = 0;                    // its part away from the labels' centre, the same unit
  double contourPoints = 0;              // maps of points on a contour (every part's points are)
  double peakAcross = 0, peakAlong = 0;  // |peak| across and along the point's contour

  void Add(const OffsetSums& o) {
    count += o.count;
    peakX += o.peakX;
    peakY += o.peakY;
    peakDistance += o.peakDistance;
    peakAtCentre += o.peakAtCentre;
    shiftX += o.shiftX;
    shiftY += o.shiftY;
    shiftDistance += o.shiftDistance;
    imageX += o.imageX;
    imageY += o.imageY;
    outward += o.outward;
    contourPoints += o.contourPoints;
    peakAcross += o.peakAcross;
    peakAlong += o.peakAlong;
  }
};

// One Gaussian mean-shift step from the window's centre, in reference pixels.
cv::Vec2d MeanShiftFromCentre(const cv::Mat& response, double sigma) {
  const int w = response.rows;
  const double centre = (w - 1) / 2.0;
  double sum = 0, sx = 0, sy = 0;
  for (int r = 0; r < w; ++r)
    for (int c = 0; c < w; ++c) {
      const double d2 = (r - centre) * (r - centre) + (c - centre) * (c - centre);
      const double v = response.at<float>(r, c) * std::exp(-0.5 * d2 / (sigma * sigma));
      sum += v;
      sx += v * c;
      sy += v * r;
    }
  if (sum <= 0) return {0, 0};
  return {sx / sum - centre, sy / sum - centre};
}

void PrintOffsets(const char* label, const OffsetSums& s) {
  const double n = std::max(1.0, s.count);
  const double onContour = std::max(1.0, s.contourPoints);
  std::printf(
      "  %-6s peak %+.3f,%+.3f (|%.2f|, at centre %.3f; across %.2f along %.2f)  step "
      "%+.3f,%+.3f (|%.3f|)  step/iod %+.4f,%+.4f outward %+.4f\n",
      label, s.peakX / n, s.peakY / n, s.peakDistance / n, s.peakAtCentre / n,
      s.peakAcross / onContour, s.peakAlong / onContour, s.shiftX / n, s.shiftY / n,
      s.shiftDistance / n, s.imageX / n, s.imageY / n, s.outward / n);
}

// A labelled face: its points as the fit's 2n x 1 column, the grey photo, and the outer-eye-corner
// distance that scales the errors.
struct OffsetFace {
  cv::Mat_<double> labels;
  cv::Mat_<uchar> grey;
  double iod = 0;
};

bool ReadOffsetFace(const fs::path& image, OffsetFace& face) {
  fs::path pts = image;
  pts.replace_extension(".pts");
  const LandmarkFileResult truth = readLandmarkFile(pts.string());
  if (!truth.points) return false;
  face.grey = tools::ReadGreyImage(image.string());
  if (face.grey.empty()) return false;
  const mm& points = *truth.points;
  face.labels.create(2 * kOffsetPoints, 1);
  for (int i = 0; i < kOffsetPoints; ++i) {
    face.labels(i) = points.x[i];
    face.labels(i + kOffsetPoints) = points.y[i];
  }
  face.iod = std::hypot(points.x[36] - points.x[45], points.y[36] - points.y[45]);
  return face.iod > 0;
}

// The experts' reference frame of one scale, as similarities to and from the image.
struct ReferenceFrame {
  cv::Matx22f toImage;
  cv::Matx22d toReference;
};

// Adds one map, computed around label i, to the sums of its part.
void AddMap(const cv::Mat& r, double sigma, const ReferenceFrame& frame, const OffsetFace& face,
            int i, OffsetSums& o) {
  const cv::Matx22f& toImage = frame.toImage;
  const int half = (r.rows - 1) / 2;
  cv::Point peak;
  cv::minMaxLoc(r, nullptr, nullptr, nullptr, &peak);
  const cv::Vec2d step = MeanShiftFromCentre(r, sigma);
  const cv::Vec2f inImage =
      toImage * cv::Vec2f(static_cast<float>(step[0]), static_cast<float>(step[1]));
  o.count += 1;
  o.peakX += peak.x - half;
  o.peakY += peak.y - half;
  o.peakDistance += std::hypot(peak.x - half, peak.y - half);
  o.peakAtCentre += peak.x == half && peak.y == half;
  cv::Vec2d along = frame.toReference * tools::ContourDirection(face.labels, i, kOffsetPoints);
  if (cv::norm(along) > 0) {
    along /= cv::norm(along);
    const double t = (peak.x - half) * along[0] + (peak.y - half) * along[1];
    const double a = (peak.x - half) * along[1] - (peak.y - half) * along[0];
    o.contourPoints += 1;
    o.peakAlong += std::abs(t);
    o.peakAcross += std::abs(a);
  }
  o.shiftX += step[0];
  o.shiftY += step[1];
  o.shiftDistance += std::hypot(step[0], step[1]);
  o.imageX += inImage[0] / face.iod;
  o.imageY += inImage[1] / face.iod;
  const double awayX = face.labels(i) - cv::mean(face.labels.rowRange(0, kOffsetPoints))[0];
  const double awayY = face.labels(i + kOffsetPoints) -
                       cv::mean(face.labels.rowRange(kOffsetPoints, 2 * kOffsetPoints))[0];
  const double away = std::hypot(awayX, awayY);
  if (away > 0) o.outward += (inImage[0] * awayX + inImage[1] * awayY) / away / face.iod;
}

// The maps of every scale around the face's labels, in the frame the fit forms there; false when
// the shape model cannot be fitted to the labels.
bool MeasureFace(CLNFModel& fit, const LandmarkDetector::DetectorParameters& params,
                 double sigmaOverride, const OffsetFace& face,
                 std::vector<std::array<OffsetSums, kOffsetParts>>& sums) {
  cv::Vec6d pose;
  cv::Mat_<double> shape;
  if (!fit.shapeModel.FitToLandmarks(pose, shape, face.labels, cv::Vec3d(0, 0, 0))) return false;
  for (int s = 0; s < static_cast<int>(sums.size()); ++s) {
    const int w = params.startWindows[s];
    const double scaling = fit.patchExperts.patchScaling[s];
    // The kernel width the fit tunes for this scale.
    const double sigma =
        sigmaOverride > 0 ? sigmaOverride : params.sigma + 0.25 * std::log2(4.0 * scaling);
    cv::Mat_<double> reference;
    fit.shapeModel.Landmarks2D(reference, shape, cv::Vec6d(scaling, 0, 0, 0, 0, 0));
    std::vector<cv::Mat> responses;
    cv::Matx22f toImage;
    cv::Matx22d toReference;
    const int view = fit.patchExperts.ViewIndex(pose, s);
    if (!fit.patchExperts.ComputeResponsesFromShapes(responses, toImage, toReference, face.grey,
                                                     cv::Mat(), face.labels, reference, view, w, s))
      continue;
    for (int part = 0; part < kOffsetParts; ++part)
      for (int i = kOffsetPartStarts[part]; i < kOffsetPartStarts[part + 1]; ++i)
        if (!responses[i].empty())
          AddMap(responses[i], sigma, {toImage, toReference}, face, i, sums[s][part]);
  }
  return true;
}

void PrintScales(const std::vector<double>& scalings, const std::vector<int>& windows,
                 const std::vector<std::array<OffsetSums, kOffsetParts>>& sums) {
  for (size_t s = 0; s < sums.size(); ++s) {
    std::printf("scale %.3g (window %d), reference pixels:\n", scalings[s], windows[s]);
    OffsetSums all;
    for (const OffsetSums& p : sums[s]) all.Add(p);
    PrintOffsets("all", all);
    for (int part = 0; part < kOffsetParts; ++part)
      PrintOffsets(kOffsetPartNames[part], sums[s][part]);
  }
}

int toolMain(int argc, char** argv) {
  const char* resources = std::getenv("FACESWAP_RESOURCES");
  std::string model = std::string(resources && *resources ? resources : FACESWAP_RESOURCE_DIR) +
                      "/model.bundle/model/main_clnf_general.txt";
  double sigmaOverride = 0;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--model" && i + 1 < argc) {
      model = argv[++i];
    } else if (argument == "--sigma" && i + 1 < argc) {
      sigmaOverride = std::atof(argv[++i]);
    } else if (argument.rfind("--", 0) == 0) {
      std::cerr << "usage: response_offsets [--model MAIN_MODEL_FILE] [--sigma S] DIR...\n";
      return argument == "--help" ? 0 : 2;
    } else {
      dirs.push_back(argument);
    }
  }
  CLNFModel fit;
  fit.modelPath = model;
  std::streambuf* out = std::cout.rdbuf(std::cerr.rdbuf());
  const bool loaded = LandmarkDetector::LoadLandmarkModel(fit);
  std::cout.rdbuf(out);
  if (!loaded) {
    std::cerr << "response_offsets: cannot load " << model << "\n";
    return 1;
  }
  LandmarkDetector::DetectorParameters params;
  params.SetDefaults();
  const size_t scales = std::min(fit.patchExperts.patchScaling.size(), params.startWindows.size());
  std::vector<std::array<OffsetSums, kOffsetParts>> sums(scales);
  int faces = 0;
  for (const auto& dir : dirs)
    for (const fs::path& image : tools::LabelledImages(dir)) {
      OffsetFace face;
      if (ReadOffsetFace(image, face) && MeasureFace(fit, params, sigmaOverride, face, sums))
        ++faces;
    }
  std::printf("%d faces\n", faces);
  PrintScales(fit.patchExperts.patchScaling, params.startWindows, sums);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runTool("response_offsets", [&] { return toolMain(argc, argv); });
}
