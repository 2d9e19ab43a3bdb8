/*
 * Turns in-memory descriptions of a landmark model into two line-based text files, one keyword and
 * its values per line. Both writers check every location before WriteModelFile is called, so a
 * refused value leaves whatever stood at the path untouched. The rules differ because main file
 * lines are split on blanks, while a clnf location runs to the end of its line.
 */
#include "tests/support/MainModelWriters.h"

#include <ostream>

#include "tests/support/ModelWriters.h"

namespace ModelWriters {

namespace {

// True for an empty string as well: an empty field would vanish between its separators and shift
// the fields after it.
bool Splits(const std::string& location) {
  return location.empty() || location.find_first_of(" \t\r\n") != std::string::npos;
}

bool HasLineBreak(const std::string& location) {
  return location.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

bool WriteMainModelFile(const std::string& path, const MainModelFile& contents) {
  if (!contents.clnfLocation.empty() && Splits(contents.clnfLocation)) return false;
  if (!contents.validatorLocation.empty() && Splits(contents.validatorLocation)) return false;
  for (const auto& part : contents.parts) {
    if (Splits(part.location) || Splits(part.name)) return false;
  }
  return WriteModelFile(path, false, [&contents](std::ostream& out) {
    if (!contents.clnfLocation.empty()) out << "LandmarkDetector " << contents.clnfLocation << '\n';
    if (!contents.validatorLocation.empty()) {
      out << "DetectionValidator " << contents.validatorLocation << '\n';
    }
    for (const auto& part : contents.parts) {
      // Landmark pairs are flattened onto the same line: the mapping {36, 8}, {37, 10} ends it
      // with 36 8 37 10.
      out << "LandmarkDetector_part " << part.location << ' ' << part.name;
      for (const auto& [mainIndex, partIndex] : part.mapping)
        out << ' ' << mainIndex << ' ' << partIndex;
      out << '\n';
    }
    return out.good();
  });
}

bool WriteClnfFile(const std::string& path, const ClnfFile& contents) {
  std::vector<std::pair<std::string, std::string>> lines;
  if (!contents.pdmLocation.empty()) lines.emplace_back("PDM", contents.pdmLocation);
  if (!contents.triangulationsLocation.empty()) {
    lines.emplace_back("Triangulations", contents.triangulationsLocation);
  }
  for (const auto& location : contents.intensityPatches)
    lines.emplace_back("PatchesIntensity", location);
  for (const auto& location : contents.depthPatches) lines.emplace_back("PatchesDepth", location);
  for (const auto& location : contents.ccnfPatches) lines.emplace_back("PatchesCCNF", location);
  // Only a patch list can still bring an empty location here, since the two single locations are
  // skipped when empty.
  for (const auto& line : lines) {
    if (line.second.empty() || HasLineBreak(line.second)) return false;
  }
  return WriteModelFile(path, false, [&lines](std::ostream& out) {
    for (const auto& [keyword, location] : lines) out << keyword << ' ' << location << '\n';
    return out.good();
  });
}

}  // namespace ModelWriters
