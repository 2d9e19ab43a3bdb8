// The appearance side's hot paths: one patch scale's response maps for a 68-landmark face
// (SVR and CCNF experts, warm caches as in every fit after the first), and the cached DFT
// template matching beneath them against OpenCV's own.

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "LandmarkDetector/src/LandmarkDetectorUtils_TemplateMatching.h"
#include "LandmarkDetector/src/PDM.h"
#include "LandmarkDetector/src/Patch_experts.h"
#include "tests/support/ModelWriters.h"
#include "tests/support/PatchWriters.h"

namespace {

// Side of every expert and template here. A search area is window + kPatch - 1 wide, so a window
// of 11 needs 21 pixels and one of 31 needs 41.
constexpr int kPatch = 11;
// Read in step with kWindows: the benchmark's argument, 0 to 2, is the index into both, so scale 1
// pairs 0.354 with a 9 x 9 window. A new scale needs an entry in each, plus the loop bound in
// MakeSet and the DenseRange ends.
const double kScalings[] = {0.25, 0.354, 0.5};
const int kWindows[] = {11, 9, 7};

// The fixed seed makes each call with the same arguments return the same values, so timings
// compare across runs. The upper bound is exclusive: 0 to 255 in CV_8U gives at most 254.
cv::Mat RandomMatrix(int rows, int cols, int type, uint64_t seed, double lo, double hi) {
  cv::RNG rng(seed);
  cv::Mat m(rows, cols, type);
  rng.fill(m, cv::RNG::UNIFORM, lo, hi);
  return m;
}

// Built on the first call and shared afterwards; MakeSet takes its landmark count from it, which
// keeps the experts and the shape model the same length.
const LandmarkDetector::PDM& FaceModel() {
  static const LandmarkDetector::PDM pdm = ModelWriters::SyntheticFacePDM(24);
  return pdm;
}

LandmarkDetector::PatchExpertSet MakeSet(bool ccnf) {
  const int n = FaceModel().NumberOfPoints();
  LandmarkDetector::PatchExpertSet set;
  // Each pass appends one entry to every per-scale list, with a single view inside, so one scale
  // index fits them all.
  for (int s = 0; s < 3; ++s) {
    set.patchScaling.push_back(kScalings[s]);
    set.viewCentres.push_back({cv::Vec3d(0, 0, 0)});
    set.visibilities.push_back({cv::Mat(n, 1, CV_32S, cv::Scalar(1))});
    if (ccnf) {
      auto& view = set.ccnfIntensity.emplace_back(1);
      for (int i = 0; i < n; ++i) {
        LandmarkDetector::CCNFPatchExpert e;
        e.width = e.height = kPatch;
        for (int k = 0; k < 4; ++k) {
          LandmarkDetector::CCNFNeuron neuron;
          neuron.normWeights = 5;
          neuron.bias = -2;
          neuron.alpha = 0.3 + 0.1 * k;
          // Seed 100 * i + k differs for every neuron of a scale (landmark 2, neuron 3 gives 203),
          // so no two share a template. The three scales repeat the same weights.
          neuron.weights = RandomMatrix(kPatch, kPatch, CV_32F, 100 * i + k, -1, 1);
          e.neurons.push_back(neuron);
        }
        e.betas = {0.1, 0.05};
        e.confidence = 1;
        view[0].push_back(e);
      }
    } else {
      auto& view = set.svrIntensity.emplace_back(1);
      for (int i = 0; i < n; ++i) {
        LandmarkDetector::SVRPatchExpertGroup g;
        g.width = g.height = kPatch;
        LandmarkDetector::SVRPatchExpert e;
        e.scaling = 10;
        e.bias = -5;
        e.weights = RandomMatrix(kPatch, kPatch, CV_32F, i, -1, 1);
        g.experts.push_back(e);
        view[0].push_back(g);
      }
    }
  }
  if (ccnf)
    for (int ws : kWindows) set.sigmaComponents.push_back(ModelWriters::GridSigmaComponents(ws));
  return set;
}

void BM_ComputeResponses(benchmark::State& state, bool ccnf) {
  const int scale = static_cast<int>(state.range(0));
  // The set is local, so its caches start empty each time the library calls this function; that is
  // why every call needs its own untimed warm-up.
  LandmarkDetector::PatchExpertSet set = MakeSet(ccnf);
  const LandmarkDetector::PDM& pdm = FaceModel();
  const cv::Mat grey = RandomMatrix(480, 640, CV_8U, 7, 0, 255);
  const cv::Mat_<double> local = cv::Mat_<double>::zeros(pdm.NumberOfModes(), 1);
  // The last two values, 320 and 240, put the face in the middle of the 640 x 480 image.
  const cv::Vec6d global(2.5, 0.1, -0.25, 0.05, 320, 240);
  std::vector<cv::Mat> responses;
  cv::Matx22f toImage;
  cv::Matx22d toReference;
  // The first call builds sigma matrices and template spectra; a fit pays that once.
  if (!set.ComputeResponses(responses, toImage, toReference, grey, cv::Mat(), pdm, global, local,
                            kWindows[scale], scale)) {
    state.SkipWithError("responses failed");
    return;
  }
  for (auto _ : state) {
    set.ComputeResponses(responses, toImage, toReference, grey, cv::Mat(), pdm, global, local,
                         kWindows[scale], scale);
    benchmark::DoNotOptimize(responses.data());
  }
  state.SetLabel("68 landmarks, window " + std::to_string(kWindows[scale]));
}
BENCHMARK_CAPTURE(BM_ComputeResponses, svr, false)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ComputeResponses, ccnf, true)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// One SVR-sized correlation: an 11 x 11 template over the 21 x 21 area of an 11 x 11 window.
void BM_MatchTemplate(benchmark::State& state, int mode) {
  const int window = static_cast<int>(state.range(0));
  const cv::Mat area = RandomMatrix(window + kPatch - 1, window + kPatch - 1, CV_32F, 1, 0, 1);
  const cv::Mat templ = RandomMatrix(kPatch, kPatch, CV_32F, 2, -1, 1);
  // Outlives the loop, so mode 0 finds the template's spectra ready after its first pass.
  LandmarkDetector::TemplateSpectra kept;
  cv::Mat result;
  for (auto _ : state) {
    if (mode == 2) {
      cv::matchTemplate(area, templ, result, cv::TM_CCOEFF_NORMED);
    } else if (mode == 4) {
      // Allocates on the first pass only; later calls see the same size and type and keep the
      // buffer.
      result.create(window, window, CV_32F);
      LandmarkDetector::CrossCorrelateDirect(area, templ, result);
    } else if (mode == 5) {
      // Declared inside the loop so that their allocation is timed, as it is in modes 0, 1 and 3.
      cv::Mat integral, squared;
      cv::integral(area, integral, squared, CV_64F, CV_64F);
      benchmark::DoNotOptimize(squared.data);
    } else if (mode == 3) {
      cv::Mat integral, squared;
      LandmarkDetector::MatchTemplateDirect(area, integral, squared, templ, result,
                                            cv::TM_CCOEFF_NORMED);
    } else {
      // Modes 0 and 1 both redo the area's spectrum and integrals and reallocate the result; they
      // differ only in whether the template's spectra are kept, so the gap between them is the
      // cost of those.
      LandmarkDetector::TemplateSpectra fresh;
      cv::Mat spectrum, integral, squared;
      result.release();
      LandmarkDetector::MatchTemplateCached(area, spectrum, integral, squared, templ,
                                            mode == 0 ? kept : fresh, result, cv::TM_CCOEFF_NORMED);
    }
    benchmark::DoNotOptimize(result.data);
  }
}
BENCHMARK_CAPTURE(BM_MatchTemplate, cached_template, 0)
    ->Arg(11)
    ->Arg(7)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MatchTemplate, uncached, 1)->Arg(11)->Arg(7)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MatchTemplate, opencv, 2)->Arg(11)->Arg(7)->Unit(benchmark::kMicrosecond);
// Windows 21 and 31 are there to set against cached_template_large, which runs mode 0 at the same
// two sizes.
BENCHMARK_CAPTURE(BM_MatchTemplate, direct, 3)
    ->Arg(11)
    ->Arg(7)
    ->Arg(21)
    ->Arg(31)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MatchTemplate, correlation_only, 4)
    ->Arg(11)
    ->Arg(7)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MatchTemplate, integrals_only, 5)
    ->Arg(11)
    ->Arg(7)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MatchTemplate, cached_template_large, 0)
    ->Arg(21)
    ->Arg(31)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
