/*
 * Builds a twelve-landmark face model in memory, writes it out as the set of files a detector
 * loads, and draws pictures that match it. MakeSyntheticModel supplies the shape,
 * WriteSyntheticModel turns it into patch, validator, shape and index files, and
 * ProjectSyntheticModel followed by RenderBlobs gives a test image with known landmark positions.
 * The functions share no state, only the coordinate layout: all x, then all y, then all z, so
 * landmark i has its y at i + n. The patch templates and the drawn blobs are the same Gaussian,
 * which is why the experts respond at the landmarks.
 */
#include "tests/support/SyntheticModelWriter.h"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "tests/support/MainModelWriters.h"
#include "tests/support/ModelWriters.h"
#include "tests/support/PatchWriters.h"

namespace ModelWriters {

namespace {

// Clones each matrix, because copying a cv::Mat shares its pixels and the PDM would otherwise
// alias the caller's model.
LandmarkDetector::PDM ShapeModel(const SyntheticModel& model) {
  LandmarkDetector::PDM pdm;
  pdm.meanShape = model.meanShape.clone();
  pdm.principalComponents = model.components.clone();
  pdm.eigenValues = model.eigenvalues.clone();
  return pdm;
}

// Blob template in the reference frame of a patch scale: the image blob seen at that scale.
cv::Mat_<double> BlobTemplate(int size, double sigma) {
  cv::Mat_<double> weights(size, size);
  // For size 11 the centre is 5, a whole pixel with weight 1; an even size puts the peak between
  // pixels.
  const double centre = (size - 1) / 2.0;
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) {
      const double d2 = (r - centre) * (r - centre) + (c - centre) * (c - centre);
      weights(r, c) = std::exp(-0.5 * d2 / (sigma * sigma));
    }
  }
  return weights;
}

bool WriteBlobPatchFile(const std::string& path, const SyntheticModel& model, double scaling) {
  const int n = model.meanShape.rows / 3;
  LandmarkDetector::SVRPatchExpert expert;
  expert.type = 0;
  expert.confidence = 1.0;
  // A sharp logistic of the correlation: near 1 on a blob, near 0 on the flat background.
  expert.scaling = 10.0;
  // With scaling 10, a correlation of 1 gives 10 - 5 = 5, about 0.993 after the logistic, and 0
  // gives -5, about 0.007.
  expert.bias = -5.0;
  // The template shrinks with the patch scale: a blob of sigma 6 has sigma 1.5 at scaling 0.25 and
  // 3 at 0.5.
  BlobTemplate(model.patchSize, model.blobSigma * scaling).convertTo(expert.weights, CV_32F);
  LandmarkDetector::SVRPatchExpertGroup group;
  group.width = model.patchSize;
  group.height = model.patchSize;
  group.experts.push_back(expert);

  SvrPatchScale scale;
  scale.patchScaling = scaling;
  scale.viewCentres = {cv::Vec3d(0, 0, 0)};
  cv::Mat_<int> visibility = cv::Mat_<int>::ones(n, 1);
  // Each hidden index must lie in 0 to n - 1. The landmark still gets an expert group below, so
  // the lists keep n entries.
  for (int hidden : model.hiddenLandmarks) visibility(hidden) = 0;
  scale.visibilities = {cv::Mat(visibility)};
  scale.experts = {
      std::vector<LandmarkDetector::SVRPatchExpertGroup>(static_cast<size_t>(n), group)};
  return WriteSvrPatchFile(path, scale);
}

