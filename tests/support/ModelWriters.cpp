/*
 * Serialises matrices and shape models to streams, and builds a synthetic face to feed them. The
 * matrix writers are the shared base: each puts rows, columns and the OpenCV type ahead of the
 * elements and reports the stream's state. WriteModelFile runs a caller's body against a memory
 * buffer and goes to the disk only once that body has succeeded, so a body may fail at any point.
 * The shape model writers check the dimensions first, then emit three commented text matrices in a
 * fixed order.
 */
#include "tests/support/ModelWriters.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>

#include "platform/foundation/FileSystem.h"

namespace ModelWriters {

namespace {

// T has to be the matrix's real element type, because the row pointer reinterprets the bytes
// without converting them. Fetching it per row also handles a view whose rows are not adjacent in
// memory.
template <typename T>
void WriteRows(std::ostream& stream, const cv::Mat& matrix) {
  for (int r = 0; r < matrix.rows; ++r) {
    const T* row = matrix.ptr<T>(r);
    for (int c = 0; c < matrix.cols; ++c) {
      if (c > 0) stream << ' ';
      stream << row[c];
    }
    stream << '\n';
  }
}

}  // namespace

bool WriteMatrixText(std::ostream& stream, const cv::Mat& matrix) {
  const int type = matrix.type();
  if (type != CV_32SC1 && type != CV_32FC1 && type != CV_64FC1) return false;
  // "nan" and "inf" do not parse back: refuse them rather than write an unreadable model.
  if (type != CV_32SC1 && !cv::checkRange(matrix)) return false;
  stream << matrix.rows << ' ' << matrix.cols << ' ' << type << '\n';
  // Reading back bit for bit takes 9 significant digits for float and 17 for double. The caller's
  // precision is put back afterwards so that later output on the same stream is unaffected.
  const auto oldPrecision = stream.precision();
  switch (type) {
    case CV_32SC1:
      WriteRows<std::int32_t>(stream, matrix);
      break;
    case CV_32FC1:
      stream.precision(std::numeric_limits<float>::max_digits10);
      WriteRows<float>(stream, matrix);
      break;
    case CV_64FC1:
      stream.precision(std::numeric_limits<double>::max_digits10);
      WriteRows<double>(stream, matrix);
      break;
  }
  stream.precision(oldPrecision);
  return static_cast<bool>(stream);
}

bool WriteMatrixBinary(std::ostream& stream, const cv::Mat& matrix) {
  const std::int32_t header[3] = {matrix.rows, matrix.cols, matrix.type()};
  stream.write(reinterpret_cast<const char*>(header), sizeof(header));
  const size_t rowBytes = static_cast<size_t>(matrix.cols) * matrix.elemSize();
  // Rows go out one at a time because a view into a larger matrix has gaps between them. With no
  // columns only the header is written.
  for (int r = 0; r < matrix.rows && rowBytes > 0; ++r) {
    stream.write(reinterpret_cast<const char*>(matrix.ptr(r)),
                 static_cast<std::streamsize>(rowBytes));
  }
  return static_cast<bool>(stream);
}

void WriteComment(std::ostream& stream, std::string_view text) {
  stream << "# ";
  // A line break kept here would end the comment and leave the rest of the text to be read as
  // data.
  for (char c : text) stream << (c == '\n' || c == '\r' ? ' ' : c);
  stream << '\n';
}

bool WriteModelFile(const std::string& path, bool binary,
                    const std::function<bool(std::ostream&)>& body) {
  // The whole file in memory, then the project's one atomic writer.
  std::ostringstream file(binary ? std::ios::out | std::ios::binary : std::ios::out);
  // Another global locale could print a decimal comma or group digits, which would garble the
  // numbers.
  file.imbue(std::locale::classic());
  if (!body(file) || !file.good()) return false;
  const std::string bytes = file.str();
  return writeFileAtomically(path, bytes.data(), bytes.size());
}

}  // namespace ModelWriters

