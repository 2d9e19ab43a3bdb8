#include "tests/support/ModelWriters.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <locale>

namespace ModelWriters {

namespace {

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
  const auto oldPrecision = stream.precision();
  switch (type) {
    case CV_32SC1: WriteRows<std::int32_t>(stream, matrix); break;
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
  for (int r = 0; r < matrix.rows && rowBytes > 0; ++r) {
    stream.write(reinterpret_cast<const char*>(matrix.ptr(r)),
                 static_cast<std::streamsize>(rowBytes));
  }
  return static_cast<bool>(stream);
}

void WriteComment(std::ostream& stream, std::string_view text) {
  stream << "# ";
  for (char c : text) stream << (c == '\n' || c == '\r' ? ' ' : c);
  stream << '\n';
}

bool WriteModelFile(const std::string& path, bool binary,
                    const std::function<bool(std::ostream&)>& body) {
  const std::string temporary = path + ".tmp";
  bool written = false;
  {
    std::ofstream file(temporary, binary ? std::ios::binary | std::ios::trunc : std::ios::trunc);
    if (!file) return false;
    file.imbue(std::locale::classic());
    written = body(file) && file.flush().good();
  }
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace ModelWriters
