#include "tests/support/SyntheticModelWriter.h"

#include <cmath>
#include <cstdint>
#include <ostream>

#include <opencv2/imgproc.hpp>

#include "tests/support/MainModelWriters.h"
#include "tests/support/ModelWriters.h"

namespace ModelWriters {

namespace {

template <typename T>
void WriteRaw(std::ostream& out, T value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// Blob template in the reference frame of a patch scale: the image blob seen at that scale.
cv::Mat_<double> BlobTemplate(int size, double sigma) {
  cv::Mat_<double> weights(size, size);
  const double centre = (size - 1) / 2.0;
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) {
      const double d2 = (r - centre) * (r - centre) + (c - centre) * (c - centre);
      weights(r, c) = std::exp(-0.5 * d2 / (sigma * sigma));
    }
  }
  return weights;
}

bool WriteSvrPatchFile(const std::string& path, const SyntheticModel& model, double scaling) {
  const int n = model.meanShape.rows / 3;
  // Stored transposed; the blob is symmetric, so the transpose is itself.
  const cv::Mat_<double> weights = BlobTemplate(model.patchSize, model.blobSigma * scaling);
  return WriteModelFile(path, false, [&](std::ostream& out) {
    WriteComment(out, "patch scaling");
    out << scaling << '\n';
    WriteComment(out, "views");
    out << 1 << '\n';
    WriteComment(out, "view centres in degrees");
    if (!WriteMatrixText(out, cv::Mat_<double>::zeros(3, 1))) return false;
    WriteComment(out, "visibilities");
    if (!WriteMatrixText(out, cv::Mat_<int>::ones(n, 1))) return false;
    WriteComment(out, "one blob expert per landmark");
    for (int i = 0; i < n; ++i) {
      out << "3 " << model.patchSize << ' ' << model.patchSize << " 1\n";
      // tag, intensity type, confidence, logistic scaling and bias of the correlation
      out << "2 0 1 10 -5\n";
      if (!WriteMatrixText(out, weights)) return false;
    }
    return out.good();
  });
}

// Validator of one frontal view whose linear scorer ignores the face and answers `bias`.
bool WriteValidatorFile(const std::string& path, const SyntheticModel& model) {
  const int n = model.meanShape.rows / 3;
  const double scale = 0.3;
  cv::Mat_<double> reference(2 * n, 1);
  double minX = 1e9, minY = 1e9;
  for (int i = 0; i < n; ++i) {
    reference(i) = scale * model.meanShape(i);
    reference(i + n) = scale * model.meanShape(i + n);
    minX = std::min(minX, reference(i));
    minY = std::min(minY, reference(i + n));
  }
  minX = std::floor(minX);
  minY = std::floor(minY);
  double maxX = -1e9, maxY = -1e9;
  for (int i = 0; i < n; ++i) {
    maxX = std::max(maxX, reference(i));
    maxY = std::max(maxY, reference(i + n));
  }
  const int width = static_cast<int>(std::ceil(maxX - minX)) + 1;
  const int height = static_cast<int>(std::ceil(maxY - minY)) + 1;

  cv::Subdiv2D subdivision(cv::Rect(static_cast<int>(minX) - 1, static_cast<int>(minY) - 1,
                                    width + 2, height + 2));
  std::vector<cv::Point2f> points;
  for (int i = 0; i < n; ++i) {
    points.emplace_back(static_cast<float>(reference(i)), static_cast<float>(reference(i + n)));
  }
  subdivision.insert(points);
  std::vector<cv::Vec6f> triangles;
  subdivision.getTriangleList(triangles);
  auto indexOf = [&points](float x, float y) {
    for (size_t i = 0; i < points.size(); ++i) {
      if (std::abs(points[i].x - x) < 1e-3f && std::abs(points[i].y - y) < 1e-3f) {
        return static_cast<int>(i);
      }
    }
    return -1;
  };
  std::vector<cv::Vec3i> kept;
  for (const cv::Vec6f& t : triangles) {
    const cv::Vec3i corners(indexOf(t[0], t[1]), indexOf(t[2], t[3]), indexOf(t[4], t[5]));
    if (corners[0] >= 0 && corners[1] >= 0 && corners[2] >= 0) kept.push_back(corners);
  }
  const int count = static_cast<int>(kept.size());
  cv::Mat_<int> triangulation(count, 3);
  cv::Mat_<double> alpha(count, 3);
  cv::Mat_<double> beta(count, 3);
  for (int t = 0; t < count; ++t) {
    const int p = kept[t][0], q = kept[t][1], r = kept[t][2];
    triangulation(t, 0) = p;
    triangulation(t, 1) = q;
    triangulation(t, 2) = r;
    const double xp = reference(p), yp = reference(p + n);
    const double xq = reference(q), yq = reference(q + n);
    const double xr = reference(r), yr = reference(r + n);
    const double d = (xq - xp) * (yr - yp) - (xr - xp) * (yq - yp);
    alpha(t, 1) = (yr - yp) / d;
    alpha(t, 2) = -(xr - xp) / d;
    alpha(t, 0) = -(xp * alpha(t, 1) + yp * alpha(t, 2));
    beta(t, 1) = -(yq - yp) / d;
    beta(t, 2) = (xq - xp) / d;
    beta(t, 0) = -(xp * beta(t, 1) + yp * beta(t, 2));
  }
  cv::Mat_<int> triangleIds = cv::Mat_<int>::zeros(height, width);
  cv::Mat_<uchar> mask = cv::Mat_<uchar>::zeros(height, width);
  int pixels = 0;
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      const double x = minX + j;
      const double y = minY + i;
      for (int t = 0; t < count; ++t) {
        const double a = alpha(t, 0) + alpha(t, 1) * x + alpha(t, 2) * y;
        const double b = beta(t, 0) + beta(t, 1) * x + beta(t, 2) * y;
        if (a >= 0 && b >= 0 && a + b <= 1) {
          triangleIds(i, j) = t;
          mask(i, j) = 1;
          ++pixels;
          break;
        }
      }
    }
  }

  return WriteModelFile(path, true, [&](std::ostream& out) {
    WriteRaw<int32_t>(out, 0);  // linear scorer
    WriteRaw<int32_t>(out, 1);  // one view
    if (!WriteMatrixBinary(out, cv::Mat_<double>::zeros(3, 1))) return false;
    if (!WriteMatrixBinary(out, cv::Mat_<double>::zeros(1, pixels))) return false;
    if (!WriteMatrixBinary(out, cv::Mat_<double>::ones(1, pixels))) return false;
    WriteRaw<double>(out, model.validatorBias);
    if (!WriteMatrixBinary(out, cv::Mat_<double>::zeros(1, pixels))) return false;
    WriteRaw<int32_t>(out, pixels);
    WriteRaw<double>(out, minX);
    WriteRaw<double>(out, minY);
    return WriteMatrixBinary(out, reference) && WriteMatrixBinary(out, triangulation) &&
           WriteMatrixBinary(out, triangleIds) && WriteMatrixBinary(out, mask) &&
           WriteMatrixBinary(out, alpha) && WriteMatrixBinary(out, beta);
  });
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
    cv::Mat column = modes.col(k);
    column /= cv::norm(column);
  }
  model.components = modes;
  model.eigenvalues = (cv::Mat_<double>(1, 2) << 400.0, 225.0);
  return model;
}

