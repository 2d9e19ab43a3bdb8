#pragma once
// Landmark files for the command-line tools: the 2052-byte point record the application
// stores, or a text ".pts" file of the common 68-point markup (1-based pixels), with its
// header and braces or as a bare list of 68 "x y" lines.

#include <optional>
#include <string>

#include "faceswap/PointSet.h"

struct LandmarkFileResult {
  std::optional<mm> points;  // 68 in-range points, 0-based pixels, unused entries zero
  std::string error;         // why there are none
};

LandmarkFileResult readLandmarkFile(const std::string& path);

// Parsers over file contents, for tests and for callers that already hold the bytes.
LandmarkFileResult parsePointRecord(const std::string& bytes);
LandmarkFileResult parsePtsText(const std::string& text);
