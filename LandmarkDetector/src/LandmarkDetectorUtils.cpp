#include "LandmarkDetector/src/LandmarkDetectorUtils.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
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
template <typename... Args>
void PrintError(int line, const char* format, Args... args) {
  constexpr std::string_view file = SourceName(__FILE__);
  std::printf("ERROR(%.*s,%d) : ", static_cast<int>(file.size()), file.data(), line);
  std::printf(format, args...);
  std::fflush(stdout);
}

constexpr int kTypeMask = 0xFFF;
// One matrix holds less than 2^31 bytes: the stored format counts its data in int32.
constexpr std::int64_t kMaxDataBytes = std::numeric_limits<std::int32_t>::max();

// Returns the element count of a valid header, or -1 after reporting why it is not.
std::int64_t CheckedElementCount(std::istream& stream, int rows, int cols, int type) {
  const std::int64_t count = static_cast<std::int64_t>(rows) * cols;
  if (rows < 0 || cols < 0 || count * CV_ELEM_SIZE(type) > kMaxDataBytes) {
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
    case CV_8UC1: read = ReadTextElements<uchar>(stream, rows, cols, type, matrix); break;
    case CV_32SC1: read = ReadTextElements<std::int32_t>(stream, rows, cols, type, matrix); break;
    case CV_32FC1: read = ReadTextElements<float>(stream, rows, cols, type, matrix); break;
    case CV_64FC1: read = ReadTextElements<double>(stream, rows, cols, type, matrix); break;
  }
  if (!read) {
    PrintError(__LINE__, "Matrix data is truncated or unreadable (%d x %d, type %d)!\n", rows,
               cols, type);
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

}  // namespace LandmarkDetector
