#include "LandmarkDetector/src/HaarStumpCascade.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace LandmarkDetector {

std::vector<CascadeScale> CascadeScales(cv::Size image, cv::Size window, double scaleFactor,
                                        cv::Size minSize, cv::Size maxSize) {
  std::vector<CascadeScale> scales;
  if (!(scaleFactor > 1) || window.width <= 0 || window.height <= 0) return scales;
  if (image.height < window.height || image.width < window.width) return scales;
  if (maxSize.width == 0 || maxSize.height == 0) maxSize = image;
  std::vector<float> all;
  for (double factor = 1;; factor *= scaleFactor) {
    const cv::Size size(cvRound(window.width * factor), cvRound(window.height * factor));
    if (size.width > image.width || size.height > image.height) break;
    all.push_back(static_cast<float>(factor));
  }
  std::vector<float> kept;
  for (const float factor : all) {
    const cv::Size size(cvRound(window.width * factor), cvRound(window.height * factor));
    if (size.width > maxSize.width || size.height > maxSize.height) break;
    if (size.width < minSize.width || size.height < minSize.height) continue;
    kept.push_back(factor);
  }
  // A smallest size equal to the largest that falls between two scales takes the nearest one.
  if (kept.empty() && !all.empty()) {
    size_t nearest = 0;
    double best = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      const cv::Size size(cvRound(window.width * all[i]), cvRound(window.height * all[i]));
      const double d = (minSize.width - size.width) * (minSize.width - size.width) +
                       (minSize.height - size.height) * (minSize.height - size.height);
      if (i == 0 || best > d) {
        best = d;
        nearest = i;
      }
    }
    kept.push_back(all[nearest]);
  }
  for (const float factor : kept) {
    CascadeScale scale;
    scale.factor = factor;
    scale.window = cv::Size(cvRound(window.width * factor), cvRound(window.height * factor));
    const cv::Size scaled(cvRound(image.width / factor), cvRound(image.height / factor));
    scale.working = cv::Size(std::max(scaled.width + 1 - window.width, 0),
                             std::max(scaled.height + 1 - window.height, 0));
    scale.step = factor >= 2 ? 1 : 2;
    scales.push_back(scale);
  }
  return scales;
}

int CascadeStripeCount(const CascadeScale& first) { return cvCeil(first.working.width / 32.); }

int CascadeRowsVisited(const CascadeScale& scale, int stripes) {
  if (stripes <= 0) return 0;
  const int stripe =
      std::max((scale.working.height / scale.step + stripes - 1) / stripes, 1) * scale.step;
  const int end = std::min(stripes * stripe, scale.working.height);
  return (end + scale.step - 1) / scale.step;
}

