/*
 * Builds a deformable 3D point model from 2D landmark shapes. BuildShapeModel aligns the training
 * shapes, factorises them into a rigid 3D mean, puts that mean into a fixed frame and scale, then
 * alternates pose fits with principal component analysis of what the mean leaves unexplained.
 * Shapes travel as stacked columns, with coordinate k of point i at row i + k * n, while the
 * alignment and factorisation steps use matrices with one row or column per point. Eye, nose and
 * jaw points are addressed by fixed indices, so the landmark order must not change.
 */
#include "tools/model_builder/ShapeModel.h"

#include <cmath>
#include <cstdio>
#include <opencv2/core.hpp>

#include "LandmarkDetector/src/LandmarkDetectorUtils.h"
#include "tools/model_builder/DetectorGeometry.h"
#include "tools/model_builder/TrainingFaces.h"

namespace model_builder {
namespace {

constexpr double kOuterEyeCornersMm = 90.0;
constexpr int kFirstStablePoint = 17;  // jaw points slide with yaw; the factorisation skips them
constexpr int kMaxModes = 30;
// Modes are added, largest variance first, until this share of the total is reached or kMaxModes
// are in use.
constexpr double kVarianceToKeep = 0.97;

// A fit used only while the model is being built (the detector's fit needs finished modes):
// weak-perspective pose by affine least squares and the nearest pair of orthonormal rows,
// alternating with a regularised linear solve for the local parameters.
struct BuildFit {
  // A model point X lands at s times the first two rows of r times X, plus (tx, ty). The third row
  // of r only completes the rotation.
  double s = 1, tx = 0, ty = 0;
  cv::Matx33d r = cv::Matx33d::eye();
  cv::Mat local;
};

// Solves for the pose in closed form: a free 2 x 3 affine map between the centred point sets, then
// its nearest orthonormal rows, then scale and translation. It leaves fit.local alone, so the
// caller passes a shape that is already deformed.
void FitRigid(const cv::Mat& shape3D, const cv::Mat& landmarks, BuildFit& fit) {
  const int n = shape3D.rows / 3;
  cv::Mat x(3, n, CV_64F), y(2, n, CV_64F);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) x.at<double>(k, i) = shape3D.at<double>(i + k * n);
    for (int k = 0; k < 2; ++k) y.at<double>(k, i) = landmarks.at<double>(i + k * n);
  }
  cv::Mat xm, ym;
  cv::reduce(x, xm, 1, cv::REDUCE_AVG);
  cv::reduce(y, ym, 1, cv::REDUCE_AVG);
  cv::Mat xc = x - cv::repeat(xm, 1, n), yc = y - cv::repeat(ym, 1, n);
  // The SVD inverse gives a pseudo-inverse, so points lying in a plane still yield an answer.
  cv::Mat a = yc * xc.t() * (xc * xc.t()).inv(cv::DECOMP_SVD);
  cv::SVD svd(a, cv::SVD::FULL_UV);
  // Dropping the singular values leaves the closest pair of orthonormal rows.
  cv::Mat rows = svd.u * svd.vt.rowRange(0, 2);
  cv::Mat p = rows * xc;
  // This scale minimises the squared distance between s * p and yc; the floor avoids a division by
  // zero.
  fit.s = p.dot(yc) / std::max(1e-12, p.dot(p));
  cv::Vec3d r1(rows.at<double>(0, 0), rows.at<double>(0, 1), rows.at<double>(0, 2));
  cv::Vec3d r2(rows.at<double>(1, 0), rows.at<double>(1, 1), rows.at<double>(1, 2));
  cv::Vec3d r3 = r1.cross(r2);
  fit.r = cv::Matx33d(r1[0], r1[1], r1[2], r2[0], r2[1], r2[2], r3[0], r3[1], r3[2]);
  // The translation carries the 3D centroid onto the 2D centroid.
  cv::Mat t = ym - fit.s * rows * xm;
  fit.tx = t.at<double>(0);
  fit.ty = t.at<double>(1);
}

