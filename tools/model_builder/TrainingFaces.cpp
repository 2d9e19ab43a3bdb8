/*
 * Turns folders of labelled photographs into grey images with 68 landmarks each, and makes
 * left-right mirrored copies of them. LoadFaces pairs image and point files by their shared stem,
 * then reads and decodes each pair in parallel. Both readers signal failure with an empty matrix,
 * which LoadFaces uses to drop the whole face. Mirror works on a face already loaded and relies on
 * the partner table to keep each index on the same anatomical point.
 */
#include "tools/model_builder/TrainingFaces.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "platform/graphics/UIImage.h"
#include "tools/model_builder/ParallelFor.h"

namespace model_builder {

const std::array<int, kLandmarkCount> kMirrorPartner = [] {
  std::array<int, kLandmarkCount> p{};
  for (int i = 0; i < kLandmarkCount; ++i) p[i] = i;
  // Writing both directions makes the table its own inverse. Points on the midline, such as 8, 27
  // to 30 and 33, are never paired and keep the identity set above.
  auto pair = [&](int a, int b) {
    p[a] = b;
    p[b] = a;
  };
  for (int i = 0; i <= 7; ++i) pair(i, 16 - i);
  for (int i = 17; i <= 21; ++i) pair(i, 43 - i);
  pair(31, 35);
  pair(32, 34);
  pair(36, 45);
  pair(37, 44);
  pair(38, 43);
  pair(39, 42);
  pair(40, 47);
  pair(41, 46);
  pair(48, 54);
  pair(49, 53);
  pair(50, 52);
  pair(55, 59);
  pair(56, 58);
  pair(60, 64);
  pair(61, 63);
  pair(65, 67);
  return p;
}();

cv::Mat ReadPointFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::string line;
  std::vector<double> xs, ys;
  bool inside = false;
  while (std::getline(in, line)) {
    // The header and the whole line holding the brace are skipped, so coordinates count only from
    // the next line on.
    if (line.find('{') != std::string::npos) {
      inside = true;
      continue;
    }
    if (line.find('}') != std::string::npos) break;
    if (!inside) continue;
    std::istringstream values(line);
    double x = 0, y = 0;
    // A blank or non-numeric line between the braces rejects the whole file, since skipping it
    // would shift the later indices.
    if (!(values >> x >> y)) return {};
    xs.push_back(x - 1.0);
    ys.push_back(y - 1.0);
  }
  if (xs.size() != kLandmarkCount) return {};
  cv::Mat out(2 * kLandmarkCount, 1, CV_64F);
  for (int i = 0; i < kLandmarkCount; ++i) {
    out.at<double>(i) = xs[i];
    out.at<double>(i + kLandmarkCount) = ys[i];
  }
  return out;
}

cv::Mat DecodeJpegGrey(const std::string& path) {
  // The platform decoder the application uses, then the detector bridge's grey conversion.
  const UIImagePtr image = UIImage::imageWithContentsOfFile(path);
  if (!image || !image->CGImage()) return {};
  const CGImageRef& bitmap = image->CGImage();
  // This matrix borrows the bitmap's pixels, with the row stride covering any padding, so image
  // must stay alive until the conversion has written grey's own buffer.
  const cv::Mat rgba(static_cast<int>(bitmap->height()), static_cast<int>(bitmap->width()), CV_8UC4,
                     const_cast<std::uint8_t*>(bitmap->pixels()), bitmap->bytesPerRow());
  cv::Mat grey;
  cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
  return grey;
}

std::vector<LabelledFace> LoadFaces(const std::vector<std::string>& folders, int threads) {
  namespace fs = std::filesystem;
  std::vector<std::string> stems;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
      if (ec) break;
      if (it->path().extension() != ".jpg") continue;
      fs::path pts = it->path();
      pts.replace_extension(".pts");
      if (fs::exists(pts)) stems.push_back((it->path().parent_path() / it->path().stem()).string());
    }
  }
  std::sort(stems.begin(), stems.end());
  std::vector<LabelledFace> faces(stems.size());
  // Each worker writes only its own slot, so the sorted order survives whatever the thread timing.
  ParallelFor(static_cast<int>(stems.size()), threads, [&](int i) {
    faces[i].name = stems[i];
    faces[i].landmarks = ReadPointFile(stems[i] + ".pts");
    faces[i].grey = DecodeJpegGrey(stems[i] + ".jpg");
  });
  faces.erase(
      std::remove_if(faces.begin(), faces.end(),
                     [](const LabelledFace& f) { return f.grey.empty() || f.landmarks.empty(); }),
      faces.end());
  return faces;
}

LabelledFace Mirror(const LabelledFace& face, double labelOffsetX) {
  LabelledFace out;
  out.name = face.name + "#mirror";
  out.mirrored = !face.mirrored;
  cv::flip(face.grey, out.grey, 1);
  out.landmarks.create(2 * kLandmarkCount, 1, CV_64F);
  const double right = face.grey.cols - 1.0;
  for (int i = 0; i < kLandmarkCount; ++i) {
    const int j = kMirrorPartner[i];
    // With 100 columns, x = 30 and an offset of 0.5, the marked content at 29.5 lands on 69.5 and
    // the label on 99 - 30 + 1 = 70, again 0.5 to its right.
    out.landmarks.at<double>(i) = right - face.landmarks.at<double>(j) + 2.0 * labelOffsetX;
    out.landmarks.at<double>(i + kLandmarkCount) = face.landmarks.at<double>(j + kLandmarkCount);
  }
  return out;
}

}  // namespace model_builder