std::shared_ptr<const HaarStumpCascade> HaarStumpCascade::Read(const std::string& path) {
  auto cascade = std::make_shared<HaarStumpCascade>();
  try {
    cv::FileStorage storage(path, cv::FileStorage::READ);
    if (!storage.isOpened()) return nullptr;
    const cv::FileNode root = storage.getFirstTopLevelNode();
    if (root.empty() || (std::string)root["stageType"] != "BOOST" ||
        (std::string)root["featureType"] != "HAAR")
      return nullptr;
    cascade->window_ = cv::Size((int)root["width"], (int)root["height"]);
    const cv::Size& window = cascade->window_;
    if (window.width < 3 || window.height < 3 || window.width > 1000 || window.height > 1000)
      return nullptr;
    // The variance of a window is taken from 32-bit sums of squares, exact only while they fit.
    if (static_cast<double>(window.width - 2) * (window.height - 2) * 255 * 255 >= INT_MAX)
      return nullptr;
    const cv::FileNode featureParams = root["featureParams"];
    if (featureParams.empty() || (int)featureParams["maxCatCount"] != 0) return nullptr;

    // As OpenCV reads them: thresholds and leaves through float, the stage threshold lowered a
    // little so that a window exactly at it passes.
    constexpr float kStageThresholdMargin = 1e-5f;
    const cv::FileNode stages = root["stages"];
    if (stages.empty()) return nullptr;
    for (cv::FileNodeIterator it = stages.begin(); it != stages.end(); ++it) {
      const cv::FileNode stageNode = *it;
      Stage stage;
      stage.threshold = (float)stageNode["stageThreshold"] - kStageThresholdMargin;
      const cv::FileNode trees = stageNode["weakClassifiers"];
      if (trees.empty()) return nullptr;
      stage.first = static_cast<int>(cascade->stumps_.size());
      stage.count = static_cast<int>(trees.size());
      for (cv::FileNodeIterator t = trees.begin(); t != trees.end(); ++t) {
        const cv::FileNode nodes = (*t)["internalNodes"];
        const cv::FileNode leaves = (*t)["leafValues"];
        if (nodes.size() != 4 || leaves.size() != 2) return nullptr;  // one split per tree
        Stump stump;
        stump.feature = (int)nodes[2];
        stump.threshold = (float)nodes[3];
        stump.left = (float)leaves[0];
        stump.right = (float)leaves[1];
        cascade->stumps_.push_back(stump);
      }
      cascade->stages_.push_back(stage);
    }

    const cv::FileNode features = root["features"];
    for (cv::FileNodeIterator it = features.begin(); it != features.end(); ++it) {
      if ((int)(*it)["tilted"] != 0) return nullptr;
      const cv::FileNode rects = (*it)["rects"];
      if (rects.empty() || rects.size() > 3) return nullptr;
      Feature feature;
      int r = 0;
      for (cv::FileNodeIterator ri = rects.begin(); ri != rects.end(); ++ri, ++r) {
        Rectangle& rect = feature.rects[r];
        cv::FileNodeIterator values = (*ri).begin();
        values >> rect.x >> rect.y >> rect.width >> rect.height >> rect.weight;
        if (rect.x < 0 || rect.y < 0 || rect.width < 0 || rect.height < 0 ||
            rect.x + rect.width > window.width || rect.y + rect.height > window.height)
          return nullptr;
      }
      cascade->features_.push_back(feature);
    }
    for (const Stump& stump : cascade->stumps_)
      if (stump.feature < 0 || stump.feature >= static_cast<int>(cascade->features_.size()))
        return nullptr;
  } catch (const cv::Exception&) {
    return nullptr;
  }
  return cascade;
}