cv::Mat Project(const ShapeModel& model, const BuildFit& fit) {
  const int n = model.Points();
  cv::Mat shape = model.Modes() > 0 ? cv::Mat(model.mean + model.modes * fit.local) : model.mean;
  cv::Mat out(2 * n, 1, CV_64F);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 2; ++k) {
      double v = k == 0 ? fit.tx : fit.ty;
      for (int c = 0; c < 3; ++c) v += fit.s * fit.r(k, c) * shape.at<double>(i + c * n);
      out.at<double>(i + k * n) = v;
    }
  return out;
}

// Alternates two linear problems: the pose for the current deformation, then the deformation for
// that pose. The model's eigenvalues must be positive, since the second step divides by them.
BuildFit FitForBuilding(const ShapeModel& model, const cv::Mat& landmarks) {
  const int n = model.Points(), m = model.Modes();
  BuildFit fit;
  fit.local = cv::Mat::zeros(m, 1, CV_64F);
  for (int iteration = 0; iteration < 12; ++iteration) {
    FitRigid(m > 0 ? cv::Mat(model.mean + model.modes * fit.local) : model.mean, landmarks, fit);
    // Without modes there is nothing to alternate with, so one rigid fit is the answer.
    if (m == 0) break;
    cv::Mat j(2 * n, m, CV_64F), res(2 * n, 1, CV_64F);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 2; ++k) {
        double projected = k == 0 ? fit.tx : fit.ty;
        for (int c = 0; c < 3; ++c)
          projected += fit.s * fit.r(k, c) * model.mean.at<double>(i + c * n);
        // The residual is taken against the mean alone, not the currently deformed shape, so the
        // solve returns the whole of fit.local rather than a step to add to it.
        res.at<double>(i + k * n) = landmarks.at<double>(i + k * n) - projected;
        for (int mode = 0; mode < m; ++mode) {
          double v = 0;
          for (int c = 0; c < 3; ++c) v += fit.r(k, c) * model.modes.at<double>(i + c * n, mode);
          j.at<double>(i + k * n, mode) = fit.s * v;
        }
      }
    cv::Mat h = j.t() * j;
    // Weights each mode by its inverse variance, so rare deformations are held closer to zero: a
    // variance of 4 adds 0.25, a variance of 100 only 0.01. The added diagonal also keeps the
    // matrix positive definite, which Cholesky needs.
    for (int mode = 0; mode < m; ++mode)
      h.at<double>(mode, mode) += 1.0 / model.eigenvalues.at<double>(mode);
    cv::solve(h, j.t() * res, fit.local, cv::DECOMP_CHOLESKY);
  }
  return fit;
}

// Centred, unit-RMS copy of a 2n x 1 shape as an n x 2 matrix.
cv::Mat Normalised(const cv::Mat& shape) {
  cv::Mat rows = PointRows(shape);
  for (int c = 0; c < 2; ++c) rows.col(c) -= cv::mean(rows.col(c))[0];
  // The mean squared distance from the centroid becomes 1: points (3, 4) and (-3, -4) have RMS 5
  // and become (0.6, 0.8) and (-0.6, -0.8). The points must not all coincide.
  return rows / std::sqrt(rows.dot(rows) / rows.rows);
}