// Validator of one frontal view whose linear scorer ignores the face and answers the bias.
bool WriteConstantValidatorFile(const std::string& path, const SyntheticModel& model) {
  const int n = model.meanShape.rows / 3;
  const double scale = 0.3;
  cv::Mat_<double> reference(2 * n, 1);
  std::vector<cv::Point2f> points;
  for (int i = 0; i < n; ++i) {
    reference(i) = scale * model.meanShape(i);
    reference(i + n) = scale * model.meanShape(i + n);
    points.emplace_back(static_cast<float>(reference(i)), static_cast<float>(reference(i + n)));
  }
  const cv::Rect bounds = cv::boundingRect(points);
  // The margin of 2 keeps every point strictly inside the rectangle, since Subdiv2D raises an
  // error for a point outside it.
  cv::Subdiv2D subdivision(
      cv::Rect(bounds.x - 2, bounds.y - 2, bounds.width + 4, bounds.height + 4));
  subdivision.insert(points);
  std::vector<cv::Vec6f> triangles;
  subdivision.getTriangleList(triangles);
  // Subdiv2D returns corner coordinates, not indices, so they are matched back by position.
  // Corners that belong to no landmark, such as the subdivision's own outer vertices, give -1 and
  // their triangle is dropped below.
  auto indexOf = [&points](float x, float y) {
    for (size_t i = 0; i < points.size(); ++i) {
      if (std::abs(points[i].x - x) < 1e-3f && std::abs(points[i].y - y) < 1e-3f) {
        return static_cast<int>(i);
      }
    }
    return -1;
  };
  std::vector<int> corners;
  for (const cv::Vec6f& t : triangles) {
    const int a = indexOf(t[0], t[1]), b = indexOf(t[2], t[3]), c = indexOf(t[4], t[5]);
    if (a >= 0 && b >= 0 && c >= 0) corners.insert(corners.end(), {a, b, c});
  }
  const cv::Mat triangulation =
      cv::Mat(corners, true).reshape(1, static_cast<int>(corners.size() / 3));

  LandmarkDetector::DetectionValidator validator;
  validator.validatorType = 0;
  validator.orientations = {cv::Vec3d(0, 0, 0)};
  validator.warps = {BuildPiecewiseAffineWarp(reference, triangulation)};
  // The pixel count is known only once the warp is built, and the images and weights must all have
  // that length.
  const int pixels = validator.warps[0].numPixels;
  validator.meanImages = {cv::Mat(cv::Mat_<double>::zeros(pixels, 1))};
  // Ones, not zeros, so that dividing by the deviation stays finite.
  validator.stdImages = {cv::Mat(cv::Mat_<double>::ones(pixels, 1))};
  validator.svrBiases = {model.validatorBias};
  validator.svrWeights = {cv::Mat(cv::Mat_<double>::zeros(1, pixels))};
  return WriteValidatorFile(path, validator);
}

}  // namespace

SyntheticModel MakeSyntheticModel() {
  // Brows, eyes, nose tip, mouth, chin, cheeks and forehead of a face about 180 units wide,
  // at least 40 units apart so that no blob reaches into a neighbour's search window, with
  // enough depth that the head's turn shows.
  const double points[][3] = {
      {-60, -75, 10}, {60, -75, 10}, {-40, -25, 15}, {40, -25, 15}, {0, 10, -45}, {-40, 55, 5},
      {40, 55, 5},    {0, 100, 10},  {-90, 15, 40},  {90, 15, 40},  {0, -80, 0},  {0, 55, -10},
  };
  const int n = static_cast<int>(sizeof points / sizeof points[0]);
  SyntheticModel model;
  model.meanShape.create(3 * n, 1);
  for (int axis = 0; axis < 3; ++axis) {
    double mean = 0;
    for (int i = 0; i < n; ++i) mean += points[i][axis] / n;
    // Centring makes the head turn about its centroid and lets the pose translation place that
    // centroid. The y values average 25 / 12, so the chin's 100 becomes about 97.92.
    for (int i = 0; i < n; ++i) model.meanShape(i + axis * n) = points[i][axis] - mean;
  }
  // Mode 0 opens the mouth (mouth points down, chin further down); mode 1 widens the face.
  cv::Mat_<double> modes = cv::Mat_<double>::zeros(3 * n, 2);
  modes(5 + n, 0) = 1;
  modes(6 + n, 0) = 1;
  modes(7 + n, 0) = 2;
  modes(11 + n, 0) = 1;
  for (int i = 0; i < n; ++i) modes(i, 1) = points[i][0] / 90.0;
  for (int k = 0; k < 2; ++k) {
    // `column` is a view into `modes`, so the division normalises the mode in place. Mode 0 has
    // norm sqrt(7), which leaves the chin at about 0.756. The modes are orthogonal because one
    // uses only y rows and the other only x rows.
    cv::Mat column = modes.col(k);
    column /= cv::norm(column);
  }
  model.components = modes;
  // These are variances: one standard deviation of mode 0 is 20, which moves the chin about 15
  // units.
  model.eigenvalues = (cv::Mat_<double>(1, 2) << 400.0, 225.0);
  return model;
}

