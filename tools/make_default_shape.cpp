// Makes the default face shape (pvo.bundle/fdef.pt): the mean of the labelled 68-point faces,
// aligned by similarity transforms, eyes level, placed in the middle of a 1024-unit square.
//
//   make_default_shape LABELLED_DIR OUT.pt
//
// LABELLED_DIR is searched recursively for .pts files; only 68-point ones count. The result
// depends only on the set of files (they are taken in sorted order), so reruns give the same
// bytes.

#include <algorithm>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "faceswap/PointFile.h"
#include "tools/ToolMain.h"

namespace fs = std::filesystem;
using Shape = std::vector<std::complex<double>>;

namespace {

constexpr int kFacePoints = 68;
// The landmarks' bounding box takes this share of the square's side, like a face in a crop
// with the usual margin around it.
constexpr double kFaceExtent = 600.0;
constexpr double kSquare = 1024.0;

void centre(Shape& s) {
  std::complex<double> mean = 0;
  for (auto p : s) mean += p;
  mean /= static_cast<double>(s.size());
  for (auto& p : s) p -= mean;
}

void normalise(Shape& s) {
  double norm = 0;
  for (auto p : s) norm += std::norm(p);
  norm = std::sqrt(norm);
  for (auto& p : s) p /= norm;
}

// The similarity (a complex factor on a centred shape) that maps s closest onto ref.
Shape alignedTo(const Shape& s, const Shape& ref) {
  std::complex<double> num = 0;
  double den = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    num += std::conj(s[i]) * ref[i];
    den += std::norm(s[i]);
  }
  const auto a = num / den;
  Shape out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = a * s[i];
  return out;
}

}  // namespace

namespace {

int toolMain(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LABELLED_DIR OUT.pt\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(argv[1], error), end; !error && it != end;
       it.increment(error))
    if (it->path().extension() == ".pts") files.push_back(it->path());
  if (error) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());

  std::vector<Shape> shapes;
  for (const auto& file : files) {
    const auto points = readPtsFile(file);
    if (!points || points->np != kFacePoints) continue;
    Shape s(kFacePoints);
    for (int i = 0; i < kFacePoints; ++i) s[i] = {points->x[i], points->y[i]};
    centre(s);
    normalise(s);
    shapes.push_back(std::move(s));
  }
  if (shapes.empty()) {
    std::fprintf(stderr, "no 68-point .pts files under %s\n", argv[1]);
    return 1;
  }

  Shape mean = shapes.front();
  for (int round = 0; round < 20; ++round) {
    Shape sum(kFacePoints, 0);
    for (const auto& s : shapes) {
      const Shape a = alignedTo(s, mean);
      for (int i = 0; i < kFacePoints; ++i) sum[i] += a[i];
    }
    centre(sum);
    normalise(sum);
    mean = alignedTo(sum, mean);  // keep the frame from drifting between rounds
    normalise(mean);
  }

  // Eyes level: turn the line between the outer eye corners (36, 45) onto the x axis.
  const auto eyes = mean[45] - mean[36];
  const auto level = std::polar(1.0, -std::arg(eyes));
  for (auto& p : mean) p *= level;

  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
  for (auto p : mean) {
    minX = std::min(minX, p.real());
    maxX = std::max(maxX, p.real());
    minY = std::min(minY, p.imag());
    maxY = std::max(maxY, p.imag());
  }
  const double scale = kFaceExtent / std::max(maxX - minX, maxY - minY);
  const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
  mm shape{};
  for (int i = 0; i < kFacePoints; ++i) {
    shape.x[i] = static_cast<float>((mean[i].real() - cx) * scale + kSquare / 2);
    shape.y[i] = static_cast<float>((mean[i].imag() - cy) * scale + kSquare / 2);
  }
  shape.np = kFacePoints;
  if (!writePointFile(argv[2], shape)) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("mean of %zu faces written to %s\n", shapes.size(), argv[2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runTool("make_default_shape", [&] { return toolMain(argc, argv); });
}
