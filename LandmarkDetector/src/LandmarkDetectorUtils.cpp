#include "LandmarkDetector/src/LandmarkDetectorUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <string_view>
#include <vector>

namespace LandmarkDetector {

namespace {

constexpr std::string_view SourceName(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Model readers talk to standard output line by line; a flush after each line keeps the
// order right when stdout is a pipe and the process is interleaved with other writers.
__attribute__((format(printf, 2, 3))) void PrintError(int line, const char* format, ...) {
  constexpr std::string_view file = SourceName(__FILE__);
  std::printf("ERROR(%.*s,%d) : ", static_cast<int>(file.size()), file.data(), line);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

constexpr int kTypeMask = 0xFFF;
// One matrix holds less than 2^31 bytes: the stored format counts its data in int32.
constexpr std::int64_t kMaxDataBytes = std::numeric_limits<std::int32_t>::max();

// Returns the element count of a valid header, or -1 after reporting why it is not.
std::int64_t CheckedElementCount(std::istream& stream, int rows, int cols, int type) {
  const std::int64_t count = static_cast<std::int64_t>(rows) * cols;
  if (rows < 0 || cols < 0 || count > kMaxDataBytes / CV_ELEM_SIZE(type)) {
    PrintError(__LINE__, "Matrix size %d x %d of type %d is out of range!\n", rows, cols, type);
    stream.setstate(std::ios::failbit);
    return -1;
  }
  return count;
}

// Parses into a vector first so that the memory a damaged header could claim is bounded by
// the data actually present.
template <typename T>
bool ReadTextElements(std::istream& stream, int rows, int cols, int type, cv::Mat& out) {
  const std::int64_t count = static_cast<std::int64_t>(rows) * cols;
  std::vector<T> values;
  values.reserve(static_cast<size_t>(std::min<std::int64_t>(count, 1 << 16)));
  for (std::int64_t i = 0; i < count; ++i) {
    T value{};
    if constexpr (std::is_same_v<T, uchar>) {
      // The element is the character itself, not the number it spells.
      stream >> std::ws;
      const int c = stream.get();
      if (c == std::char_traits<char>::eof()) return false;
      value = static_cast<uchar>(c);
    } else {
      if (!(stream >> value)) return false;
    }
    values.push_back(value);
  }
  out.create(rows, cols, type);
  if (count > 0) std::memcpy(out.data, values.data(), values.size() * sizeof(T));
  return true;
}

// Bytes left in the stream, or -1 where the stream cannot tell (pipes).
std::int64_t RemainingBytes(std::istream& stream) {
  const auto here = stream.tellg();
  if (here < 0) return -1;
  stream.seekg(0, std::ios::end);
  const auto end = stream.tellg();
  stream.seekg(here);
  if (end < 0 || !stream) {
    stream.clear();
    stream.seekg(here);
    return -1;
  }
  return static_cast<std::int64_t>(end - here);
}

}  // namespace

bool LoadMatrixText(std::istream& stream, cv::Mat& out) {
  out.release();
  int rows = 0, cols = 0, storedType = 0;
  if (!(stream >> rows >> cols >> storedType)) {
    PrintError(__LINE__, "Could not read the matrix header!\n");
    return false;
  }
  const int type = storedType & kTypeMask;
  if (type != CV_8UC1 && type != CV_32SC1 && type != CV_32FC1 && type != CV_64FC1) {
    PrintError(__LINE__, "Unsupported Matrix type %d!\n", type);
    stream.setstate(std::ios::failbit);
    return false;
  }
  if (CheckedElementCount(stream, rows, cols, type) < 0) return false;

  cv::Mat matrix;
  bool read = false;
  switch (type) {
    case CV_8UC1:
      read = ReadTextElements<uchar>(stream, rows, cols, type, matrix);
      break;
    case CV_32SC1:
      read = ReadTextElements<std::int32_t>(stream, rows, cols, type, matrix);
      break;
    case CV_32FC1:
      read = ReadTextElements<float>(stream, rows, cols, type, matrix);
      break;
    case CV_64FC1:
      read = ReadTextElements<double>(stream, rows, cols, type, matrix);
      break;
  }
  if (!read) {
    PrintError(__LINE__, "Matrix data is truncated or unreadable (%d x %d, type %d)!\n", rows, cols,
               type);
    stream.setstate(std::ios::failbit);
    return false;
  }
  out = matrix;
  return true;
}

bool LoadMatrixBinary(std::istream& stream, cv::Mat& out) {
  out.release();
  std::int32_t header[3] = {0, 0, 0};
  if (!stream.read(reinterpret_cast<char*>(header), sizeof(header))) {
    PrintError(__LINE__, "Could not read the matrix header!\n");
    return false;
  }
  const int rows = header[0], cols = header[1], type = header[2] & kTypeMask;
  const std::int64_t count = CheckedElementCount(stream, rows, cols, type);
  if (count < 0) return false;
  const std::int64_t bytes = count * CV_ELEM_SIZE(type);

  // A seekable stream tells us up front whether the data is there, so a damaged header
  // cannot make us allocate gigabytes for a few bytes of file.
  const std::int64_t remaining = RemainingBytes(stream);
  bool read = remaining < 0 || remaining >= bytes;
  cv::Mat matrix;
  if (read && remaining >= 0) {
    matrix.create(rows, cols, type);
    read = bytes == 0 || stream.read(reinterpret_cast<char*>(matrix.data), bytes).good();
  } else if (read) {
    // Unknown length: grow in bounded chunks so the allocation follows the data.
    std::vector<char> data;
    constexpr std::int64_t kChunk = 1 << 20;
    while (read && static_cast<std::int64_t>(data.size()) < bytes) {
      const std::int64_t step = std::min<std::int64_t>(kChunk, bytes - data.size());
      const size_t start = data.size();
      data.resize(start + step);
      read = stream.read(data.data() + start, step).good();
    }
    if (read) {
      matrix.create(rows, cols, type);
      if (bytes > 0) std::memcpy(matrix.data, data.data(), bytes);
    }
  }
  if (!read) {
    PrintError(__LINE__, "Matrix data is truncated (%d x %d, type %d)!\n", rows, cols, type);
    stream.setstate(std::ios::failbit);
    return false;
  }
  out = matrix;
  return true;
}

void SkipModelComments(std::istream& stream) {
  for (;;) {
    const int next = stream.peek();
    if (next != '#' && next != ' ' && next != '\r' && next != '\n') return;
    stream.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
}

cv::Matx33d RotationFromEuler(const cv::Vec3d& eulerAngles) {
  const double s1 = std::sin(eulerAngles[0]), c1 = std::cos(eulerAngles[0]);
  const double s2 = std::sin(eulerAngles[1]), c2 = std::cos(eulerAngles[1]);
  const double s3 = std::sin(eulerAngles[2]), c3 = std::cos(eulerAngles[2]);
  return cv::Matx33d(c2 * c3, -c2 * s3, s2,                                     //
                     c1 * s3 + s1 * s2 * c3, c1 * c3 - s1 * s2 * s3, -s1 * c2,  //
                     s1 * s3 - c1 * s2 * c3, s1 * c3 + c1 * s2 * s3, c1 * c2);
}

cv::Vec3d EulerFromRotation(const cv::Matx33d& R) {
  // Read straight from the matrix entries: for a rotation these are the same angles the unit
  // quaternion gives, without its divisions by the scalar part (zero at half turns) and with
  // ry taken by atan2, which cannot leave [-pi/2, pi/2] the way asin's argument rounds past 1.
  const double cosY = std::hypot(R(0, 0), R(0, 1));
  const double ry = std::atan2(R(0, 2), cosY);
  if (cosY < 1e-10) {
    // With cos ry = 0 the matrix only holds rx + rz (ry = pi/2) or rz - rx (ry = -pi/2).
    const double combined = std::atan2(R(1, 0), R(1, 1));
    return {R(0, 2) > 0 ? combined : -combined, ry, 0.0};
  }
  return {std::atan2(-R(1, 2), R(2, 2)), ry, std::atan2(-R(0, 1), R(0, 0))};
}

cv::Vec3d EulerFromAxisAngle(const cv::Vec3d& axisAngle) {
  cv::Matx33d rotation;
  cv::Rodrigues(axisAngle, rotation);
  return EulerFromRotation(rotation);
}

cv::Vec3d AxisAngleFromRotation(const cv::Matx33d& rotation) {
  cv::Vec3d axisAngle;
  cv::Rodrigues(rotation, axisAngle);
  return axisAngle;
}

void NearestRotationMatrix(cv::Matx33d& matrix) {
  cv::Matx33d u, vt;
  cv::Matx31d w;
  cv::SVD::compute(matrix, w, u, vt);
  const double d = cv::determinant(u * vt) < 0 ? -1.0 : 1.0;
  matrix = u * cv::Matx33d::diag(cv::Vec3d(1.0, 1.0, d)) * vt;
}

cv::Matx22d RotationBetweenPointSets(const cv::Mat_<double>& from, const cv::Mat_<double>& to) {
  const cv::Mat_<double> h = from.t() * to;
  cv::Matx22d u, vt;
  cv::Matx21d w;
  cv::SVD::compute(cv::Matx22d(h), w, u, vt);
  const cv::Matx22d v = vt.t();
  const double d = cv::determinant(v * u.t());
  const cv::Matx22d correction(1.0, 0.0, 0.0, d > 0 ? 1.0 : -1.0);
  return v * correction * u.t();
}

cv::Matx22d SimilarityBetweenShapes(const cv::Mat_<double>& source,
                                    const cv::Mat_<double>& destination) {
  // Centred copies scaled to unit root-mean-square distance from their centroids.
  auto normalised = [](const cv::Mat_<double>& points, double& spread) {
    const int n = points.rows;
    double meanX = 0, meanY = 0;
    for (int i = 0; i < n; ++i) {
      meanX += points(i, 0);
      meanY += points(i, 1);
    }
    meanX /= n;
    meanY /= n;
    cv::Mat_<double> centred(n, 2);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      centred(i, 0) = points(i, 0) - meanX;
      centred(i, 1) = points(i, 1) - meanY;
      sum += centred(i, 0) * centred(i, 0) + centred(i, 1) * centred(i, 1);
    }
    spread = std::sqrt(sum / n);
    centred /= spread;
    return centred;
  };
  double sourceSpread = 0, destinationSpread = 0;
  const cv::Mat_<double> from = normalised(source, sourceSpread);
  const cv::Mat_<double> to = normalised(destination, destinationSpread);
  return RotationBetweenPointSets(from, to) * (destinationSpread / sourceSpread);
}

void ProjectPoints3D(cv::Mat_<double>& destination, const cv::Mat_<double>& points, double fx,
                     double fy, double cx, double cy) {
  destination = cv::Mat_<double>::zeros(points.rows, 2);
  for (int i = 0; i < points.rows; ++i) {
    const double x = points(i, 0), y = points(i, 1), z = points(i, 2);
    if (z != 0) {
      destination(i, 0) = x * fx / z + cx;
      destination(i, 1) = y * fy / z + cy;
    } else {
      destination(i, 0) = x;
      destination(i, 1) = y;
    }
  }
}

}  // namespace LandmarkDetector
