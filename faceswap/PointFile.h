#pragma once
// Point files: the 2052-byte image of one `mm` record (x block, y block, count; little-endian),
// and the labelled-point text files (.pts) that built-in faces and training data come with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "faceswap/PointSet.h"

inline constexpr std::size_t kPointFileSize = 2052;
inline constexpr int kPointCapacity = 256;

// The exact bytes a point file holds for `points`.
std::array<std::uint8_t, kPointFileSize> pointFileBytes(const mm& points);

// The point set held by `bytes`, or nothing when they cannot be one: a length other than
// 2052, a count outside 0..256, or a coordinate of a point in use that is not finite or lies
// beyond kMaxPointCoordinate.
std::optional<mm> pointSetFromFileBytes(std::span<const std::uint8_t> bytes);

// Whether `points` could have come from a sound point file (count and coordinates).
bool isSoundPointSet(const mm& points);

// Reads a point file; nothing when it is missing, unreadable, not a regular file or damaged.
std::optional<mm> readPointFile(const std::filesystem::path& file);

// Writes a point file through a temporary file renamed into place, so a reader sees either
// the old file or the complete new one. False when the point set is not sound or the write
// failed (the old file then stays).
bool writePointFile(const std::filesystem::path& file, const mm& points);

// Reads a .pts file ("version: 1", "n_points: N", "{", N lines "x y", "}"), whose
// coordinates are 1-based pixels, into a point set with 0-based pixel coordinates.
// Nothing when the file is missing, not a regular file, longer than kMaxPtsFileBytes or
// malformed, holds more than 256 points or a point beyond kMaxPointCoordinate; `why` then
// says which, when given.
inline constexpr std::size_t kMaxPtsFileBytes = 64 * 1024;
std::optional<mm> readPtsFile(const std::filesystem::path& file, std::string* why = nullptr);
// The same from the file's text.
std::optional<mm> pointSetFromPtsText(std::string_view text, std::string* why = nullptr);

// The default face shape, whose points lie in a 1024-unit square, fitted into a width x height
// image: the square is scaled to the shorter side and centred along the longer one.
mm fitDefaultShape(const mm& shape, int width, int height);