// The index files hold bare file names, while the writes go to paths under `dir`. The main file
// comes last, and its path is returned only if every write succeeded; after a failure, files
// already written stay in place.
std::string WriteSyntheticModel(const std::string& dir, const SyntheticModel& model) {
  using Files = SyntheticModelFiles;
  ClnfFile clnf;
  clnf.pdmLocation = Files::pdm;
  for (size_t scale = 0; scale < model.patchScalings.size(); ++scale) {
    clnf.intensityPatches.push_back(Files::Patches(scale));
    if (!WriteBlobPatchFile(dir + "/" + Files::Patches(scale), model, model.patchScalings[scale])) {
      return {};
    }
  }
  MainModelFile main;
  main.clnfLocation = Files::clnf;
  main.validatorLocation = Files::validator;
  const std::string mainPath = dir + "/" + Files::main;
  const bool written = WritePDMFile(dir + "/" + Files::pdm, ShapeModel(model)) &&
                       WriteConstantValidatorFile(dir + "/" + Files::validator, model) &&
                       WriteClnfFile(dir + "/" + Files::clnf, clnf) &&
                       WriteMainModelFile(mainPath, main);
  return written ? mainPath : std::string();
}

cv::Mat_<double> ProjectSyntheticModel(const SyntheticModel& model, const cv::Vec6d& pose,
                                       const cv::Mat_<double>& shapeParams) {
  const int n = model.meanShape.rows / 3;
  // Cloned because the addition below works in place and would otherwise deform the caller's mean
  // shape.
  cv::Mat_<double> shape = model.meanShape.clone();
  if (!shapeParams.empty()) shape += model.components * shapeParams;
  const double s1 = std::sin(pose[1]), c1 = std::cos(pose[1]);
  const double s2 = std::sin(pose[2]), c2 = std::cos(pose[2]);
  const double s3 = std::sin(pose[3]), c3 = std::cos(pose[3]);
  const cv::Matx33d r(c2 * c3, -c2 * s3, s2,                                     //
                      c1 * s3 + s1 * s2 * c3, c1 * c3 - s1 * s2 * s3, -s1 * c2,  //
                      s1 * s3 - c1 * s2 * c3, s1 * c3 + c1 * s2 * s3, c1 * c2);
  cv::Mat_<double> landmarks(2 * n, 1);
  for (int i = 0; i < n; ++i) {
    const cv::Vec3d p(shape(i), shape(i + n), shape(i + 2 * n));
    // The pose is scale, three angles in radians, then x and y shift. With scale 2, no rotation
    // and shift 100, a point at x = 90 lands at 280. Rotated depth is never computed, as weak
    // perspective ignores it.
    landmarks(i) = pose[0] * (r(0, 0) * p[0] + r(0, 1) * p[1] + r(0, 2) * p[2]) + pose[4];
    landmarks(i + n) = pose[0] * (r(1, 0) * p[0] + r(1, 1) * p[1] + r(1, 2) * p[2]) + pose[5];
  }
  return landmarks;
}

cv::Mat_<uchar> RenderBlobs(const cv::Mat_<double>& landmarks, cv::Size size, double sigma) {
  const int n = landmarks.rows / 2;
  cv::Mat_<float> image(size, 30.0f);
  // At 4 sigma a blob adds only 200 * exp(-8), about 0.07 grey levels, so the cut leaves no
  // visible edge.
  const int reach = static_cast<int>(std::ceil(4 * sigma));
  for (int i = 0; i < n; ++i) {
    const double x = landmarks(i);
    const double y = landmarks(i + n);
    // Clamping to the image skips a landmark whose whole window lies outside.
    for (int r = std::max(0, static_cast<int>(y) - reach);
         r <= std::min(size.height - 1, static_cast<int>(y) + reach); ++r) {
      for (int c = std::max(0, static_cast<int>(x) - reach);
           c <= std::min(size.width - 1, static_cast<int>(x) + reach); ++c) {
        // Distances use the unrounded centre, so the blob keeps its subpixel position.
        const double d2 = (c - x) * (c - x) + (r - y) * (r - y);
        image(r, c) += static_cast<float>(200.0 * std::exp(-0.5 * d2 / (sigma * sigma)));
      }
    }
  }
  cv::Mat_<uchar> grey;
  // A lone blob peaks near 230; overlapping blobs add up in float and saturate at 255 only here.
  image.convertTo(grey, CV_8U);
  return grey;
}

}  // namespace ModelWriters
