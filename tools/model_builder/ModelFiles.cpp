/*
 * Turns trained models into the files a detector loads, as text or as raw bytes. Each model writer
 * builds the complete contents in memory, using TextMatrix or BinaryMatrix for its matrices, and
 * passes them to WriteTextFileAtomically, whose success flag it returns. The order in which pieces
 * are appended is the file layout, so moving a line changes the format.
 */
#include "tools/model_builder/ModelFiles.h"

#include "tools/model_builder/ShapeModel.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace model_builder {

// Writes beside the target and then renames over it, so a reader finds the old contents or the new
// ones, not half a file. The directory must already exist; otherwise the open fails and false is
// returned.
bool WriteTextFileAtomically(const std::string& path, const std::string& contents) {
  const std::string temporary = path + ".tmp";
  {
    // Binary mode stops newline translation, which would corrupt the raw matrices that also pass
    // through here. The enclosing scope closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

// The first line holds rows, columns and OpenCV's depth number, then one line per row: a 2 x 1 int
// matrix of 1 and 0 becomes "2 1 4", "1", "0". Input must be single-channel int, float or double,
// because other depths are read as double.
std::string TextMatrix(const cv::Mat& m) {
  std::ostringstream out;
  out.precision(10);
  const int depth = m.depth();
  out << m.rows << ' ' << m.cols << ' ' << (depth == CV_32S ? 4 : depth == CV_32F ? 5 : 6) << '\n';
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) {
      if (c) out << ' ';
      if (depth == CV_32S) out << m.at<int>(r, c);
      else if (depth == CV_32F) out << m.at<float>(r, c);
      else out << m.at<double>(r, c);
    }
    out << '\n';
  }
  return out.str();
}

std::string BinaryMatrix(const cv::Mat& m) {
  // A view into a larger matrix has gaps between its rows; the clone packs them so one append can
  // copy the elements.
  cv::Mat c = m.isContinuous() ? m : m.clone();
  std::string out;
  const int32_t header[3] = {c.rows, c.cols, c.type()};
  out.append(reinterpret_cast<const char*>(header), sizeof header);
  out.append(reinterpret_cast<const char*>(c.data), c.total() * c.elemSize());
  return out;
}

namespace {

template <typename T>
void Append(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

bool WriteShapeModel(const ShapeModel& model, const std::string& path) {
  std::string text = "# mean shape: x block, y block, z block (millimetres)\n" + TextMatrix(model.mean);
  text += "# principal components, one column per mode\n" + TextMatrix(model.modes);
  text += "# eigenvalues: variance of each mode\n" + TextMatrix(model.eigenvalues);
  return WriteTextFileAtomically(path, text);
}

bool WriteSvrPatchFile(const SvrPatchFile& file, const std::string& path) {
  std::ostringstream out;
  out.precision(10);
  out << "# patch scaling\n" << file.patchScaling << '\n';
  out << "# number of views\n" << file.viewCentresDegrees.size() << '\n';
  out << "# view centres (degrees)\n";
  for (const auto& c : file.viewCentresDegrees) out << TextMatrix(cv::Mat(c));
  out << "# visibilities\n";
  for (const auto& v : file.visibilities) out << TextMatrix(v);
  out << "# patch experts\n";
  for (const auto& view : file.experts) {
    for (const auto& group : view) {
      // An empty group still gets its line, with size 11 x 11 and count 0, so groups stay in step
      // with landmarks. Otherwise the first expert's size speaks for the group.
      const int width = group.empty() ? 11 : group.front().weights.cols;
      const int height = group.empty() ? 11 : group.front().weights.rows;
      out << "3 " << width << ' ' << height << ' ' << group.size() << '\n';
      for (const auto& e : group) {
        out << "2 " << e.type << ' ' << e.confidence << ' ' << e.scaling << ' ' << e.bias << '\n';
        out << TextMatrix(cv::Mat(e.weights.t()));
      }
    }
  }
  return WriteTextFileAtomically(path, out.str());
}

bool WriteLogisticValidator(const std::vector<LogisticValidatorView>& views, const std::string& path) {
  std::string out;
  Append<int32_t>(out, 1);
  Append<int32_t>(out, static_cast<int32_t>(views.size()));
  // The orientations of all views come first, ahead of the per-view blocks.
  for (const auto& v : views) out += BinaryMatrix(cv::Mat(v.orientationDegrees));
  for (const auto& v : views) {
    out += BinaryMatrix(v.meanImage);
    out += BinaryMatrix(v.stdImage);
    Append<int32_t>(out, 1);  // layers
    Append<int32_t>(out, 0);  // hidden activation (unused with one layer)
    Append<int32_t>(out, 0);  // output activation: logistic
    out += BinaryMatrix(v.layer);
    const ValidatorWarp& w = v.warp;
    // This count comes from the mask, so the mean, deviation and layer columns must have been
    // built from the same mask.
    Append<int32_t>(out, w.NumPixels());
    Append<double>(out, w.minX);
    Append<double>(out, w.minY);
    out += BinaryMatrix(w.destinationLandmarks);
    out += BinaryMatrix(w.triangulation);
    out += BinaryMatrix(w.triangleIdMap);
    out += BinaryMatrix(w.pixelMask);
    out += BinaryMatrix(w.alpha);
    out += BinaryMatrix(w.beta);
  }
  return WriteTextFileAtomically(path, out);
}

bool WriteMainFile(const std::string& path, const std::string& clnfLocation, const std::string& validatorLocation) {
  return WriteTextFileAtomically(path, "LandmarkDetector " + clnfLocation + "\nDetectionValidator " + validatorLocation + "\n");
}

bool WriteClnfFile(const std::string& path, const std::string& pdmLocation,
                   const std::vector<std::string>& svrLocations) {
  std::string text = "PDM " + pdmLocation + "\n";
  for (const auto& s : svrLocations) text += "PatchesIntensity " + s + "\n";
  return WriteTextFileAtomically(path, text);
}

}  // namespace model_builder