namespace {

// A stump with its feature as offsets into an integral image of a given row stride, relative to
// the window's top-left corner (the four corners of up to three rectangles), laid out in the
// order the stages take them: one read after the other, no look-up of the feature by index.
struct PlacedStump {
  int offsets[3][4];
  float weights[3];
  float threshold, left, right;
  double leftWide, rightWide;
};

void Place(const HaarStumpCascade::Rectangle& r, int stride, int* offsets) {
  offsets[0] = r.x + stride * r.y;
  offsets[1] = r.x + r.width + stride * r.y;
  offsets[2] = r.x + stride * (r.y + r.height);
  offsets[3] = r.x + r.width + stride * (r.y + r.height);
}

// In unsigned arithmetic: the integrals of squares wrap around on large images, and the
// difference of wrapped corners is still the exact sum over the rectangle.
inline int RectSum(const int* p, const int* o) {
  return static_cast<int>(static_cast<unsigned>(p[o[0]]) - static_cast<unsigned>(p[o[1]]) -
                          static_cast<unsigned>(p[o[2]]) + static_cast<unsigned>(p[o[3]]));
}

// Everything one search needs to evaluate windows on its integral images.
struct WindowTest {
  const PlacedStump* stumps;
  const HaarStumpCascade::Stage* stages;
  int stageCount;
  int norm[4];  // the window less a one-pixel border, for its mean and variance
  double normArea;
};

// The stages from `first` on at one window: minus the index of the stage that rejected it, or 1.
int StagesFrom(const WindowTest& test, int first, const int* sum, float normalise) {
  const PlacedStump* stump = test.stumps + test.stages[first].first;
  for (int s = first; s < test.stageCount; ++s) {
    const HaarStumpCascade::Stage& stage = test.stages[s];
    double total = 0;
    for (int i = 0; i < stage.count; ++i, ++stump) {
      const PlacedStump& f = *stump;
      float value = f.weights[0] * static_cast<float>(RectSum(sum, f.offsets[0])) +
                    f.weights[1] * static_cast<float>(RectSum(sum, f.offsets[1]));
      if (f.weights[2] != 0.0f)
        value += f.weights[2] * static_cast<float>(RectSum(sum, f.offsets[2]));
      value *= normalise;
      total += value < f.threshold ? f.left : f.right;
    }
    if (total < stage.threshold) return -s;
  }
  return 1;
}

// What OpenCV's runAt gives at one window: -1 for a window too flat to test, minus the index of
// the stage that rejected it (0 for the first), or 1 for a window every stage passed.
int TestWindow(const WindowTest& test, const int* sum, const int* squares) {
  const int valueSum = RectSum(sum, test.norm);
  const unsigned squareSum = static_cast<unsigned>(RectSum(squares, test.norm));
  double spread = test.normArea * squareSum - static_cast<double>(valueSum) * valueSum;
  if (!(spread > 0.)) return -1;
  spread = std::sqrt(spread);
  const float normalise = static_cast<float>(1. / spread);
  if (!(test.normArea * normalise < 1e-1)) return -1;
  return StagesFrom(test, 0, sum, normalise);
}

// Eight windows side by side: `x0` + lane * step for lanes 0..7 of one row. Lanes outside the
// row read padding and are masked off by the caller.
template <int kStep>
__attribute__((target("avx2"))) inline __m256i Load8(const int* p) {
  if constexpr (kStep == 1) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  } else {
    // Every other element of sixteen: cheaper than a gather.
    const __m256i evenFirst = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i low = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), evenFirst);
    const __m256i high = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8)), evenFirst);
    return _mm256_permute2x128_si256(low, high, 0x20);
  }
}

template <int kStep>
__attribute__((target("avx2"))) inline __m256i RectSum8(const int* p, const int* o) {
  const __m256i a = Load8<kStep>(p + o[0]);
  const __m256i b = Load8<kStep>(p + o[1]);
  const __m256i c = Load8<kStep>(p + o[2]);
  const __m256i d = Load8<kStep>(p + o[3]);
  return _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(a, b), c), d);
}