// Aligns the shapes to a common reference and re-estimates that reference as their mean, for eight
// rounds. The list must not be empty, as its first shape is the starting reference.
std::vector<cv::Mat> GeneralisedProcrustes(const std::vector<cv::Mat>& shapes) {
  std::vector<cv::Mat> aligned;
  for (const auto& s : shapes) aligned.push_back(Normalised(s));
  // The clone matters: the loop writes the aligned shapes in place and would otherwise alter the
  // reference while others are being matched to it.
  cv::Mat reference = aligned.front().clone();
  for (int iteration = 0; iteration < 8; ++iteration) {
    for (auto& a : aligned) {
      const cv::Matx22d sim = LandmarkDetector::SimilarityBetweenShapes(a, reference);
      cv::Mat moved = a * cv::Mat(sim).t();
      // Restoring unit RMS discards any scale change from the similarity, so shapes keep equal
      // weight in the mean.
      a = moved / std::sqrt(moved.dot(moved) / moved.rows);
    }
    cv::Mat mean = cv::Mat::zeros(aligned.front().size(), CV_64F);
    for (const auto& a : aligned) mean += a;
    mean /= static_cast<double>(aligned.size());
    // Averaging shapes that differ shrinks the result, so the reference is scaled back too.
    reference = mean / std::sqrt(mean.dot(mean) / mean.rows);
  }
  return aligned;
}

// 3 x n points of a 3n x 1 shape and back.
cv::Mat Columns(const cv::Mat& shape) {
  const int n = shape.rows / 3;
  cv::Mat out(3, n, CV_64F);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < n; ++i) out.at<double>(k, i) = shape.at<double>(i + k * n);
  return out;
}
cv::Mat Stacked(const cv::Mat& columns) {
  const int n = columns.cols;
  cv::Mat out(3 * n, 1, CV_64F);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < n; ++i) out.at<double>(i + k * n) = columns.at<double>(k, i);
  return out;
}

// Mirror-symmetric, centroid-centred copy of 3 x n points.
cv::Mat Symmetrised(const cv::Mat& points) {
  cv::Mat out(points.size(), CV_64F);
  for (int i = 0; i < points.cols; ++i) {
    const int j = kMirrorPartner[i];
    // Partners get opposite x: -30 and 34 become -32 and 32. A common x shift cancels in the
    // difference, so the input need not be centred on the mirror plane.
    out.at<double>(0, i) = (points.at<double>(0, i) - points.at<double>(0, j)) / 2.0;
    for (int k = 1; k < 3; ++k)
      out.at<double>(k, i) = (points.at<double>(k, i) + points.at<double>(k, j)) / 2.0;
  }
  for (int k = 0; k < 3; ++k) out.row(k) -= cv::mean(out.row(k))[0];
  return out;
}