bool WritePdmFile(const std::string& path, const cv::Mat_<double>& meanShape,
                  const cv::Mat_<double>& components, const cv::Mat_<double>& eigenvalues) {
  return WriteModelFile(path, false, [&](std::ostream& out) {
    WriteComment(out, "mean shape");
    if (!WriteMatrixText(out, meanShape)) return false;
    WriteComment(out, "principal components");
    if (!WriteMatrixText(out, components)) return false;
    WriteComment(out, "eigenvalues");
    return WriteMatrixText(out, eigenvalues);
  });
}

std::string WriteSyntheticModel(const std::string& dir, const SyntheticModel& model) {
  using Files = SyntheticModelFiles;
  ClnfFile clnf;
  clnf.pdmLocation = Files::pdm;
  for (size_t scale = 0; scale < model.patchScalings.size(); ++scale) {
    clnf.intensityPatches.push_back(Files::Patches(scale));
    if (!WriteSvrPatchFile(dir + "/" + Files::Patches(scale), model, model.patchScalings[scale])) {
      return {};
    }
  }
  MainModelFile main;
  main.clnfLocation = Files::clnf;
  main.validatorLocation = Files::validator;
  const std::string mainPath = dir + "/" + Files::main;
  const bool written =
      WritePdmFile(dir + "/" + Files::pdm, model.meanShape, model.components, model.eigenvalues) &&
      WriteValidatorFile(dir + "/" + Files::validator, model) &&
      WriteClnfFile(dir + "/" + Files::clnf, clnf) && WriteMainModelFile(mainPath, main);
  return written ? mainPath : std::string();
}