namespace ModelWriters {

namespace {

// A model without modes passes if its components are 3n x 0 and its eigenvalues 1 x 0. The negated
// comparison also refuses NaN, which a test for <= 0 would let through.
bool ReadablePDM(const LandmarkDetector::PDM& pdm) {
  const cv::Mat_<double>& mean = pdm.meanShape;
  const cv::Mat_<double>& components = pdm.principalComponents;
  const cv::Mat_<double>& eigen = pdm.eigenValues;
  if (mean.empty() || mean.cols != 1 || mean.rows % 3 != 0) return false;
  if (components.rows != mean.rows || eigen.rows != 1 || eigen.cols != components.cols)
    return false;
  for (int j = 0; j < eigen.cols; ++j)
    if (!(eigen(0, j) > 0)) return false;
  return true;
}

}  // namespace

bool WritePDM(std::ostream& stream, const LandmarkDetector::PDM& pdm) {
  if (!ReadablePDM(pdm)) return false;
  WriteComment(stream, "The mean shape: 3n x 1, the x of every point, then every y, then every z");
  if (!WriteMatrixText(stream, pdm.meanShape)) return false;
  WriteComment(stream, "Principal components: 3n x m, one mode per column, rows as the mean");
  if (!WriteMatrixText(stream, pdm.principalComponents)) return false;
  WriteComment(stream, "Eigenvalues: 1 x m, the variance of each mode");
  return WriteMatrixText(stream, pdm.eigenValues);
}

bool WritePDMFile(const std::string& path, const LandmarkDetector::PDM& pdm) {
  if (!ReadablePDM(pdm)) return false;
  return WriteModelFile(path, false,
                        [&pdm](std::ostream& stream) { return WritePDM(stream, pdm); });
}

// The groups are appended in landmark order and must add up to n: 17 jaw, 10 brow, 4 bridge, 5
// nostril, 12 eye, 12 outer lip and 8 inner lip points make 68. Moving a group renumbers the
// points after it.
LandmarkDetector::PDM SyntheticFacePDM(int modes, std::uint64_t seed) {
  constexpr int n = 68;
  constexpr double pi = 3.14159265358979323846;
  std::vector<cv::Point3d> points;
  points.reserve(n);
  for (int i = 0; i <= 16; ++i) {  // jaw, ear to ear under the chin
    const double t = pi * i / 16.0;
    points.emplace_back(-70.0 * std::cos(t), -10.0 + 75.0 * std::sin(t),
                        45.0 * std::abs(std::cos(t)));
  }
  for (int side : {-1, 1}) {  // brows, left then right, each drawn left to right
    for (int k = 0; k < 5; ++k) {
      const double x = side < 0 ? -55.0 + 10.0 * k : 15.0 + 10.0 * k;
      const double arch = std::sin(pi * (k + 0.5) / 5.0);
      points.emplace_back(x, -38.0 - 6.0 * arch, -8.0 - 4.0 * arch);
    }
  }
  for (int k = 0; k < 4; ++k)
    points.emplace_back(0.0, -30.0 + 11.0 * k, -15.0 - 6.0 * k);  // bridge
  for (int k = 0; k < 5; ++k) {                                   // nostrils
    const double x = -12.0 + 6.0 * k;
    points.emplace_back(x, 8.0 - 2.0 * std::cos(pi * k / 4.0), -22.0 + 0.05 * x * x);
  }
  for (int side : {-1, 1}) {  // eyes: outer (or inner) corner first, clockwise
    const double centre = 32.0 * side;
    for (int k = 0; k < 6; ++k) {
      // Both eyes start at their smaller x: k = 0 gives -44 on the left and 20 on the right, k = 3
      // gives -20 and 44. Since y points down, k = 1 and 2 form the upper lid at about -29.3, and
      // 4 and 5 the lower at about -20.7.
      const double a = pi + side * (pi / 3.0) * k;
      points.emplace_back(centre + 12.0 * std::cos(a), -25.0 - 5.0 * std::sin(pi * k / 3.0), -5.0);
    }
  }
  for (int k = 0; k < 12; ++k) {  // outer lips from the left corner, over the top
    const double a = pi - 2.0 * pi * k / 12.0;
    points.emplace_back(25.0 * std::cos(a), 32.0 - 12.0 * std::sin(a),
                        -14.0 + 4.0 * std::abs(std::cos(a)));
  }
  for (int k = 0; k < 8; ++k) {  // inner lips
    const double a = pi - 2.0 * pi * k / 8.0;
    points.emplace_back(15.0 * std::cos(a), 32.0 - 5.0 * std::sin(a), -13.0);
  }

  LandmarkDetector::PDM pdm;
  pdm.meanShape.create(3 * n, 1);
  cv::Point3d centroid(0, 0, 0);
  for (const cv::Point3d& p : points) centroid += p * (1.0 / n);
  for (int i = 0; i < n; ++i) {
    pdm.meanShape(i) = points[i].x - centroid.x;
    pdm.meanShape(n + i) = points[i].y - centroid.y;
    pdm.meanShape(2 * n + i) = points[i].z - centroid.z;
  }

  if (modes > 0) {
    cv::RNG rng(seed);
    cv::Mat_<double> random(3 * n, modes);
    rng.fill(random, cv::RNG::NORMAL, 0.0, 1.0);
    // The left singular vectors of a random matrix serve as modes. There are at most 204 of them
    // (3 x 68), so modes must not exceed that or the components and eigenvalues disagree in size.
    cv::Mat w, u, vt;
    cv::SVD::compute(random, w, u, vt);
    pdm.principalComponents = u;  // orthonormal columns
  } else {
    pdm.principalComponents.create(3 * n, 0);
  }
  pdm.eigenValues.create(1, modes);
  for (int j = 0; j < modes; ++j) pdm.eigenValues(0, j) = 400.0 / (j + 1);
  return pdm;
}

}  // namespace ModelWriters
