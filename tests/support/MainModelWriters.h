#pragma once

// Writers of the two text files that tie a landmark model together: the main model file
// (clnf file, validator, part models) and the clnf file (shape model, triangulations, patch
// files). Locations are written as given: relative to the directory of the file written.

#include <string>
#include <utility>
#include <vector>

namespace ModelWriters {

struct MainModelPart {
  std::string location;                      // the part's own main model file
  std::string name;                          // e.g. "left_eye_28"
  std::vector<std::pair<int, int>> mapping;  // (landmark in the main model, landmark in the part)
};

struct MainModelFile {
  std::string clnfLocation;       // empty: no "LandmarkDetector" line
  std::string validatorLocation;  // empty: no "DetectionValidator" line
  std::vector<MainModelPart> parts;
};

struct ClnfFile {
  std::string pdmLocation;                    // empty: no "PDM" line
  std::string triangulationsLocation;         // empty: no "Triangulations" line
  std::vector<std::string> intensityPatches;  // one per patch scale, coarse to fine
  std::vector<std::string> depthPatches;
  std::vector<std::string> ccnfPatches;
};

// Main file locations are split on blanks by the reader, so one holding a blank is refused.
bool WriteMainModelFile(const std::string& path, const MainModelFile& contents);

// The clnf reader takes the rest of a line after one separator as the location, so any
// location without a line break can be written.
bool WriteClnfFile(const std::string& path, const ClnfFile& contents);

}  // namespace ModelWriters
