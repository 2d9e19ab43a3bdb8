// The shape model's hot paths: the Jacobian and update run in every mean-shift iteration, the
// similarity in every response computation, the fit to landmarks in part refinement, and the
// matrix readers once per model load.

#include <benchmark/benchmark.h>

#include <sstream>

#include "LandmarkDetector/src/LandmarkDetectorUtils.h"
#include "LandmarkDetector/src/PDM.h"
#include "tests/support/ModelWriters.h"

namespace {

// Built on the first call and shared by the benchmarks below, which each call this before their
// timed loop, so generating the model is not measured.
const LandmarkDetector::PDM& FaceModel() {
  static const LandmarkDetector::PDM pdm = ModelWriters::SyntheticFacePDM(24);
  return pdm;
}

// Returns the landmarks as one column, the x values first and then the y values, and hands back
// through `global` the pose they were projected with.
cv::Mat_<double> ProjectedFace(cv::Vec6d& global) {
  const LandmarkDetector::PDM& pdm = FaceModel();
  cv::Mat_<double> local(pdm.NumberOfModes(), 1);
  // Puts the modes at -1, 0 and +1 standard deviations in turn: j = 0 gives -sqrt(eigenvalue), j =
  // 1 gives 0, j = 2 gives +sqrt(eigenvalue), and j = 3 starts over.
  for (int j = 0; j < local.rows; ++j) local(j) = (j % 3 - 1) * std::sqrt(pdm.eigenValues(j));
  global = cv::Vec6d(2.5, 0.1, -0.25, 0.05, 320, 240);
  cv::Mat_<double> landmarks;
  pdm.Landmarks2D(landmarks, local, global);
  return landmarks;
}

void BM_FullJacobian(benchmark::State& state) {
  const LandmarkDetector::PDM& pdm = FaceModel();
  const cv::Mat_<float> local = cv::Mat_<float>::ones(pdm.NumberOfModes(), 1);
  // A diagonal matrix with one weight for each x and each y coordinate, hence twice the number of
  // points on a side.
  const cv::Mat_<float> weights =
      cv::Mat_<float>::eye(2 * pdm.NumberOfPoints(), 2 * pdm.NumberOfPoints()) * 0.5f;
  // Declared outside the loop so that later iterations can write into the storage the first one
  // allocated.
  cv::Mat_<float> J, JwT;
  for (auto _ : state) {
    pdm.FullJacobian(local, {2.5, 0.1, -0.25, 0.05, 320, 240}, J, weights, JwT);
    benchmark::DoNotOptimize(JwT.data);
  }
}
BENCHMARK(BM_FullJacobian);

void BM_ApplyUpdate(benchmark::State& state) {
  const LandmarkDetector::PDM& pdm = FaceModel();
  // The six pose parameters come before the modes, so entries 1 and 3 are the first and third
  // rotations.
  cv::Mat_<float> update = cv::Mat_<float>::zeros(6 + pdm.NumberOfModes(), 1);
  update(1) = 1e-3f;
  update(3) = -1e-3f;
  cv::Mat_<float> local = cv::Mat_<float>::zeros(pdm.NumberOfModes(), 1);
  cv::Vec6d global(2.5, 0.1, -0.25, 0.05, 320, 240);
  for (auto _ : state) {
    // Updates in place: each iteration starts from the pose the last one left, so the small
    // rotations build up over the run.
    pdm.ApplyUpdate(update, local, global);
    benchmark::DoNotOptimize(global);
  }
}
BENCHMARK(BM_ApplyUpdate);

void BM_SimilarityBetweenShapes(benchmark::State& state) {
  cv::Vec6d global;
  const cv::Mat_<double> landmarks = ProjectedFace(global);
  // Splits the column into a row of x and a row of y, then transposes to one point per row: x0 x1
  // y0 y1 becomes (x0, y0), (x1, y1).
  const cv::Mat_<double> source = landmarks.reshape(1, 2).t();
  // A scale and a shift without rotation: (10, 20) becomes (11, 15).
  cv::Mat_<double> destination = source * 0.4 + 7.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(LandmarkDetector::SimilarityBetweenShapes(source, destination));
  }
}
BENCHMARK(BM_SimilarityBetweenShapes);

void BM_FitToLandmarks(benchmark::State& state) {
  cv::Vec6d global;
  const cv::Mat_<double> landmarks = ProjectedFace(global);
  cv::Vec6d fittedGlobal;
  cv::Mat_<double> fittedLocal;
  for (auto _ : state) {
    const bool fitted = FaceModel().FitToLandmarks(fittedGlobal, fittedLocal, landmarks, {0, 0, 0});
    benchmark::DoNotOptimize(fitted);
  }
}
BENCHMARK(BM_FitToLandmarks)->Unit(benchmark::kMicrosecond);

void BM_ReadPDMText(benchmark::State& state) {
  std::ostringstream written;
  ModelWriters::WritePDM(written, FaceModel());
  const std::string text = written.str();
  for (auto _ : state) {
    // Reading consumes the stream, so each iteration needs a new one over the same text.
    std::istringstream stream(text);
    LandmarkDetector::PDM pdm;
    benchmark::DoNotOptimize(pdm.Read(stream));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPDMText)->Unit(benchmark::kMicrosecond);

void BM_LoadMatrixBinary(benchmark::State& state) {
  // 121 x 968 floats, 468,512 bytes of values.
  cv::Mat matrix(121, 121 * 8, CV_32F, cv::Scalar(0.5));
  std::ostringstream written;
  ModelWriters::WriteMatrixBinary(written, matrix);
  const std::string bytes = written.str();
  cv::Mat out;
  for (auto _ : state) {
    std::istringstream stream(bytes);
    benchmark::DoNotOptimize(LandmarkDetector::LoadMatrixBinary(stream, out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LoadMatrixBinary)->Unit(benchmark::kMicrosecond);

}  // namespace
