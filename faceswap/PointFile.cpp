/*
 * Converts a point set between memory, a fixed-size binary image and .pts text, and fits a default
 * shape to an image's size. Binary reading loads the bytes, decodes the whole record and only then
 * judges it; writing judges first, then encodes and replaces the file. The text route loads the
 * file and hands its characters to a parser that checks as it goes. Failures come back as an empty
 * optional or false, and no state is kept between calls.
 */
#include "faceswap/PointFile.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"

namespace {

static_assert(sizeof(float) == 4 && sizeof(std::int32_t) == 4);
// The x block is 256 floats of 4 bytes, so y starts at 1024 and the count at 2048; its 4 bytes end
// the record at 2052.
constexpr std::size_t kYOffset = 1024;
constexpr std::size_t kCountOffset = 2048;

// Point files are little-endian whatever the host; swap on a big-endian one.
template <typename T>
T littleEndian(T value) {
  if constexpr (std::endian::native == std::endian::big) {
    std::uint32_t bits;
    // Copying through memcpy reinterprets the bits of a float or an int32 without breaking the
    // aliasing rules.
    std::memcpy(&bits, &value, 4);
    bits = __builtin_bswap32(bits);
    std::memcpy(&value, &bits, 4);
  }
  return value;
}

template <typename T>
void put(std::uint8_t* at, T value) {
  value = littleEndian(value);
  std::memcpy(at, &value, 4);
}

template <typename T>
T get(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, 4);
  return littleEndian(value);
}

}  // namespace

// Encodes all 256 entries, including those past np, and checks nothing; writePointFile tests the
// set beforehand.
std::array<std::uint8_t, kPointFileSize> pointFileBytes(const mm& points) {
  std::array<std::uint8_t, kPointFileSize> bytes{};
  for (int i = 0; i < kPointCapacity; ++i) {
    put(bytes.data() + 4 * i, points.x[i]);
    put(bytes.data() + kYOffset + 4 * i, points.y[i]);
  }
  put(bytes.data() + kCountOffset, static_cast<std::int32_t>(points.np));
  return bytes;
}

bool isSoundPointSet(const mm& points) {
  // The count must be tested here because pointsInRange clamps it: with np = 300 it would check
  // 256 points and could still pass.
  if (points.np < 0 || points.np > kPointCapacity) return false;
  // Entries past the count carry no meaning and no consumer reads them, so only the points
  // in use must be real numbers in range.
  return pointsInRange(points, points.np);
}

std::optional<mm> pointSetFromFileBytes(std::span<const std::uint8_t> bytes) {
  // The reads below use fixed offsets up to byte 2052, so the exact length has to be settled
  // first.
  if (bytes.size() != kPointFileSize) return std::nullopt;
  mm points{};
  for (int i = 0; i < kPointCapacity; ++i) {
    points.x[i] = get<float>(bytes.data() + 4 * i);
    points.y[i] = get<float>(bytes.data() + kYOffset + 4 * i);
  }
  points.np = get<std::int32_t>(bytes.data() + kCountOffset);
  if (!isSoundPointSet(points)) return std::nullopt;
  return points;
}

std::optional<mm> readPointFile(const std::filesystem::path& file) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  // A longer file is not a point file: the cap refuses it without reading it.
  if (!readFileContents(file.string(), bytes, kPointFileSize, error)) return std::nullopt;
  return pointSetFromFileBytes(bytes);
}

bool writePointFile(const std::filesystem::path& file, const mm& points) {
  if (!isSoundPointSet(points)) return false;
  const auto bytes = pointFileBytes(points);
  return writeFileAtomically(file.string(), bytes.data(), bytes.size());
}

std::optional<mm> readPtsFile(const std::filesystem::path& file, std::string* why) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!readFileContents(file.string(), bytes, kMaxPtsFileBytes, error)) {
    if (why) *why = error;
    return std::nullopt;
  }
  return pointSetFromPtsText(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), why);
}

// Reads whitespace-separated tokens, so line breaks do not matter: "1 2 3 4" on one line is two
// points. Text after the closing brace is not looked at.
std::optional<mm> pointSetFromPtsText(std::string_view source, std::string* why) {
  auto refuse = [why](const std::string& reason) -> std::optional<mm> {
    if (why) *why = reason;
    return std::nullopt;
  };
  std::string text(source);
  for (char& c : text)
    if (c == '\r') c = '\n';
  std::istringstream lines(text);
  std::string word;
  // Stays -1 when the header has no n_points, which the range check after the header then refuses.
  long count = -1;
  // Header: keyword/value pairs up to the opening brace.
  while (lines >> word) {
    if (word == "{") break;
    if (word == "n_points:") {
      if (!(lines >> count)) return refuse("the point count is not a number");
    } else if (word == "version:") {
      std::string ignored;
      lines >> ignored;
    } else {
      return refuse("unexpected \"" + word.substr(0, 40) + "\" before the points");
    }
  }
  // The loop also ends when the text runs out, so the brace is tested again.
  if (word != "{") return refuse("no \"{\" opens the points");
  if (count < 0 || count > kPointCapacity)
    return refuse("n_points must be 0 to 256, not " + std::to_string(count));
  mm points{};
  for (long i = 0; i < count; ++i) {
    double x, y;
    if (!(lines >> x >> y)) return refuse("point " + std::to_string(i + 1) + " is not two numbers");
    // Checked before the narrowing, which would make values beyond single precision infinite.
    if (!(std::fabs(x - 1.0) <= kMaxPointCoordinate) ||
        !(std::fabs(y - 1.0) <= kMaxPointCoordinate))
      return refuse("point " + std::to_string(i + 1) + " lies far outside any image (beyond " +
                    std::to_string(static_cast<int>(kMaxPointCoordinate)) + " pixels)");
    // Pixel 1 in the file becomes 0 here.
    points.x[i] = static_cast<float>(x - 1.0);
    points.y[i] = static_cast<float>(y - 1.0);
  }
  // With more points than n_points announced, the next number lands in this word and the file is
  // refused.
  if (!(lines >> word) || word != "}") return refuse("no \"}\" closes the points");
  points.np = static_cast<int>(count);
  return points;
}

mm fitDefaultShape(const mm& shape, int width, int height) {
  mm fitted = shape;
  // Bounds the loops to the arrays; entries past n keep the values copied from shape.
  const int n = shape.np < 0 ? 0 : (shape.np > kPointCapacity ? kPointCapacity : shape.np);
  const float unit = 0.0009765625f;  // 1/1024, exact in single precision
  if (width < height) {
    // For 600 x 1000 the offset is 200: the point (512, 512) goes to x = 300 and y = 300 + 200 =
    // 500, the image's centre.
    const double offset = (height - width) * 0.5;
    for (int i = 0; i < n; ++i) {
      fitted.x[i] = shape.x[i] * static_cast<float>(width) * unit;
      fitted.y[i] = static_cast<float>(shape.y[i] * static_cast<float>(width) * unit + offset);
    }
  } else {
    // Square images come here too, with an offset of 0.
    const double offset = (width - height) * 0.5;
    for (int i = 0; i < n; ++i) {
      fitted.x[i] = static_cast<float>(shape.x[i] * static_cast<float>(height) * unit + offset);
      fitted.y[i] = shape.y[i] * static_cast<float>(height) * unit;
    }
  }
  return fitted;
}