// The stages [first, end) on eight windows whose lanes in `alive` (a bit per lane) are still
// in; returns the lanes every one of those stages passed.
template <int kStep>
__attribute__((target("avx2"))) int StagesOnEight(const WindowTest& test, int first, int end,
                                                  const int* sum, __m256 normalise, int alive) {
  const PlacedStump* stump = test.stumps + test.stages[first].first;
  for (int s = first; s < end && alive; ++s) {
    const HaarStumpCascade::Stage& stage = test.stages[s];
    __m256d totalLow = _mm256_setzero_pd();
    __m256d totalHigh = _mm256_setzero_pd();
    for (int i = 0; i < stage.count; ++i, ++stump) {
      const PlacedStump& f = *stump;
      __m256 value =
          _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(f.weights[0]),
                                      _mm256_cvtepi32_ps(RectSum8<kStep>(sum, f.offsets[0]))),
                        _mm256_mul_ps(_mm256_set1_ps(f.weights[1]),
                                      _mm256_cvtepi32_ps(RectSum8<kStep>(sum, f.offsets[1]))));
      if (f.weights[2] != 0.0f)
        value = _mm256_add_ps(
            value, _mm256_mul_ps(_mm256_set1_ps(f.weights[2]),
                                 _mm256_cvtepi32_ps(RectSum8<kStep>(sum, f.offsets[2]))));
      value = _mm256_mul_ps(value, normalise);
      const __m256 below = _mm256_cmp_ps(value, _mm256_set1_ps(f.threshold), _CMP_LT_OQ);
      const __m256 leaf = _mm256_blendv_ps(_mm256_set1_ps(f.right), _mm256_set1_ps(f.left), below);
      totalLow = _mm256_add_pd(totalLow, _mm256_cvtps_pd(_mm256_castps256_ps128(leaf)));
      totalHigh = _mm256_add_pd(totalHigh, _mm256_cvtps_pd(_mm256_extractf128_ps(leaf, 1)));
    }
    const __m256d threshold = _mm256_set1_pd(static_cast<double>(stage.threshold));
    const int failLow = _mm256_movemask_pd(_mm256_cmp_pd(totalLow, threshold, _CMP_LT_OQ));
    const int failHigh = _mm256_movemask_pd(_mm256_cmp_pd(totalHigh, threshold, _CMP_LT_OQ));
    alive &= ~(failLow | (failHigh << 4));
  }
  return alive;
}

// The normalisation of eight windows: the lanes that are varied enough to test (a bit per
// lane), and each lane's factor.
template <int kStep>
__attribute__((target("avx2"))) int NormaliseEight(const WindowTest& test, const int* sum,
                                                   const int* squares, __m256* normalise) {
  const __m256i valueSum = RectSum8<kStep>(sum, test.norm);
  const __m256i squareSum = RectSum8<kStep>(squares, test.norm);
  const __m256d area = _mm256_set1_pd(test.normArea);
  const __m256d limit = _mm256_set1_pd(1e-1);
  int ok = 0;
  __m128 factors[2];
  for (int half = 0; half < 2; ++half) {
    const __m128i sums =
        half ? _mm256_extracti128_si256(valueSum, 1) : _mm256_castsi256_si128(valueSum);
    const __m128i squares4 =
        half ? _mm256_extracti128_si256(squareSum, 1) : _mm256_castsi256_si128(squareSum);
    // Sums of squares of a window stay below 2^31 (checked when the cascade was read), so the
    // signed conversion gives the unsigned value.
    const __m256d s = _mm256_cvtepi32_pd(sums);
    const __m256d spread =
        _mm256_sub_pd(_mm256_mul_pd(area, _mm256_cvtepi32_pd(squares4)), _mm256_mul_pd(s, s));
    const __m256d positive = _mm256_cmp_pd(spread, _mm256_setzero_pd(), _CMP_GT_OQ);
    const __m256d inverse = _mm256_div_pd(_mm256_set1_pd(1.), _mm256_sqrt_pd(spread));
    const __m128 factor = _mm256_cvtpd_ps(inverse);
    const __m256d varied =
        _mm256_cmp_pd(_mm256_mul_pd(area, _mm256_cvtps_pd(factor)), limit, _CMP_LT_OQ);
    ok |= _mm256_movemask_pd(_mm256_and_pd(positive, varied)) << (4 * half);
    factors[half] = factor;
  }
  *normalise = _mm256_set_m128(factors[1], factors[0]);
  return ok;
}

// The AVX2 kernels behind one interface with the AVX-512 ones: the normalisation of a block of
// windows (each lane's factor stored to `factors`), and the stages [first, end) on it.
template <int kStep>
__attribute__((target("avx2"))) int NormaliseBlock8(const WindowTest& test, const int* sum,
                                                    const int* squares, float* factors) {
  __m256 normalise;
  const int ok = NormaliseEight<kStep>(test, sum, squares, &normalise);
  _mm256_storeu_ps(factors, normalise);
  return ok;
}