// Tomasi-Kanade: rank-3 factorisation of the centred measurement matrix of the stable points,
// then the metric upgrade from the orthographic constraints (rows of each frame orthogonal and
// of equal length); every point is then triangulated from the recovered motion.
cv::Mat FactoriseMean(const std::vector<cv::Mat>& aligned) {
  const int frames = static_cast<int>(aligned.size());
  const int n = aligned.front().rows;
  const int stable = n - kFirstStablePoint;
  cv::Mat w(2 * frames, stable, CV_64F), wAll(2 * frames, n, CV_64F);
  for (int f = 0; f < frames; ++f) {
    for (int k = 0; k < 2; ++k) {
      // The centroid of the stable points is the origin for the jaw as well, so both matrices
      // share one translation per frame.
      const double centre = cv::mean(aligned[f].col(k).rowRange(kFirstStablePoint, n))[0];
      for (int i = 0; i < n; ++i) {
        const double v = aligned[f].at<double>(i, k) - centre;
        wAll.at<double>(2 * f + k, i) = v;
        if (i >= kFirstStablePoint) w.at<double>(2 * f + k, i - kFirstStablePoint) = v;
      }
    }
  }
  cv::SVD svd(w, cv::SVD::MODIFY_A);
  cv::Mat motion(2 * frames, 3, CV_64F);
  // Splits the singular values evenly between motion and shape. The split is arbitrary up to an
  // invertible 3 x 3 matrix Q, which the constraints below determine.
  for (int k = 0; k < 3; ++k) motion.col(k) = svd.u.col(k) * std::sqrt(svd.w.at<double>(k));
  // Symmetric L = Q Q^T with six unknowns l = (L00, L01, L02, L11, L12, L22).
  auto row = [](const double* a, const double* b) {
    // Coefficients of a * L * b^T in the six unknowns; an off-diagonal unknown collects two
    // products because L is symmetric.
    return cv::Matx<double, 1, 6>(a[0] * b[0], a[0] * b[1] + a[1] * b[0], a[0] * b[2] + a[2] * b[0],
                                  a[1] * b[1], a[1] * b[2] + a[2] * b[1], a[2] * b[2]);
  };
  cv::Mat constraints(2 * frames + 1, 6, CV_64F), rhs = cv::Mat::zeros(2 * frames + 1, 1, CV_64F);
  cv::Matx<double, 1, 6> norm = cv::Matx<double, 1, 6>::zeros();
  for (int f = 0; f < frames; ++f) {
    const double* i = motion.ptr<double>(2 * f);
    const double* j = motion.ptr<double>(2 * f + 1);
    // The two rows of a frame must have equal length after the upgrade, and the next line makes
    // them orthogonal.
    cv::Mat(row(i, i) - row(j, j)).copyTo(constraints.row(2 * f));
    cv::Mat(row(i, j)).copyTo(constraints.row(2 * f + 1));
    norm += row(i, i) + row(j, j);
  }
  // The constraints above are also met by L = 0. This row rules that out by asking for a mean
  // squared row length of 1, with both sides multiplied by the frame count.
  cv::Mat(norm * (1.0 / (2.0 * frames))).copyTo(constraints.row(2 * frames));
  rhs.at<double>(2 * frames) = 1.0 * frames;  // large weight on the scale row
  constraints.row(2 * frames) *= frames;
  cv::Mat l;
  cv::solve(constraints, rhs, l, cv::DECOMP_SVD);
  cv::Matx33d lm(l.at<double>(0), l.at<double>(1), l.at<double>(2), l.at<double>(1),
                 l.at<double>(3), l.at<double>(4), l.at<double>(2), l.at<double>(4),
                 l.at<double>(5));
  cv::Mat values, vectors;
  cv::eigen(cv::Mat(lm), values, vectors);
  // Noise can leave L with zero or negative eigenvalues. Raising them to a millionth of the
  // largest keeps the square root real and Q invertible.
  cv::Mat root = cv::Mat::zeros(3, 3, CV_64F);
  for (int k = 0; k < 3; ++k)
    root.at<double>(k, k) = std::sqrt(std::max(values.at<double>(k), 1e-6 * values.at<double>(0)));
  // OpenCV returns eigenvectors as rows, hence the transpose; Q * Q^T then gives back L.
  cv::Mat q = vectors.t() * root;
  cv::Mat metricMotion = motion * q;
  // Least squares over all frames places the jaw points too, though they had no say in the motion.
  // The result is still free up to a rotation or reflection, which CanonicalMean settles.
  return (metricMotion.t() * metricMotion).inv() * metricMotion.t() * wAll;  // 3 x n
}

// Rotates the factorised points into the frame of the frontal 2D mean (x right, y down, z away
// from the camera), resolves the depth reversal, symmetrises and scales to millimetres.
cv::Mat CanonicalMean(const cv::Mat& points, const cv::Mat& mean2D) {
  cv::Mat centred = points.clone();
  for (int k = 0; k < 3; ++k) centred.row(k) -= cv::mean(centred.row(k))[0];
  // The correlation of the 2D mean with the 3D points; its SVD gives the orthonormal rows that
  // best turn the points onto that mean.
  cv::Mat cross = mean2D * centred.t();  // 2 x 3
  cv::SVD svd(cross);
  cv::Mat rows = svd.u * svd.vt;  // 2 x 3, orthonormal rows
  cv::Vec3d r1(rows.ptr<double>(0)), r2(rows.ptr<double>(1));
  cv::Vec3d r3 = r1.cross(r2);
  cv::Mat r =
      (cv::Mat_<double>(3, 3) << r1[0], r1[1], r1[2], r2[0], r2[1], r2[2], r3[0], r3[1], r3[2]);
  cv::Mat out = r * centred;
  const double eyeDepth = (out.at<double>(2, 36) + out.at<double>(2, 45)) / 2.0;
  // Orthographic views fit equally well with depth reversed, so anatomy decides: with z away from
  // the camera, a nose at 0.2 behind eyes at 0.1 means the sign is wrong.
  if (out.at<double>(2, 30) > eyeDepth) out.row(2) *= -1.0;  // the nose tip must face the camera
  out = Symmetrised(out);
  // Measured after symmetrising, which can move the corners, so the returned distance is exact:
  // corners 1.8 apart are scaled by 50.
  const double eyes = cv::norm(out.col(36) - out.col(45));
  return out * (kOuterEyeCornersMm / eyes);
}

