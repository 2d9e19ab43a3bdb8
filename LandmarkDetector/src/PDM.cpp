/*
 * Reads a linear 3D shape model from text, turns mode values and a pose into 2D landmarks, and
 * solves the reverse problem of finding pose and modes for given landmarks. A 3D shape is built
 * first from the mean and the weighted components; the projection and the Jacobian both start from
 * it. The fitter ties the parts together: it copies the visible points into a smaller model and
 * repeats shape, projection, Jacobian, linear solve and update there. The three matrices are the
 * only state, and a successful read guarantees that their sizes agree.
 */
#include "LandmarkDetector/src/PDM.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <locale>
#include <numbers>
#include <vector>

#include "LandmarkDetector/src/LandmarkDetectorUtils.h"

namespace LandmarkDetector {

namespace {

void PrintPDMError(const char* what) {
  std::printf("ERROR(PDM.cpp) : %s\n", what);
  std::fflush(stdout);
}

int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

// x_i = s * (row 0 of R) . (X, Y, Z) + tx, y_i likewise with row 1; depth is dropped.
void ProjectShape(const cv::Mat_<double>& shape3D, const cv::Vec6d& global, cv::Mat_<double>& out) {
  // Point i is read at rows i, n + i and 2n + i; with 68 points, point 2 sits at rows 2, 70 and
  // 138. The result keeps this block layout with only the x and y blocks.
  const int n = shape3D.rows / 3;
  const double s = global[0], tx = global[4], ty = global[5];
  const cv::Matx33d R = RotationFromEuler({global[1], global[2], global[3]});
  out.create(2 * n, 1);
  for (int i = 0; i < n; ++i) {
    const double X = shape3D(i), Y = shape3D(n + i), Z = shape3D(2 * n + i);
    out(i) = s * (R(0, 0) * X + R(0, 1) * Y + R(0, 2) * Z) + tx;
    out(n + i) = s * (R(1, 0) * X + R(1, 1) * Y + R(1, 2) * Z) + ty;
  }
}

bool AllFinite(const cv::Vec6d& values) {
  for (double v : values.val)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

// Copying a cv::Mat shares its elements, so each matrix is cloned; otherwise a write through one
// model would show up in its copies.
PDM::PDM(const PDM& other)
    : meanShape(other.meanShape.clone()),
      principalComponents(other.principalComponents.clone()),
      eigenValues(other.eigenValues.clone()) {}

PDM& PDM::operator=(const PDM& other) {
  if (this != &other) {
    meanShape = other.meanShape.clone();
    principalComponents = other.principalComponents.clone();
    eigenValues = other.eigenValues.clone();
  }
  return *this;
}

void PDM::Clear() {
  meanShape.release();
  principalComponents.release();
  eigenValues.release();
}

bool PDM::Read(const std::string& location) {
  std::ifstream file(location);
  if (!file) {
    Clear();
    std::printf("ERROR(PDM.cpp) : Could not open the PDM file %s\n", location.c_str());
    std::fflush(stdout);
    return false;
  }
  // The numbers must parse with a decimal point whatever the program's global locale is; under one
  // with a decimal comma, 1.5 would not read as one and a half.
  file.imbue(std::locale::classic());
  return Read(file);
}

// The model is cleared up front and the members are set only after the three matrices have been
// checked against each other, so no failing return leaves it half replaced.
bool PDM::Read(std::istream& stream) {
  Clear();
  cv::Mat matrices[3];
  const char* names[3] = {"mean shape", "principal components", "eigenvalues"};
  for (int i = 0; i < 3; ++i) {
    SkipModelComments(stream);
    if (!LoadMatrixText(stream, matrices[i])) {
      std::printf("ERROR(PDM.cpp) : Could not read the PDM's %s\n", names[i]);
      std::fflush(stdout);
      return false;
    }
    // This has to come before elements are read as doubles below. It also lets the final
    // assignments take over the buffers without a conversion.
    if (matrices[i].type() != CV_64FC1) {
      std::printf("ERROR(PDM.cpp) : The PDM's %s are not stored as doubles (type %d)\n", names[i],
                  matrices[i].type());
      std::fflush(stdout);
      return false;
    }
  }
  const cv::Mat& mean = matrices[0];
  const cv::Mat& components = matrices[1];
  const cv::Mat& eigen = matrices[2];
  // Rows that do not divide by 3 cannot be split into equal x, y and z blocks: 204 rows make 68
  // points, while 205 are refused.
  if (mean.cols != 1 || mean.rows == 0 || mean.rows % 3 != 0) {
    PrintPDMError("The PDM's mean shape is not a 3n x 1 column");
    return false;
  }
  if (components.rows != mean.rows) {
    PrintPDMError("The PDM's principal components do not match its mean shape");
    return false;
  }
  if (eigen.rows != 1 || eigen.cols != components.cols) {
    PrintPDMError("The PDM's eigenvalues are not one row with a value per mode");
    return false;
  }
  // Every fit divides by the eigenvalues and takes their roots.
  for (int j = 0; j < eigen.cols; ++j) {
    // The comparison is negated so that NaN, which compares false with everything, is refused
    // together with zero and negative values.
    if (!(eigen.at<double>(0, j) > 0)) {
      PrintPDMError("The PDM has an eigenvalue that is not positive");
      return false;
    }
  }
  meanShape = mean;
  principalComponents = components;
  eigenValues = eigen;
  return true;
}

void PDM::Shape3D(cv::Mat_<double>& out, const cv::Mat_<double>& local) const {
  // Without mode values, or without modes, the shape is the mean. It is cloned so that a caller
  // can change the result without touching the model.
  if (local.empty() || principalComponents.cols == 0) {
    out = meanShape.clone();
    return;
  }
  const int m = principalComponents.cols;
  // Sizes that do not match go to OpenCV's matrix operations, which raise an error for them; the
  // loop below has no such check and would read outside the column.
  if (local.rows != m || local.cols != 1) {
    out = meanShape + principalComponents * local;
    return;
  }
  // Each row's modes summed first, in order, then added to the mean: the order of the
  // reference matrix product, without its call overhead (this runs several times in every
  // mean-shift iteration).
  out.create(meanShape.rows, 1);
  const double* modes = local[0];
  // The step is counted in elements, so a column cut from a wider matrix is walked correctly; for
  // a continuous m x 1 column it is 1.
  const size_t step = local.step1();
  for (int row = 0; row < meanShape.rows; ++row) {
    const double* component = principalComponents[row];
    double sum = 0.0;
    for (int j = 0; j < m; ++j) sum += component[j] * modes[j * step];
    out(row) = meanShape(row) + sum;
  }
}

void PDM::ProjectShape3D(const cv::Mat_<double>& shape3D, const cv::Vec6d& global,
                         cv::Mat_<double>& out) {
  ProjectShape(shape3D, global, out);
}

void PDM::Landmarks2D(cv::Mat_<double>& out, const cv::Mat_<double>& local,
                      const cv::Vec6d& global) const {
  cv::Mat_<double> shape;
  Shape3D(shape, local);
  ProjectShape(shape, global, out);
}

// The extent is measured after rotation, since a turned shape covers a different width and height
// than a frontal one. The two axis ratios are averaged, so the box may have another aspect ratio
// than the shape: an extent of 100 x 120 in a box of 200 x 120 gives (2 + 1) / 2 = 1.5, and the
// shape then spans 150 x 180 about the box centre.
void PDM::InitFromBox(cv::Vec6d& global, const cv::Rect_<double>& box,
                      const cv::Mat_<double>& local, const cv::Vec3d& rotation) const {
  cv::Mat_<double> shape;
  Shape3D(shape, local);
  const int n = NumberOfPoints();
  const cv::Matx33d R = RotationFromEuler(rotation);
  double minX = HUGE_VAL, maxX = -HUGE_VAL, minY = HUGE_VAL, maxY = -HUGE_VAL;
  for (int i = 0; i < n; ++i) {
    const cv::Vec3d p = R * cv::Vec3d(shape(i), shape(n + i), shape(2 * n + i));
    minX = std::min(minX, p[0]);
    maxX = std::max(maxX, p[0]);
    minY = std::min(minY, p[1]);
    maxY = std::max(maxY, p[1]);
  }
  const double width = std::abs(maxX - minX), height = std::abs(maxY - minY);
  double scale = 1.0;
  if (width > 0 && height > 0) {
    scale = (box.width / width + box.height / height) / 2.0;
  } else if (width > 0) {
    scale = box.width / width;
  } else if (height > 0) {
    scale = box.height / height;
  }
  // With no points the loop leaves the infinities in place, and adding them would make the
  // translation NaN; zeros put it on the box centre.
  if (n == 0) minX = maxX = minY = maxY = 0;
  const double tx = box.x + box.width / 2.0 - scale * (minX + maxX) / 2.0;
  const double ty = box.y + box.height / 2.0 - scale * (minY + maxY) / 2.0;
  global = cv::Vec6d(scale, rotation[0], rotation[1], rotation[2], tx, ty);
}

void PDM::ShapeBounds(cv::Rect& out, const cv::Vec6d& global, const cv::Mat_<double>& local) const {
  cv::Mat_<double> landmarks;
  Landmarks2D(landmarks, local, global);
  const int n = NumberOfPoints();
  if (n == 0) {
    out = cv::Rect();
    return;
  }
  double minX, maxX, minY, maxY;
  cv::minMaxLoc(landmarks.rowRange(0, n), &minX, &maxX);
  cv::minMaxLoc(landmarks.rowRange(n, 2 * n), &minY, &maxY);
  // The size comes from the exact extent, not from the truncated corners: x from 10.6 to 20.4
  // gives x = 10 and width 9, as 9.8 is cut. The box can therefore end short of the outermost
  // points.
  out = cv::Rect(TruncateToInt(minX), TruncateToInt(minY), TruncateToInt(std::abs(maxX - minX)),
                 TruncateToInt(std::abs(maxY - minY)));
}

// Builds the shape in double from the float parameters, takes J there, and scales J's rows before
// transposing. A weight of 0 removes that coordinate from the products JwT * J and JwT * residual
// a fit is solved from.
void PDM::Jacobian(const cv::Mat_<float>& local, const cv::Vec6d& global, bool withModes,
                   cv::Mat_<float>& J, const cv::Mat_<float>& W, cv::Mat_<float>& JwT) const {
  cv::Mat_<double> localDouble;
  local.convertTo(localDouble, CV_64F);
  cv::Mat_<double> shape;
  Shape3D(shape, localDouble);
  JacobianAt(shape, global, withModes, J);
  if (W.empty()) {
    cv::transpose(J, JwT);
    return;
  }
  // Weighted whenever weights are given: a diagonal whose sum happens to equal its length is
  // not necessarily the identity.
  cv::Mat_<float> weighted(J.size());
  for (int k = 0; k < J.rows; ++k) {
    const float weight = W(k, k);
    const float* source = J[k];
    float* target = weighted[k];
    for (int c = 0; c < J.cols; ++c) target[c] = source[c] * weight;
  }
  cv::transpose(weighted, JwT);
}

// The block offsets use this model's point count, so the shape must have been made from this
// model. Each row is one projected coordinate, x rows before y rows, and each column its
// derivative by one parameter.
void PDM::JacobianAt(const cv::Mat_<double>& shape, const cv::Vec6d& global, bool withModes,
                     cv::Mat_<float>& J) const {
  const int n = NumberOfPoints();
  const int m = withModes ? NumberOfModes() : 0;
  const cv::Matx33f R = RotationFromEuler({global[1], global[2], global[3]});
  const float s = static_cast<float>(global[0]);
  J.create(2 * n, 6 + m);
  for (int i = 0; i < n; ++i) {
    const float X = static_cast<float>(shape(i));
    const float Y = static_cast<float>(shape(n + i));
    const float Z = static_cast<float>(shape(2 * n + i));
    float* rowX = J[i];
    float* rowY = J[n + i];
    // Columns: scale, small rotations about the model's x, y, z axes applied after R, tx, ty.
    rowX[0] = X * R(0, 0) + Y * R(0, 1) + Z * R(0, 2);
    // A small rotation w moves a model point P by w x P before R is applied. About the x axis that
    // is (0, -Z, Y), and row 0 of R times it gives Y * R(0, 2) - Z * R(0, 1); the other rotation
    // columns follow in the same way. ApplyUpdate must compose in this same order for the
    // derivatives to fit.
    rowX[1] = s * (Y * R(0, 2) - Z * R(0, 1));
    rowX[2] = -s * (X * R(0, 2) - Z * R(0, 0));
    rowX[3] = s * (X * R(0, 1) - Y * R(0, 0));
    rowX[4] = 1.0f;
    rowX[5] = 0.0f;
    rowY[0] = X * R(1, 0) + Y * R(1, 1) + Z * R(1, 2);
    rowY[1] = s * (Y * R(1, 2) - Z * R(1, 1));
    rowY[2] = -s * (X * R(1, 2) - Z * R(1, 0));
    rowY[3] = s * (X * R(1, 1) - Y * R(1, 0));
    rowY[4] = 0.0f;
    rowY[5] = 1.0f;
    // A mode shifts the points along its component, so its column is that displacement rotated and
    // scaled, with no translation.
    for (int j = 0; j < m; ++j) {
      const double Vx = principalComponents(i, j);
      const double Vy = principalComponents(n + i, j);
      const double Vz = principalComponents(2 * n + i, j);
      rowX[6 + j] = static_cast<float>(s * (R(0, 0) * Vx + R(0, 1) * Vy + R(0, 2) * Vz));
      rowY[6 + j] = static_cast<float>(s * (R(1, 0) * Vx + R(1, 1) * Vy + R(1, 2) * Vz));
    }
  }
}

void PDM::RigidJacobian(const cv::Mat_<float>& local, const cv::Vec6d& global, cv::Mat_<float>& J,
                        const cv::Mat_<float>& W, cv::Mat_<float>& JwT) const {
  Jacobian(local, global, false, J, W, JwT);
}

void PDM::FullJacobian(const cv::Mat_<float>& local, const cv::Vec6d& global, cv::Mat_<float>& J,
                       const cv::Mat_<float>& W, cv::Mat_<float>& JwT) const {
  Jacobian(local, global, true, J, W, JwT);
}

// The rows follow the Jacobian's columns: scale, three rotations, two translations, then the
// modes. Euler angles do not add as rotations do, so the increment is multiplied onto the right of
// the current matrix and the product is turned back into angles.
void PDM::ApplyUpdate(const cv::Mat_<float>& update, cv::Mat_<float>& local,
                      cv::Vec6d& global) const {
  global[0] += update(0);
  global[4] += update(4);
  global[5] += update(5);

  const cv::Matx33d current = RotationFromEuler({global[1], global[2], global[3]});
  // First-order rotation of the increment, made a true rotation before composing.
  cv::Matx33d increment(1.0, -update(3), update(2),  //
                        update(3), 1.0, -update(1),  //
                        -update(2), update(1), 1.0);
  // The first-order matrix is not orthonormal: with update(3) = 0.1 alone, its first column has
  // length of about 1.005.
  NearestRotationMatrix(increment);
  const cv::Vec3d euler = EulerFromAxisAngle(AxisAngleFromRotation(current * increment));
  global[1] = euler[0];
  global[2] = euler[1];
  global[3] = euler[2];

  // A 6-row update carries no modes and leaves `local` untouched. An empty `local` stands for
  // zeros and must get its size before the addition.
  const int modes = update.rows - 6;
  if (modes > 0) {
    if (local.empty()) local = cv::Mat_<float>::zeros(modes, 1);
    local += update.rowRange(6, update.rows);
  }
}

void PDM::ClampParameters(cv::Mat_<float>& local, cv::Vec6d& global,
                          const DetectorParameters& parameters) const {
  // Taking the smaller count keeps an empty or short column in range. A mode with eigenvalue 4 has
  // deviation 2 and limit 6, so 7.5 becomes 6 and -7.5 becomes -6.
  const int m = std::min(NumberOfModes(), local.rows);
  for (int j = 0; j < m; ++j) {
    const double limit = 3.0 * std::sqrt(eigenValues(0, j));
    if (std::abs(local(j)) > limit) local(j) = static_cast<float>(local(j) > 0 ? limit : -limit);
  }
  if (parameters.limitPose) {
    constexpr double kHalfPi = 1.5707963267948966;
    for (int k = 1; k <= 3; ++k) global[k] = std::clamp(global[k], -kHalfPi, kHalfPi);
  }
}

// Damped Gauss-Newton with a prior on the modes: each round solves (JwT * J + prior) * step = JwT
// * residual - prior * local. The work is done on local variables, and the outputs are written
// only after the loop has ended normally.
bool PDM::FitToLandmarks(cv::Vec6d& outGlobal, cv::Mat_<double>& outLocal,
                         const cv::Mat_<double>& landmarks, const cv::Vec3d& rotation) const {
  const int n = NumberOfPoints();
  const int m = NumberOfModes();
  if (Empty() || landmarks.rows != 2 * n || landmarks.cols != 1) return false;

  // The model and target restricted to the visible points; invisible ones have x exactly 0.
  std::vector<int> visible;
  for (int i = 0; i < n; ++i)
    if (landmarks(i) != 0.0) visible.push_back(i);
  const int nv = static_cast<int>(visible.size());
  if (nv == 0) return false;

  // A model of just the visible points lets the ordinary projection and Jacobian code run
  // unchanged. Eigenvalues belong to modes rather than points, so they are shared and only read.
  PDM reduced;
  reduced.meanShape.create(3 * nv, 1);
  reduced.principalComponents.create(3 * nv, m);
  reduced.eigenValues = eigenValues;
  cv::Mat_<double> target(2 * nv, 1);
  for (int k = 0; k < nv; ++k) {
    for (int block = 0; block < 3; ++block) {
      reduced.meanShape(block * nv + k) = meanShape(block * n + visible[k]);
      if (m > 0) {
        principalComponents.row(block * n + visible[k])
            .copyTo(reduced.principalComponents.row(block * nv + k));
      }
    }
    target(k) = landmarks(visible[k]);
    target(nv + k) = landmarks(n + visible[k]);
  }

  double minX, maxX, minY, maxY;
  cv::minMaxLoc(target.rowRange(0, nv), &minX, &maxX);
  cv::minMaxLoc(target.rowRange(nv, 2 * nv), &minY, &maxY);
  cv::Rect modelBox;
  reduced.ShapeBounds(modelBox, cv::Vec6d(1, 0, 0, 0, 0, 0), cv::Mat_<double>());
  // These extents were truncated to whole units and are divisors below, so a frontal mean shape
  // less than one unit wide or high cannot be fitted.
  if (modelBox.width == 0 || modelBox.height == 0) return false;

  // Landmarks spanning 200 x 150 against a model box of 100 x 100 start at (2 + 1.5) / 2 = 1.75.
  const double startScale =
      (std::abs(maxX - minX) / modelBox.width + std::abs(maxY - minY) / modelBox.height) / 2.0;
  cv::Vec6d global(startScale, rotation[0], rotation[1], rotation[2], (minX + maxX) / 2.0,
                   (minY + maxY) / 2.0);
  cv::Mat_<float> local = cv::Mat_<float>::zeros(m, 1);

  // The six pose entries stay 0, so the pose is not penalised. A mode with eigenvalue 4 gets 0.25
  // and one with 0.5 gets 2, which holds low-variance modes closer to zero.
  cv::Mat_<float> regularisation = cv::Mat_<float>::zeros(6 + m, 6 + m);
  for (int j = 0; j < m; ++j)
    regularisation(6 + j, 6 + j) = static_cast<float>(1.0 / eigenValues(j));

  cv::Mat_<double> projection;
  ProjectShape(reduced.meanShape, global, projection);
  double previousError = cv::norm(projection, target, cv::NORM_L2);

  cv::Mat_<double> shape, localDouble;
  cv::Mat_<float> residual, J, JwT, b, A, step;
  int worseSteps = 0;
  for (int iteration = 0; iteration < 1000; ++iteration) {
    local.convertTo(localDouble, CV_64F);
    reduced.Shape3D(shape, localDouble);
    ProjectShape(shape, global, projection);
    cv::Mat_<double>(target - projection).convertTo(residual, CV_32F);

    reduced.FullJacobian(local, global, J, cv::Mat_<float>(), JwT);
    b = JwT * residual;
    // The prior's gradient pulls each mode back toward zero: a value of 2 with weight 0.25 takes
    // 0.5 off its entry.
    for (int j = 0; j < m; ++j) b(6 + j) -= local(j) * regularisation(6 + j, 6 + j);
    A = JwT * J + regularisation;
    // Cholesky reports failure when A is not positive definite; the range check catches a solution
    // that came out as NaN or infinite.
    if (!cv::solve(A, b, step, cv::DECOMP_CHOLESKY) || !cv::checkRange(step)) return false;
    // The equations are linear only near the current rotation, so half of the solved step is
    // taken.
    step *= 0.5f;

    reduced.ApplyUpdate(step, local, global);
    if (!AllFinite(global) || !cv::checkRange(local)) return false;

    // The error is measured with this iteration's shape and the new pose.
    ProjectShape(shape, global, projection);
    const double error = cv::norm(projection, target, cv::NORM_L2);
    if (!std::isfinite(error)) return false;
    // Counts rounds that cut the error by less than 0.1 percent or raise it, and stops at the
    // fifth. Better rounds in between do not reset the count.
    if (error > 0.999 * previousError && ++worseSteps == 5) break;
    previousError = error;
  }
  outGlobal = global;
  local.convertTo(outLocal, CV_64F);
  return true;
}

}  // namespace LandmarkDetector