template <int kStep>
__attribute__((target("avx2"))) int StagesBlock8(const WindowTest& test, int first, int end,
                                                 const int* sum, const float* factors, int alive) {
  return StagesOnEight<kStep>(test, first, end, sum, _mm256_loadu_ps(factors), alive);
}

// GCC 12's AVX-512 conversions start from a deliberately undefined register and warn about it.
// AVX-512 brings fused multiply-adds, which round once where OpenCV rounds twice; the compiler
// must not fuse these functions' products and sums. GCC's target attribute drops the command
// line's -ffp-contract=off, so it is set again here; clang keeps the command line's setting.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

// Sixteen windows side by side, as the eight above.
template <int kStep>
__attribute__((target("avx512f"))) inline __m512i Load16(const int* p) {
  if constexpr (kStep == 1) {
    return _mm512_loadu_si512(p);
  } else {
    const __m512i even =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    return _mm512_permutex2var_epi32(_mm512_loadu_si512(p), even, _mm512_loadu_si512(p + 16));
  }
}

template <int kStep>
__attribute__((target("avx512f"))) inline __m512i RectSum16(const int* p, const int* o) {
  const __m512i a = Load16<kStep>(p + o[0]);
  const __m512i b = Load16<kStep>(p + o[1]);
  const __m512i c = Load16<kStep>(p + o[2]);
  const __m512i d = Load16<kStep>(p + o[3]);
  return _mm512_add_epi32(_mm512_sub_epi32(_mm512_sub_epi32(a, b), c), d);
}

template <int kStep>
__attribute__((target("avx512f"))) int StagesBlock16(const WindowTest& test, int first, int end,
                                                     const int* sum, const float* factors,
                                                     int alive) {
  const __m512 normalise = _mm512_loadu_ps(factors);
  const PlacedStump* stump = test.stumps + test.stages[first].first;
  for (int s = first; s < end && alive; ++s) {
    const HaarStumpCascade::Stage& stage = test.stages[s];
    __m512d totalLow = _mm512_setzero_pd();
    __m512d totalHigh = _mm512_setzero_pd();
    for (int i = 0; i < stage.count; ++i, ++stump) {
      const PlacedStump& f = *stump;
      __m512 value =
          _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(f.weights[0]),
                                      _mm512_cvtepi32_ps(RectSum16<kStep>(sum, f.offsets[0]))),
                        _mm512_mul_ps(_mm512_set1_ps(f.weights[1]),
                                      _mm512_cvtepi32_ps(RectSum16<kStep>(sum, f.offsets[1]))));
      if (f.weights[2] != 0.0f)
        value = _mm512_add_ps(
            value, _mm512_mul_ps(_mm512_set1_ps(f.weights[2]),
                                 _mm512_cvtepi32_ps(RectSum16<kStep>(sum, f.offsets[2]))));
      value = _mm512_mul_ps(value, normalise);
      const __mmask16 below = _mm512_cmp_ps_mask(value, _mm512_set1_ps(f.threshold), _CMP_LT_OQ);
      // The leaves picked already widened (exactly) to the double the stage sums in.
      const __m512d right = _mm512_set1_pd(f.rightWide), left = _mm512_set1_pd(f.leftWide);
      totalLow =
          _mm512_add_pd(totalLow, _mm512_mask_blend_pd(static_cast<__mmask8>(below), right, left));
      totalHigh = _mm512_add_pd(
          totalHigh, _mm512_mask_blend_pd(static_cast<__mmask8>(below >> 8), right, left));
    }
    const __m512d threshold = _mm512_set1_pd(static_cast<double>(stage.threshold));
    const int failLow = _mm512_cmp_pd_mask(totalLow, threshold, _CMP_LT_OQ);
    const int failHigh = _mm512_cmp_pd_mask(totalHigh, threshold, _CMP_LT_OQ);
    alive &= ~(failLow | (failHigh << 8));
  }
  return alive;
}