// Residuals of the labels against the posed model lifted into the model frame (minimum-norm).
cv::Mat LiftedResidual(const ShapeModel& model, const BuildFit& fit, const cv::Mat& labels) {
  const int n = model.Points();
  cv::Mat projected = Project(model, fit);
  cv::Mat lift(3 * n, 1, CV_64F);
  for (int i = 0; i < n; ++i) {
    const double dx = (labels.at<double>(i) - projected.at<double>(i)) / fit.s;
    const double dy = (labels.at<double>(i + n) - projected.at<double>(i + n)) / fit.s;
    // Moves the 2D error back along the two image axes of the pose. Depth along the viewing
    // direction is not observed, so it gets no correction.
    for (int k = 0; k < 3; ++k) lift.at<double>(i + k * n) = fit.r(0, k) * dx + fit.r(1, k) * dy;
  }
  return lift;
}

}  // namespace

LandmarkDetector::PDM ToPdm(const ShapeModel& model) {
  LandmarkDetector::PDM pdm;
  // Clones keep the returned PDM from sharing buffers with the model, as copying a cv::Mat only
  // copies its header.
  pdm.meanShape = model.mean.clone();
  pdm.principalComponents = model.modes.clone();
  pdm.eigenValues = model.eigenvalues.clone();
  return pdm;
}