cv::Mat_<double> ProjectSyntheticModel(const SyntheticModel& model, const cv::Vec6d& pose,
                                       const cv::Mat_<double>& shapeParams) {
  const int n = model.meanShape.rows / 3;
  cv::Mat_<double> shape = model.meanShape.clone();
  if (!shapeParams.empty()) shape += model.components * shapeParams;
  const double s1 = std::sin(pose[1]), c1 = std::cos(pose[1]);
  const double s2 = std::sin(pose[2]), c2 = std::cos(pose[2]);
  const double s3 = std::sin(pose[3]), c3 = std::cos(pose[3]);
  const cv::Matx33d r(c2 * c3, -c2 * s3, s2,                                    //
                      c1 * s3 + s1 * s2 * c3, c1 * c3 - s1 * s2 * s3, -s1 * c2,  //
                      s1 * s3 - c1 * s2 * c3, s1 * c3 + c1 * s2 * s3, c1 * c2);
  cv::Mat_<double> landmarks(2 * n, 1);
  for (int i = 0; i < n; ++i) {
    const cv::Vec3d p(shape(i), shape(i + n), shape(i + 2 * n));
    landmarks(i) = pose[0] * (r(0, 0) * p[0] + r(0, 1) * p[1] + r(0, 2) * p[2]) + pose[4];
    landmarks(i + n) = pose[0] * (r(1, 0) * p[0] + r(1, 1) * p[1] + r(1, 2) * p[2]) + pose[5];
  }
  return landmarks;
}

cv::Mat_<uchar> RenderBlobs(const cv::Mat_<double>& landmarks, cv::Size size, double sigma) {
  const int n = landmarks.rows / 2;
  cv::Mat_<float> image(size, 30.0f);
  const int reach = static_cast<int>(std::ceil(4 * sigma));
  for (int i = 0; i < n; ++i) {
    const double x = landmarks(i);
    const double y = landmarks(i + n);
    for (int r = std::max(0, static_cast<int>(y) - reach);
         r <= std::min(size.height - 1, static_cast<int>(y) + reach); ++r) {
      for (int c = std::max(0, static_cast<int>(x) - reach);
           c <= std::min(size.width - 1, static_cast<int>(x) + reach); ++c) {
        const double d2 = (c - x) * (c - x) + (r - y) * (r - y);
        image(r, c) += static_cast<float>(200.0 * std::exp(-0.5 * d2 / (sigma * sigma)));
      }
    }
  }
  cv::Mat_<uchar> grey;
  image.convertTo(grey, CV_8U);
  return grey;
}

}  // namespace ModelWriters