template <int kStep>
__attribute__((target("avx512f"))) int NormaliseBlock16(const WindowTest& test, const int* sum,
                                                        const int* squares, float* factors) {
  const __m512i valueSum = RectSum16<kStep>(sum, test.norm);
  const __m512i squareSum = RectSum16<kStep>(squares, test.norm);
  const __m512d area = _mm512_set1_pd(test.normArea);
  const __m512d limit = _mm512_set1_pd(1e-1);
  int ok = 0;
  for (int half = 0; half < 2; ++half) {
    const __m256i sums =
        half ? _mm512_extracti64x4_epi64(valueSum, 1) : _mm512_castsi512_si256(valueSum);
    const __m256i squares8 =
        half ? _mm512_extracti64x4_epi64(squareSum, 1) : _mm512_castsi512_si256(squareSum);
    // As in the eight-wide normalisation: the sums of squares fit the signed conversion.
    const __m512d s = _mm512_cvtepi32_pd(sums);
    const __m512d spread =
        _mm512_sub_pd(_mm512_mul_pd(area, _mm512_cvtepi32_pd(squares8)), _mm512_mul_pd(s, s));
    const __mmask8 positive = _mm512_cmp_pd_mask(spread, _mm512_setzero_pd(), _CMP_GT_OQ);
    const __m512d inverse = _mm512_div_pd(_mm512_set1_pd(1.), _mm512_sqrt_pd(spread));
    const __m256 factor = _mm512_cvtpd_ps(inverse);
    const __mmask8 varied =
        _mm512_cmp_pd_mask(_mm512_mul_pd(area, _mm512_cvtps_pd(factor)), limit, _CMP_LT_OQ);
    ok |= static_cast<int>(positive & varied) << (8 * half);
    _mm256_storeu_ps(factors + 8 * half, factor);
  }
  return ok;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#pragma GCC diagnostic pop
#endif

// One row of one scale: OpenCV's walk along the row (a window the first stage rejects makes it
// skip the next one), the windows tried a block of kLanes at a time. The first stage runs on
// every block, then the rest only on the windows OpenCV goes on with.
template <int kLanes, int kStep,
          int (*Normalise)(const WindowTest&, const int*, const int*, float*),
          int (*Stages)(const WindowTest&, int, int, const int*, const float*, int)>
void RowWide(const WindowTest& test, const int* sum, const int* squares, int width,
             std::vector<int>& passed) {
  constexpr int step = kStep;
  const int positions = (width + step - 1) / step;
  const int blocks = (positions + kLanes - 1) / kLanes;
  thread_local std::vector<signed char> firstStage;  // per position: -1, 0 or 1 as TestWindow
  thread_local std::vector<float> factors;           // kLanes per block
  thread_local std::vector<int> alive;
  firstStage.assign(static_cast<size_t>(blocks) * kLanes, -1);
  factors.resize(static_cast<size_t>(blocks) * kLanes);
  for (int b = 0; b < blocks; ++b) {
    const int x0 = b * kLanes * step;
    const int lanes = std::min(kLanes, positions - b * kLanes);
    float* factor = &factors[static_cast<size_t>(b) * kLanes];
    const int ok = Normalise(test, sum + x0, squares + x0, factor) & ((1 << lanes) - 1);
    if (!ok) continue;
    const int pass = Stages(test, 0, 1, sum + x0, factor, ok);
    for (int lane = 0; lane < lanes; ++lane)
      if (ok & (1 << lane)) firstStage[b * kLanes + lane] = (pass & (1 << lane)) ? 1 : 0;
  }
  // Which windows OpenCV tries, and which of those went past the first stage.
  alive.assign(static_cast<size_t>(blocks), 0);
  for (int i = 0; i < positions; ++i) {
    if (firstStage[i] == 1) alive[i / kLanes] |= 1 << (i % kLanes);
    if (firstStage[i] == 0) ++i;
  }
  for (int b = 0; b < blocks; ++b) {
    if (!alive[b]) continue;
    const int x0 = b * kLanes * step;
    const int pass = Stages(test, 1, test.stageCount, sum + x0,
                            &factors[static_cast<size_t>(b) * kLanes], alive[b]);
    for (int lane = 0; lane < kLanes; ++lane)
      if (pass & (1 << lane)) passed.push_back(x0 + lane * step);
  }
}

void RowOneByOne(const WindowTest& test, const int* sum, const int* squares, int width, int step,
                 std::vector<int>& passed) {
  for (int x = 0; x < width; x += step) {
    const int result = TestWindow(test, sum + x, squares + x);
    if (result > 0) passed.push_back(x);
    if (result == 0) x += step;
  }
}

using RowFunction = void (*)(const WindowTest&, const int*, const int*, int, std::vector<int>&);

// The row walk for a lane count and a window step; null for one window at a time.
RowFunction RowFor(CascadeLanes lanes, int step) {
  switch (lanes) {
    case CascadeLanes::Sixteen:
      return step == 1 ? RowWide<16, 1, NormaliseBlock16<1>, StagesBlock16<1>>
                       : RowWide<16, 2, NormaliseBlock16<2>, StagesBlock16<2>>;
    case CascadeLanes::Eight:
      return step == 1 ? RowWide<8, 1, NormaliseBlock8<1>, StagesBlock8<1>>
                       : RowWide<8, 2, NormaliseBlock8<2>, StagesBlock8<2>>;
    case CascadeLanes::One:
      break;
  }
  return nullptr;
}

}  // namespace