ShapeModel BuildShapeModel(const std::vector<cv::Mat>& shapes, ShapeModelReport& report) {
  std::vector<cv::Mat> training;
  std::vector<cv::Mat> heldOut;
  // Holds out indices 9, 19, 29 and so on: 25 shapes give 23 for training and 2 for checking.
  // Fewer than ten leave none held out.
  for (size_t i = 0; i < shapes.size(); ++i)
    (i % 10 == 9 ? heldOut : training).push_back(shapes[i]);
  const std::vector<cv::Mat> aligned = GeneralisedProcrustes(training);
  cv::Mat mean2D = cv::Mat::zeros(aligned.front().size(), CV_64F);
  for (const auto& a : aligned) mean2D += a;
  mean2D = (mean2D / static_cast<double>(aligned.size())).t();  // 2 x n

  ShapeModel model;
  cv::Mat points = CanonicalMean(FactoriseMean(aligned), mean2D);
  model.mean = Stacked(points);
  // Starting with zero columns makes the first pass fit rigid poses only.
  model.modes = cv::Mat(model.mean.rows, 0, CV_64F);
  model.eigenvalues = cv::Mat(1, 0, CV_64F);

  // Non-rigid refinement: fit, lift the residuals, move the mean by their average and take
  // their principal components; twice, so the poses see the modes of the first pass.
  const int n = model.Points();
  // The loop runs three passes. Later ones use the modes of the pass before to get better poses,
  // then replace those modes entirely.
  for (int pass = 0; pass < 3; ++pass) {
    cv::Mat lifts(static_cast<int>(training.size()), 3 * n, CV_64F);
    for (size_t f = 0; f < training.size(); ++f) {
      BuildFit fit = FitForBuilding(model, training[f]);
      // Only the pose is kept from the fit. Clearing the local parameters makes the residual hold
      // the full deformation from the mean; otherwise the analysis would see only what the
      // previous modes had missed.
      fit.local = cv::Mat::zeros(model.Modes(), 1, CV_64F);
      cv::Mat lift = LiftedResidual(model, fit, training[f]);
      cv::Mat(lift.t()).copyTo(lifts.row(static_cast<int>(f)));
    }
    cv::Mat liftMean;
    cv::reduce(lifts, liftMean, 0, cv::REDUCE_AVG);
    // Symmetrising again keeps the mean mirror-symmetric and centred, which the average residual
    // does not guarantee.
    model.mean = Stacked(Symmetrised(Columns(model.mean + liftMean.t())));
    for (int f = 0; f < lifts.rows; ++f) lifts.row(f) -= liftMean;
    cv::Mat covariance = lifts.t() * lifts / static_cast<double>(lifts.rows);
    cv::Mat values, vectors;
    cv::eigen(covariance, values, vectors);
    const double total = cv::sum(values)[0];
    // Eigenvalues arrive in descending order. With 90, 8 and 2 the target is 97, so two modes are
    // kept and varianceKept is 0.98.
    int keep = 0;
    double kept = 0;
    while (keep < kMaxModes && kept < kVarianceToKeep * total) kept += values.at<double>(keep++);
    model.modes = vectors.rowRange(0, keep).t();
    model.eigenvalues = values.rowRange(0, keep).t();
    report.varianceKept = kept / total;
  }
  model.modes = model.modes.clone();
  model.eigenvalues = model.eigenvalues.clone();

  cv::Mat finalPoints = Columns(model.mean);
  report.faces = static_cast<int>(shapes.size());
  report.modes = model.Modes();
  // Measured afresh because the passes above move the mean away from the exact distance set in
  // CanonicalMean.
  report.outerEyeCorners = cv::norm(finalPoints.col(36) - finalPoints.col(45));
  report.jawEnds = cv::norm(finalPoints.col(0) - finalPoints.col(16));
  // Negative when the nose tip is nearer the camera than the eye corners.
  report.noseDepth = finalPoints.at<double>(2, 30) -
                     (finalPoints.at<double>(2, 36) + finalPoints.at<double>(2, 45)) / 2;
  for (int i = 0; i < n; ++i) {
    const int j = kMirrorPartner[i];
    const cv::Vec3d a(finalPoints.at<double>(0, i), finalPoints.at<double>(1, i),
                      finalPoints.at<double>(2, i));
    const cv::Vec3d b(-finalPoints.at<double>(0, j), finalPoints.at<double>(1, j),
                      finalPoints.at<double>(2, j));
    // The largest distance between a point and its reflected partner. It starts from the value
    // already in the report, so callers should pass a fresh one.
    report.asymmetry = std::max(report.asymmetry, cv::norm(a - b));
  }
  // The held-out check uses the detector's own fit.
  const LandmarkDetector::PDM pdm = ToPdm(model);
  double residual = 0;
  for (const auto& labels : heldOut) {
    const ShapeFit fit = FitToLandmarks(pdm, labels);
    cv::Mat fitted = Landmarks2D(pdm, fit.local, fit.pose);
    double error = 0;
    for (int i = 0; i < n; ++i)
      error += std::hypot(fitted.at<double>(i) - labels.at<double>(i),
                          fitted.at<double>(i + n) - labels.at<double>(i + n));
    const double iod = std::hypot(labels.at<double>(36) - labels.at<double>(45),
                                  labels.at<double>(36 + n) - labels.at<double>(45 + n));
    // Dividing by the distance between the outer eye corners removes the face's size: a mean error
    // of 3 with corners 120 apart counts as 0.025.
    residual += error / n / iod;
  }
  report.heldOutResidual = heldOut.empty() ? 0 : residual / heldOut.size();
  return model;
}

}  // namespace model_builder
