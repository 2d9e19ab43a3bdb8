/*
 * Turns a landmark file into 68 points or a reason for having none. The file name picks the
 * parser: text for .pts, the binary record for anything else. Both parsers report through the same
 * result, where callers test whether `points` is set. A bare number list is first given a header,
 * so that a single text reader handles both text forms.
 */
#include "tools/LandmarkFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "faceswap/PointFile.h"
#include "platform/foundation/FileSystem.h"

namespace {

constexpr int kFacePoints = 68;
constexpr std::size_t kRecordBytes = sizeof(mm);

LandmarkFileResult failure(std::string why) {
  LandmarkFileResult r;
  r.error = std::move(why);
  return r;
}

// Assembles the value from its lowest byte up, so the host's byte order does not matter: 00 00 80
// 3F becomes 0x3F800000, which is 1.0.
float floatAt(const std::string& bytes, std::size_t offset) {
  std::uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(bytes[offset + i]);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Case is ignored, so "FACE.PTS" counts as text. The lambda takes an unsigned char because tolower
// is undefined for negative values.
bool endsWithPts(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".pts";
}

}  // namespace

LandmarkFileResult parsePointRecord(const std::string& bytes) {
  // The exact size keeps all offsets below in range: 256 x values from 0, 256 y values from 1024
  // and the count at 2048, ending at byte 2051.
  if (bytes.size() != kRecordBytes)
    return failure("a point file holds exactly 2052 bytes, this one " +
                   std::to_string(bytes.size()));
  mm points{};
  for (int i = 0; i < 256; ++i) {
    points.x[i] = floatAt(bytes, 4 * i);
    points.y[i] = floatAt(bytes, 1024 + 4 * i);
  }
  std::uint32_t count = 0;
  for (int i = 3; i >= 0; --i) count = count << 8 | static_cast<unsigned char>(bytes[2048 + i]);
  points.np = static_cast<std::int32_t>(count);
  if (points.np != kFacePoints)
    return failure("the point file holds " + std::to_string(points.np) + " points, a face has 68");
  for (int i = 0; i < kFacePoints; ++i) {
    if (!std::isfinite(points.x[i]) || !std::isfinite(points.y[i]))
      return failure("point " + std::to_string(i) + " is not a finite number");
    // The points before this one have already passed, so extending the checked count by one pins a
    // failure on point i.
    if (!pointsInRange(points, i + 1))
      return failure("point " + std::to_string(i) + " lies far outside any image (beyond " +
                     std::to_string(static_cast<int>(kMaxPointCoordinate)) + " pixels)");
  }
  // Whatever the file stored past the 68 points is dropped, so equal faces give equal records.
  for (int i = kFacePoints; i < 256; ++i) points.x[i] = points.y[i] = 0;
  LandmarkFileResult r;
  r.points = points;
  return r;
}

namespace {

// A bare list of "x y" lines, the common form without the markup's header and braces: every
// word a number, an even count of them. Given the header, it reads as the full form does.
std::optional<std::string> withHeader(const std::string& text) {
  // A full-form file stops at its first non-numeric word, such as "version:", and gives nothing,
  // so the caller parses it unchanged. A bare list of 136 numbers gets "n_points: 68".
  std::istringstream words(text);
  std::string word;
  std::size_t count = 0;
  while (words >> word) {
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    if (end == word.c_str() || *end != '\0') return std::nullopt;
    ++count;
  }
  if (count == 0 || count % 2 != 0) return std::nullopt;
  return "version: 1\nn_points: " + std::to_string(count / 2) + "\n{\n" + text + "\n}\n";
}

}  // namespace

LandmarkFileResult parsePtsText(const std::string& text) {
  std::string why;
  const std::optional<std::string> bare = withHeader(text);
  const std::optional<mm> parsed = pointSetFromPtsText(bare ? *bare : text, &why);
  if (!parsed) return failure("not a readable .pts point list: " + why);
  if (parsed->np != kFacePoints)
    return failure("a face has 68 points, this file " + std::to_string(parsed->np));
  LandmarkFileResult r;
  r.points = parsed;
  return r;
}

LandmarkFileResult readLandmarkFile(const std::string& path) {
  std::vector<std::uint8_t> contents;
  std::string error;
  if (!readFileContents(path, contents, kMaxPtsFileBytes, error)) return failure(error);
  const std::string bytes(contents.begin(), contents.end());
  LandmarkFileResult r = endsWithPts(path) ? parsePtsText(bytes) : parsePointRecord(bytes);
  // Parser messages do not know the file, so the path is added here; a read failure has already
  // returned with the reader's own message.
  if (!r.points) r.error = path + ": " + r.error;
  return r;
}