bool HaarStumpCascade::Supports(CascadeLanes lanes) {
  // Read once: the processor does not change under a running search.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  switch (lanes) {
    case CascadeLanes::Sixteen:
      return avx512;
    case CascadeLanes::Eight:
      return avx2;
    case CascadeLanes::One:
      return true;
  }
  return false;
}

CascadeLanes HaarStumpCascade::WidestLanes() {
  if (Supports(CascadeLanes::Sixteen)) return CascadeLanes::Sixteen;
  if (Supports(CascadeLanes::Eight)) return CascadeLanes::Eight;
  return CascadeLanes::One;
}

std::vector<cv::Rect> HaarStumpCascade::Candidates(const cv::Mat& grey, double scaleFactor,
                                                   cv::Size minSize, cv::Size maxSize) const {
  return Candidates(grey, scaleFactor, minSize, maxSize, WidestLanes());
}

std::vector<cv::Rect> HaarStumpCascade::Candidates(const cv::Mat& grey, double scaleFactor,
                                                   cv::Size minSize, cv::Size maxSize,
                                                   CascadeLanes lanes) const {
  if (!Supports(lanes)) lanes = CascadeLanes::One;
  CV_Assert(grey.type() == CV_8UC1);
  const std::vector<CascadeScale> scales =
      CascadeScales(grey.size(), window_, scaleFactor, minSize, maxSize);
  if (scales.empty()) return {};
  const int stripes = CascadeStripeCount(scales.front());

  // The scaled images' integrals, each row with room for sixteen windows reaching past its
  // end (32 values at a window step of 2).
  constexpr int kPadding = 32;
  std::vector<cv::Size> scaled;
  for (const CascadeScale& scale : scales)
    scaled.emplace_back(cvRound(grey.cols / scale.factor), cvRound(grey.rows / scale.factor));
  std::vector<cv::Mat> sums(scales.size()), squares(scales.size());
  cv::parallel_for_(cv::Range(0, static_cast<int>(scales.size())), [&](const cv::Range& range) {
    cv::Mat image;
    for (int i = range.start; i < range.end; ++i) {
      const double inverse = 1. / scales[i].factor;
      cv::resize(grey, image, scaled[i], inverse, inverse, cv::INTER_LINEAR_EXACT);
      const cv::Size whole(scaled[i].width + 1, scaled[i].height + 1);
      const int stride = whole.width + kPadding;
      cv::Mat sumRows(whole.height, stride, CV_32S);
      cv::Mat squareRows(whole.height, stride, CV_32S);
      // Only windows beyond a row's end read the padding, and their lanes are masked off.
      sumRows.colRange(whole.width, stride).setTo(0);
      squareRows.colRange(whole.width, stride).setTo(0);
      sums[i] = sumRows(cv::Rect(0, 0, whole.width, whole.height));
      squares[i] = squareRows(cv::Rect(0, 0, whole.width, whole.height));
      cv::integral(image, sums[i], squares[i], CV_32S, CV_32S);
    }
  });

  // The features placed on each scale's integrals.
  std::vector<std::vector<PlacedStump>> placed(scales.size());
  std::vector<WindowTest> tests(scales.size());
  const HaarStumpCascade::Rectangle norm{1, 1, window_.width - 2, window_.height - 2, 0.f};
  for (size_t s = 0; s < scales.size(); ++s) {
    const int stride = static_cast<int>(sums[s].step1());
    placed[s].resize(stumps_.size());
    for (size_t i = 0; i < stumps_.size(); ++i) {
      const Feature& feature = features_[stumps_[i].feature];
      PlacedStump& stump = placed[s][i];
      for (int r = 0; r < 3; ++r) {
        Place(feature.rects[r], stride, stump.offsets[r]);
        stump.weights[r] = feature.rects[r].weight;
      }
      stump.threshold = stumps_[i].threshold;
      stump.left = stumps_[i].left;
      stump.right = stumps_[i].right;
      stump.leftWide = stump.left;
      stump.rightWide = stump.right;
    }
    tests[s] = {placed[s].data(),
                stages_.data(),
                static_cast<int>(stages_.size()),
                {},
                static_cast<double>(norm.width) * norm.height};
    Place(norm, stride, tests[s].norm);
  }

  // Bands of rows, scale by scale, spread over the threads; the candidates come out in band
  // order whatever thread found them.
  struct Band {
    int scale, firstRow, endRow;
  };
  std::vector<Band> bands;
  for (size_t i = 0; i < scales.size(); ++i) {
    const int rows = CascadeRowsVisited(scales[i], stripes);
    const int perRow = std::max((scales[i].working.width + scales[i].step - 1) / scales[i].step, 1);
    const int rowsPerBand = std::max(1, 16384 / perRow);
    for (int r = 0; r < rows; r += rowsPerBand)
      bands.push_back({static_cast<int>(i), r, std::min(rows, r + rowsPerBand)});
  }
  std::vector<std::vector<cv::Rect>> found(bands.size());
  cv::parallel_for_(cv::Range(0, static_cast<int>(bands.size())), [&](const cv::Range& range) {
    std::vector<int> passed;
    for (int b = range.start; b < range.end; ++b) {
      const Band& band = bands[b];
      const CascadeScale& scale = scales[band.scale];
      for (int row = band.firstRow; row < band.endRow; ++row) {
        const int y = row * scale.step;
        passed.clear();
        const int* sum = sums[band.scale].ptr<int>(y);
        const int* square = squares[band.scale].ptr<int>(y);
        if (const RowFunction row = RowFor(lanes, scale.step))
          row(tests[band.scale], sum, square, scale.working.width, passed);
        else
          RowOneByOne(tests[band.scale], sum, square, scale.working.width, scale.step, passed);
        for (const int x : passed)
          found[b].emplace_back(cvRound(x * scale.factor), cvRound(y * scale.factor),
                                scale.window.width, scale.window.height);
      }
    }
  });
  std::vector<cv::Rect> candidates;
  for (const std::vector<cv::Rect>& part : found)
    candidates.insert(candidates.end(), part.begin(), part.end());
  return candidates;
}

}  // namespace LandmarkDetector
