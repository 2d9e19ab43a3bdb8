/*
 * Scores a float template at each position where it lies wholly inside a float image, following
 * cv::matchTemplate. A matcher checks the inputs and sizes the result, fills it with the raw
 * correlation, through Fourier spectra in MatchTemplateCached or by plain sums in
 * MatchTemplateDirect, and scoresFromCorrelation then turns those values into scores in place.
 * Spectra and integral images belong to the caller, are filled when missing and reused on later
 * calls. Only their shape and type are checked, so the caller must keep image caches with their
 * image and template spectra with their template.
 */
#include "LandmarkDetector/src/LandmarkDetectorUtils_TemplateMatching.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "LandmarkDetector/src/LandmarkDetectorUtils_DoubleSums.h"

namespace LandmarkDetector {
namespace {

// The code below reads pixels through ptr<float> and uses rows and cols, which holds only for a
// two-dimensional, single-channel float matrix.
bool isSingleFloat(const cv::Mat& m) { return !m.empty() && m.type() == CV_32FC1 && m.dims == 2; }

// Zero-padded forward transform of the template at dftH x dftW, only the first h rows
// being non-zero.
cv::Mat templateSpectrum(const cv::Mat& templ, int dftH, int dftW) {
  cv::Mat spectrum(dftH, dftW, CV_64F, cv::Scalar(0));
  // `corner` is a view into the zeroed spectrum with the size and type convertTo needs, so the
  // template is written there without a new allocation and the rest stays zero.
  cv::Mat corner = spectrum(cv::Rect(0, 0, templ.cols, templ.rows));
  templ.convertTo(corner, CV_64F);
  cv::dft(spectrum, spectrum, 0, templ.rows);
  return spectrum;
}

// Two passes in double: cv::meanStdDev leaves a residue of about 1e-15 in the variance of
// some constant templates (3.5 everywhere, say), which is above the epsilon that marks a
// constant template and would turn its all-ones scores into noise.
void templateMeanAndVariance(const cv::Mat& templ, double& mean, double& variance) {
  double sum = 0;
  for (int r = 0; r < templ.rows; ++r) {
    const float* row = templ.ptr<float>(r);
    for (int c = 0; c < templ.cols; ++c) sum += row[c];
  }
  // For 3.5 everywhere in an 11 x 11 template the sum is 423.5, the mean exactly 3.5 and each
  // squared difference 0, so the variance is exactly 0.
  const double count = static_cast<double>(templ.rows) * templ.cols;
  mean = sum / count;
  double squares = 0;
  for (int r = 0; r < templ.rows; ++r) {
    const float* row = templ.ptr<float>(r);
    for (int c = 0; c < templ.cols; ++c) squares += (row[c] - mean) * (row[c] - mean);
  }
  variance = squares / count;
}

}  // namespace

bool CrossCorrelateDFT(const cv::Mat& image, cv::Mat& imageSpectrum, const cv::Mat& templ,
                       TemplateSpectra& templateSpectra, cv::Mat& correlation) {
  if (!isSingleFloat(image) || !isSingleFloat(templ) || templ.rows > image.rows ||
      templ.cols > image.cols)
    return false;
  const cv::Size resultSize(image.cols - templ.cols + 1, image.rows - templ.rows + 1);
  // The correlation must already have its final size, because the result is written through a view
  // of it at the end.
  if (correlation.type() != CV_32FC1 || correlation.size() != resultSize) return false;

  try {
    // The transform is at least as large as the image, so no product wraps round into the results
    // kept. An image 30 wide and a template 11 wide give 20 results, a transform of 30 and a block
    // of min(30 - 11 + 1, 20) = 20, so one block covers the whole result.
    const int dftW = cv::getOptimalDFTSize(correlation.cols + templ.cols - 1);
    const int dftH = cv::getOptimalDFTSize(correlation.rows + templ.rows - 1);
    const int blockW = std::min(dftW - templ.cols + 1, correlation.cols);
    const int blockH = std::min(dftH - templ.rows + 1, correlation.rows);

    // The spectra are keyed by width alone; a spectrum stored for another height (only
    // possible with non-square templates or results) cannot be multiplied, so such a call
    // computes a private one rather than failing.
    cv::Mat tSpectrum;
    auto found = templateSpectra.find(dftW);
    if (found == templateSpectra.end()) {
      tSpectrum = templateSpectrum(templ, dftH, dftW);
      templateSpectra.emplace(dftW, tSpectrum);
    } else if (found->second.rows == dftH && found->second.cols == dftW &&
               found->second.type() == CV_64FC1) {
      tSpectrum = found->second;
    } else {
      tSpectrum = templateSpectrum(templ, dftH, dftW);
    }

    if (imageSpectrum.empty()) {
      cv::Mat spectrum(dftH, dftW, CV_64F, cv::Scalar(0));
      const int copyRows = std::min(image.rows, blockH + templ.rows - 1);
      const int copyCols = std::min(image.cols, blockW + templ.cols - 1);
      cv::Mat corner = spectrum(cv::Rect(0, 0, copyCols, copyRows));
      image(cv::Rect(0, 0, copyCols, copyRows)).convertTo(corner, CV_64F);
      cv::dft(spectrum, spectrum, 0, blockH + templ.rows - 1);
      // Assigned only once the transform is done, so an exception on the way leaves the cache
      // empty and not half filled.
      imageSpectrum = spectrum;
    } else if (imageSpectrum.rows != dftH || imageSpectrum.cols != dftW ||
               imageSpectrum.type() != CV_64FC1) {
      return false;
    }

    cv::Mat product;
    // The last argument conjugates the template's spectrum, which makes the product a correlation;
    // without it the result would be a convolution, with the template flipped.
    cv::mulSpectrums(imageSpectrum, tSpectrum, product, 0, true);
    // The scale flag divides out the factor the two transforms bring in. Passing blockH tells the
    // inverse that only the first blockH output rows are wanted, and only those are read below.
    cv::dft(product, product, cv::DFT_INVERSE + cv::DFT_SCALE, blockH);
    cv::Mat block = correlation(cv::Rect(0, 0, blockW, blockH));
    product(cv::Rect(0, 0, blockW, blockH)).convertTo(block, CV_32F);
  } catch (const cv::Exception&) {
    return false;
  }
  return true;
}

namespace {

// The valid-correlation size of `templ` over `image`, after checking what every matcher needs.
bool checkMatchInputs(const cv::Mat& image, const cv::Mat& templ, cv::Mat& result, int method) {
  if (method < cv::TM_SQDIFF || method > cv::TM_CCOEFF_NORMED) return false;
  if (!isSingleFloat(image) || !isSingleFloat(templ) || templ.rows > image.rows ||
      templ.cols > image.cols)
    return false;
  const cv::Size resultSize(image.cols - templ.cols + 1, image.rows - templ.rows + 1);
  // An empty result is allocated here; one that already has a size must match exactly and is
  // refused otherwise, so a caller's buffer is not replaced.
  if (result.empty()) {
    result.create(resultSize, CV_32F);
  } else if (result.type() != CV_32FC1 || result.size() != resultSize) {
    return false;
  }
  return true;
}

// Turns the raw correlation in `result` into the method's scores, from integral images of the
// image (filled when empty), as cv::matchTemplate does.
bool scoresFromCorrelation(const cv::Mat& image, cv::Mat& integralImage,
                           cv::Mat& squaredIntegralImage, const cv::Mat& templ, cv::Mat& result,
                           int method) {
  // The raw correlation already is this method's score, so the integral images are left untouched.
  if (method == cv::TM_CCORR) return true;
  try {
    // The kind of numerator: 0 keeps the correlation, 1 takes the means out of it, 2 turns it into
    // a sum of squared differences.
    const int numType = method == cv::TM_CCORR || method == cv::TM_CCORR_NORMED     ? 0
                        : method == cv::TM_CCOEFF || method == cv::TM_CCOEFF_NORMED ? 1
                                                                                    : 2;
    const bool isNormed = method == cv::TM_CCORR_NORMED || method == cv::TM_SQDIFF_NORMED ||
                          method == cv::TM_CCOEFF_NORMED;
    const double invArea = 1.0 / (static_cast<double>(templ.rows) * templ.cols);

    double templMean = 0;
    double templNorm = 0;
    double templSum2 = 0;
    if (method == cv::TM_CCOEFF) {
      if (integralImage.empty()) cv::integral(image, integralImage, CV_64F);
      templMean = cv::mean(templ)[0];
    } else {
      if (integralImage.empty())
        cv::integral(image, integralImage, squaredIntegralImage, CV_64F, CV_64F);
      // An earlier TM_CCOEFF call fills only the plain integral. The squares are then computed
      // alone, and the second plain sum is dropped to keep the cached one.
      if (squaredIntegralImage.empty()) {
        cv::Mat unusedSum;
        cv::integral(image, unusedSum, squaredIntegralImage, CV_64F, CV_64F);
      }
      templateMeanAndVariance(templ, templMean, templNorm);
      // A constant template has no deviation to normalise by, so every position scores 1 and the
      // division by zero is avoided.
      if (method == cv::TM_CCOEFF_NORMED && templNorm < DBL_EPSILON) {
        result.setTo(1.0);
        return true;
      }
      // Variance plus squared mean is the mean of the squares; dividing by invArea below makes it
      // their sum. For a template of 1 and 3: mean 2, variance 1, then 1 + 4 = 5, times the area 2
      // gives 10 = 1 + 9.
      templSum2 = templNorm + templMean * templMean;
      // The methods that do not subtract means normalise by the template's whole energy instead of
      // its variance.
      if (numType != 1) {
        templMean = 0;
        templNorm = templSum2;
      }
      templSum2 /= invArea;
      templNorm = std::sqrt(templNorm) / std::sqrt(invArea);
    }

    const cv::Size expectedIntegral(image.cols + 1, image.rows + 1);
    // The integrals may come from the caller, and a wrong size or type would make the row pointers
    // below read outside them or misread their values.
    if (integralImage.size() != expectedIntegral || integralImage.type() != CV_64FC1) return false;
    const bool needSquares = isNormed || numType == 2;
    if (needSquares && (squaredIntegralImage.size() != expectedIntegral ||
                        squaredIntegralImage.type() != CV_64FC1))
      return false;

    const int h = templ.rows;
    const int w = templ.cols;
    for (int i = 0; i < result.rows; ++i) {
      const double* s0 = integralImage.ptr<double>(i);
      const double* s1 = integralImage.ptr<double>(i + h);
      const double* q0 = needSquares ? squaredIntegralImage.ptr<double>(i) : nullptr;
      const double* q1 = needSquares ? squaredIntegralImage.ptr<double>(i + h) : nullptr;
      float* out = result.ptr<float>(i);
      for (int j = 0; j < result.cols; ++j) {
        double num = out[j];
        double windowMean2 = 0;
        if (numType == 1) {
          // Entry (y, x) of an integral sums the pixels above and to the left of it, so four
          // corners give the window's sum at the same cost for any template size.
          const double windowSum = s0[j] - s0[j + w] - s1[j] + s1[j + w];
          windowMean2 = windowSum * windowSum * invArea;
          // Subtracting sum times mean equals correlating the deviations from both means. Template
          // 1, 3 over window 2, 4: the correlation is 14, the window sum 6, and 14 - 6 * 2 = 2,
          // the same as (-1)(-1) + (1)(1).
          num -= windowSum * templMean;
        }
        if (needSquares) {
          const double windowSum2 = q0[j] - q0[j + w] - q1[j] + q1[j + w];
          // Expands the sum of (T - I)^2 as T^2 + I^2 - 2TI. For template 1, 3 and window 2, 4
          // that is 10 + 20 - 28 = 2. Rounding could take a perfect match slightly below zero,
          // hence the bound.
          if (numType == 2) num = std::max(templSum2 + (windowSum2 - 2 * num), 0.0);
          if (isNormed) {
            const double d = std::sqrt(std::max(windowSum2 - windowMean2, 0.0)) * templNorm;
            // A ratio that rounding pushes up to an eighth past 1 is held to +-1. Anything further
            // out, including a flat window where d is 0, has no meaningful ratio and gets 0, or 1
            // for the normalised squared difference, where a low score is the good one.
            if (std::fabs(num) < d)
              num /= d;
            else if (std::fabs(num) < d * 1.125)
              num = num > 0 ? 1 : -1;
            else
              num = method != cv::TM_SQDIFF_NORMED ? 0 : 1;
          }
        }
        out[j] = static_cast<float>(num);
      }
    }
  } catch (const cv::Exception&) {
    return false;
  }
  return true;
}

// Results a block of the direct correlation sums at once: kBlockRows rows of kBlockColumns.
constexpr int kBlockRows = 3;
// A multiple of both vector widths: six vectors of two doubles or three of four.
constexpr int kBlockColumns = 12;

// Results [j, j + kVectors * lanes) of correlation rows [i, i + kBlockRows), from the image held
// in double (`stride` values a row, padded so that no block reads past it). Each result sums the
// products in the order of the template's pixels, row by row. Every product of two floats is
// exact in double and only the sums round, so neither the blocking nor a fused multiply-add
// changes a result: all variants give the same bits. Several rows and vectors keep enough
// independent sums in flight for the adds.
template <typename Vector, int kVectors>
[[gnu::always_inline]] inline void correlateBlock(const double* image, int stride,
                                                  const cv::Mat& templ, int i, int j, int rows,
                                                  int cols, cv::Mat& correlation) {
  constexpr int kLanes = sizeof(Vector) / sizeof(double);
  Vector sums[kBlockRows][kVectors];
#pragma GCC unroll 4
  for (int row = 0; row < kBlockRows; ++row)
#pragma GCC unroll 4
    for (int k = 0; k < kVectors; ++k) sums[row][k] = Vector{} + 0.0;
  for (int r = 0; r < templ.rows; ++r) {
    const double* source = image + static_cast<size_t>(i + r) * stride + j;
    const float* t = templ.ptr<float>(r);
    for (int c = 0; c < templ.cols; ++c) {
      const Vector weight = Vector{} + static_cast<double>(t[c]);
#pragma GCC unroll 4
      for (int row = 0; row < kBlockRows; ++row) {
#pragma GCC unroll 4
        for (int k = 0; k < kVectors; ++k) {
          Vector values;
          // The column offset c moves by single doubles, so the address is often unaligned for a
          // vector; memcpy allows that where a dereferenced vector pointer would not.
          __builtin_memcpy(&values, source + row * stride + c + k * kLanes, sizeof values);
          sums[row][k] += weight * values;
        }
      }
    }
  }
  // A block at the lower or right edge also computes results from the zero padding; the row and
  // column checks drop them, so nothing is written past the correlation.
  for (int row = 0; row < kBlockRows && i + row < rows; ++row) {
    float* out = correlation.ptr<float>(i + row);
    for (int k = 0; k < kVectors; ++k)
      for (int lane = 0; lane < kLanes; ++lane) {
        const int at = j + k * kLanes + lane;
        if (at < cols) out[at] = static_cast<float>(sums[row][k][lane]);
      }
  }
}

// The block of the fewest vectors that covers `vectors` of them.
template <typename Vector, int kVectors>
[[gnu::always_inline]] inline void correlateBlockOf(int vectors, const double* image, int stride,
                                                    const cv::Mat& templ, int i, int j, int rows,
                                                    int cols, cv::Mat& correlation) {
  // The vector count must be a compile-time constant for the unrolled loops, so this steps down
  // from kVectors until it equals the count asked for.
  if constexpr (kVectors > 1) {
    if (vectors < kVectors)
      return correlateBlockOf<Vector, kVectors - 1>(vectors, image, stride, templ, i, j, rows, cols,
                                                    correlation);
  }
  correlateBlock<Vector, kVectors>(image, stride, templ, i, j, rows, cols, correlation);
}

template <typename Vector>
[[gnu::always_inline]] inline void correlateHeld(const double* image, int stride,
                                                 const cv::Mat& templ, cv::Mat& correlation) {
  constexpr int kLanes = sizeof(Vector) / sizeof(double);
  constexpr int kMost = kBlockColumns / kLanes;
  const int rows = correlation.rows;
  const int cols = correlation.cols;
  for (int i = 0; i < rows; i += kBlockRows) {
    for (int j = 0; j < cols; j += kBlockColumns) {
      // Rounds the columns left up to whole vectors. With 20 columns and four lanes, the block at
      // 0 takes 3 vectors and the one at 12 takes (8 + 3) / 4 = 2.
      const int vectors = std::min(kMost, (cols - j + kLanes - 1) / kLanes);
      correlateBlockOf<Vector, kMost>(vectors, image, stride, templ, i, j, rows, cols, correlation);
    }
  }
}

using Double2 = double __attribute__((vector_size(16)));

void correlateHeldBaseline(const double* image, int stride, const cv::Mat& templ,
                           cv::Mat& correlation) {
  correlateHeld<Double2>(image, stride, templ, correlation);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FACESWAP_WIDE_CORRELATION 1
using Double4 = double __attribute__((vector_size(32)));

// May contain AVX2 and FMA instructions, so it is called only after WideDoubleVectors has said
// yes.
[[gnu::target("avx2,fma")]] void correlateHeldWide(const double* image, int stride,
                                                   const cv::Mat& templ, cv::Mat& correlation) {
  correlateHeld<Double4>(image, stride, templ, correlation);
}
#endif

}  // namespace

// Sizes and types are not checked here: the correlation must already be allocated at image minus
// template plus one in each direction.
void CrossCorrelateDirect(const cv::Mat& image, const cv::Mat& templ, cv::Mat& correlation) {
  const int rows = correlation.rows;
  const int cols = correlation.cols;
  // The image in double once, rather than every pixel converted for each template pixel, its
  // rows and columns padded with zeros to whole blocks.
  const int blockRows = (rows + kBlockRows - 1) / kBlockRows * kBlockRows;
  // For a 30 x 30 image and an 11 x 11 template, 20 x 20 results round up to 21 rows by 24
  // columns, so the buffer holds 31 rows of 34 doubles. It is at least as large as the image each
  // way, so the copy below fits.
  const int blockCols = (cols + kBlockColumns - 1) / kBlockColumns * kBlockColumns;
  const int stride = blockCols + templ.cols - 1;
  const int heldRows = blockRows + templ.rows - 1;
  cv::AutoBuffer<double, 2048> buffer(static_cast<size_t>(heldRows) * stride);
  double* held = buffer.data();
  for (int r = 0; r < heldRows; ++r) {
    double* target = held + static_cast<size_t>(r) * stride;
    int c = 0;
    if (r < image.rows) {
      const float* source = image.ptr<float>(r);
      for (; c < image.cols; ++c) target[c] = source[c];
    }
    for (; c < stride; ++c) target[c] = 0.0;
  }
#ifdef FACESWAP_WIDE_CORRELATION
  if (WideDoubleVectors()) return correlateHeldWide(held, stride, templ, correlation);
#endif
  correlateHeldBaseline(held, stride, templ, correlation);
}

// Each output entry is the one above it plus the running sum of the current row, with a leading
// row and column of zeros. For rows 1 2 and 3 4 the last entry is 3 + 7 = 10. The image must be
// CV_32F, which is not checked, and a null `squared` skips the squares.
void IntegralsInDouble(const cv::Mat& image, cv::Mat& sum, cv::Mat* squared) {
  const int rows = image.rows;
  const int cols = image.cols;
  sum.create(rows + 1, cols + 1, CV_64F);
  std::fill_n(sum.ptr<double>(0), cols + 1, 0.0);
  if (squared) {
    squared->create(rows + 1, cols + 1, CV_64F);
    std::fill_n(squared->ptr<double>(0), cols + 1, 0.0);
  }
  for (int y = 0; y < rows; ++y) {
    const float* source = image.ptr<float>(y);
    const double* above = sum.ptr<double>(y);
    double* out = sum.ptr<double>(y + 1);
    out[0] = 0.0;
    double running = 0.0;
    if (!squared) {
      for (int x = 0; x < cols; ++x) {
        running += source[x];
        out[x + 1] = above[x + 1] + running;
      }
      continue;
    }
    const double* squaredAbove = squared->ptr<double>(y);
    double* squaredOut = squared->ptr<double>(y + 1);
    squaredOut[0] = 0.0;
    double squares = 0.0;
    for (int x = 0; x < cols; ++x) {
      const double value = source[x];
      running += value;
      squares += value * value;
      out[x + 1] = above[x + 1] + running;
      squaredOut[x + 1] = squaredAbove[x + 1] + squares;
    }
  }
}

bool DirectMatchIsCheaper(cv::Size image, cv::Size templ) {
  if (templ.width > image.width || templ.height > image.height) return false;
  // Counts the multiplications of the direct sum: an 11 x 11 template on a 30 x 30 image needs 121
  // * 20 * 20 = 48400. The cast makes the chain double, so large images do not overflow int.
  const double products = static_cast<double>(templ.area()) * (image.width - templ.width + 1) *
                          (image.height - templ.height + 1);
  return products <= kDirectMatchLimit;
}

bool MatchTemplateDirect(const cv::Mat& image, cv::Mat& integralImage,
                         cv::Mat& squaredIntegralImage, const cv::Mat& templ, cv::Mat& result,
                         int method) {
  // This check also allocates an empty result, which CrossCorrelateDirect relies on.
  if (!checkMatchInputs(image, templ, result, method)) return false;
  CrossCorrelateDirect(image, templ, result);
  return scoresFromCorrelation(image, integralImage, squaredIntegralImage, templ, result, method);
}

bool MatchTemplateCached(const cv::Mat& image, cv::Mat& imageSpectrum, cv::Mat& integralImage,
                         cv::Mat& squaredIntegralImage, const cv::Mat& templ,
                         TemplateSpectra& templateSpectra, cv::Mat& result, int method) {
  if (!checkMatchInputs(image, templ, result, method)) return false;
  // On failure the result may already be allocated but holds no scores, so callers must go by the
  // return value.
  if (!CrossCorrelateDFT(image, imageSpectrum, templ, templateSpectra, result)) return false;
  return scoresFromCorrelation(image, integralImage, squaredIntegralImage, templ, result, method);
}

}  // namespace LandmarkDetector
