/*
 * Holds two template matchers, one working through cached transforms and one by direct sums,
 * against cv::matchTemplate for its six methods. The first call fills the image's caches (a
 * spectrum and two integral images) and the template's spectra, and later calls read them. The
 * image caches therefore go with one image, while the template's spectra can serve several. Scores
 * agree with OpenCV to a relative 1e-4, and a repeated call must agree exactly. Further tests pin
 * down the integral images, zero denominators and the inputs refused with false.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "LandmarkDetector/src/LandmarkDetectorUtils_TemplateMatching.h"

namespace {

using LandmarkDetector::MatchTemplateCached;
using LandmarkDetector::TemplateSpectra;

cv::Mat randomImage(int rows, int cols, uint64_t seed, float lo = 0, float hi = 255) {
  cv::RNG rng(seed);
  cv::Mat m(rows, cols, CV_32F);
  rng.fill(m, cv::RNG::UNIFORM, lo, hi);
  return m;
}

// Largest difference relative to the reference's magnitude (at least 1, so scores in
// [-1, 1] compare absolutely).
double relativeError(const cv::Mat& ours, const cv::Mat& reference) {
  double refMax = 0;
  cv::minMaxLoc(cv::abs(reference), nullptr, &refMax);
  // A difference of 0.5 against a peak of 5000 gives 1e-4. Normed scores do not exceed 1, so for
  // them the divisor stays 1.
  return cv::norm(ours, reference, cv::NORM_INF) / std::max(1.0, refMax);
}

// Rows come before columns here, unlike cv::Size, which takes the width first.
struct SizeCase {
  int imageRows, imageCols, templRows, templCols;
};

// A 40 x 25 image with a 7 x 5 template gives 34 x 21 scores; such non-square cases catch swapped
// rows and columns. The 1 x 1 template has no variance, and 11 x 11 on 11 x 11 leaves a single
// score.
const SizeCase kSizes[] = {
    {21, 21, 11, 11},                                    // an 11x11 expert over an 11x11 window
    {19, 19, 11, 11}, {15, 15, 1, 1}, {11, 11, 11, 11},  // template as large as the image
    {40, 25, 7, 5},   {13, 30, 9, 3}, {64, 64, 17, 17},
};

TEST(MatchTemplateCached, AgreesWithOpenCVForAllMethodsAndSizes) {
  uint64_t seed = 1;
  for (const SizeCase& c : kSizes) {
    const cv::Mat image = randomImage(c.imageRows, c.imageCols, seed++);
    const cv::Mat templ = randomImage(c.templRows, c.templCols, seed++, -1, 1);
    // The loop relies on the methods being consecutive, from TM_SQDIFF = 0 to TM_CCOEFF_NORMED =
    // 5, which is also why 6 serves as the unknown method in the refusal tests.
    for (int method = cv::TM_SQDIFF; method <= cv::TM_CCOEFF_NORMED; ++method) {
      SCOPED_TRACE(::testing::Message()
                   << "image " << c.imageRows << "x" << c.imageCols << " template " << c.templRows
                   << "x" << c.templCols << " method " << method);
      cv::Mat reference;
      cv::matchTemplate(image, templ, reference, method);

      // Declared inside the method loop, so the first call for each method starts with empty
      // caches and has to build what it needs.
      cv::Mat spectrum, integral, squared, result;
      TemplateSpectra spectra;
      ASSERT_TRUE(
          MatchTemplateCached(image, spectrum, integral, squared, templ, spectra, result, method));
      EXPECT_LT(relativeError(result, reference), 1e-4);
      EXPECT_EQ(spectra.size(), 1u);

      // Second call: the cached spectra and integral images give the same scores, and the
      // template's map does not grow.
      cv::Mat again;
      ASSERT_TRUE(
          MatchTemplateCached(image, spectrum, integral, squared, templ, spectra, again, method));
      EXPECT_EQ(cv::norm(again, result, cv::NORM_INF), 0.0);
      EXPECT_EQ(spectra.size(), 1u);

      // A fresh image with the template's cached spectrum still matches OpenCV.
      const cv::Mat other = randomImage(c.imageRows, c.imageCols, seed++);
      // The other image gets its own empty caches, because the filled ones describe the first
      // image's pixels. The template's spectra still fit, since both images have the same size.
      cv::Mat otherReference, otherResult, s2, i2, q2;
      cv::matchTemplate(other, templ, otherReference, method);
      ASSERT_TRUE(MatchTemplateCached(other, s2, i2, q2, templ, spectra, otherResult, method));
      EXPECT_LT(relativeError(otherResult, otherReference), 1e-4);
    }
  }
}

// The direct sums: the same scores as OpenCV for every method and size, the raw correlation
// equal to the transforms' up to float rounding, and every result exactly the plain sum in the
// order of the template's pixels (so blocks, vector widths and fused multiply-adds agree).
TEST(MatchTemplateDirect, AgreesWithOpenCVAndWithThePlainSum) {
  uint64_t seed = 100;
  // These give score rows of 25, 13 and 38 values, none a multiple of 4, so a vector loop along a
  // row is left with a remainder to handle.
  const SizeCase more[] = {{21, 35, 11, 11}, {30, 14, 4, 2}, {2, 40, 1, 3}};
  std::vector<SizeCase> sizes(std::begin(kSizes), std::end(kSizes));
  sizes.insert(sizes.end(), std::begin(more), std::end(more));
  for (const SizeCase& c : sizes) {
    const cv::Mat image = randomImage(c.imageRows, c.imageCols, seed++);
    const cv::Mat templ = randomImage(c.templRows, c.templCols, seed++, -1, 1);
    SCOPED_TRACE(::testing::Message() << "image " << c.imageRows << "x" << c.imageCols
                                      << " template " << c.templRows << "x" << c.templCols);
    for (int method = cv::TM_SQDIFF; method <= cv::TM_CCOEFF_NORMED; ++method) {
      cv::Mat reference, integral, squared, result;
      cv::matchTemplate(image, templ, reference, method);
      ASSERT_TRUE(
          LandmarkDetector::MatchTemplateDirect(image, integral, squared, templ, result, method));
      EXPECT_LT(relativeError(result, reference), 1e-4) << "method " << method;
    }

    // Raw correlation involves no mean or normalisation, so this compares the bare sums of the two
    // matchers, with a tighter bound than the one against OpenCV.
    cv::Mat direct, transformed, spectrum, integral, squared;
    TemplateSpectra spectra;
    ASSERT_TRUE(LandmarkDetector::MatchTemplateDirect(image, integral, squared, templ, direct,
                                                      cv::TM_CCORR));
    ASSERT_TRUE(MatchTemplateCached(image, spectrum, integral, squared, templ, spectra, transformed,
                                    cv::TM_CCORR));
    EXPECT_LT(relativeError(direct, transformed), 1e-6);
    for (int i = 0; i < direct.rows; ++i)
      for (int j = 0; j < direct.cols; ++j) {
        // The product of two floats is exact in double (24 + 24 bits fit in 53), so a fused
        // multiply-add rounds just as a separate multiply and add do. The order of the additions
        // still matters: summing in another order could change the last bit.
        double sum = 0;
        for (int r = 0; r < templ.rows; ++r)
          for (int k = 0; k < templ.cols; ++k)
            sum += static_cast<double>(templ.at<float>(r, k)) * image.at<float>(i + r, j + k);
        // ASSERT rather than EXPECT, so the test stops at the first wrong score instead of
        // reporting thousands.
        ASSERT_EQ(direct.at<float>(i, j), static_cast<float>(sum)) << i << ", " << j;
      }
  }
}

TEST(IntegralsInDouble, AreOpenCVsIntegralImages) {
  uint64_t seed = 200;
  for (const cv::Size size :
       {cv::Size(21, 21), cv::Size(1, 7), cv::Size(30, 2), cv::Size(19, 19)}) {
    // cv::Size(1, 7) is one column of seven rows, hence height before width in this call. The
    // negative values make the running sums fall as well as rise.
    const cv::Mat image = randomImage(size.height, size.width, seed++, -300, 300);
    cv::Mat sum, squared, expectedSum, expectedSquared;
    cv::integral(image, expectedSum, expectedSquared, CV_64F, CV_64F);
    LandmarkDetector::IntegralsInDouble(image, sum, &squared);
    EXPECT_EQ(cv::norm(sum, expectedSum, cv::NORM_INF), 0.0) << size;
    EXPECT_EQ(cv::norm(squared, expectedSquared, cv::NORM_INF), 0.0) << size;
    // Kept outputs of the same size are written over, whatever they held.
    cv::Mat kept = sum.clone();
    // An integral image has a first row and column of zeros. Filling with 5 shows that these are
    // written too, not assumed to be zero already. The null pointer asks for the plain sums
    // without the squared ones.
    kept.setTo(5.0);
    LandmarkDetector::IntegralsInDouble(image, kept, nullptr);
    EXPECT_EQ(cv::norm(kept, expectedSum, cv::NORM_INF), 0.0) << size;
  }
}

TEST(MatchTemplateDirect, RefusesWhatTheCachedMatchRefuses) {
  const cv::Mat image = randomImage(10, 10, 13);
  const cv::Mat templ = randomImage(5, 5, 14);
  cv::Mat bytes, integral, squared;
  image.convertTo(bytes, CV_8U);
  cv::Mat none;
  EXPECT_FALSE(LandmarkDetector::MatchTemplateDirect(image, integral, squared,
                                                     randomImage(11, 5, 15), none, cv::TM_CCORR));
  EXPECT_FALSE(
      LandmarkDetector::MatchTemplateDirect(bytes, integral, squared, templ, none, cv::TM_CCORR));
  // The right size would be 10 - 5 + 1 = 6 a side. A result that already has another size is
  // refused, not reallocated.
  cv::Mat wrongSize(5, 5, CV_32F);
  EXPECT_FALSE(LandmarkDetector::MatchTemplateDirect(image, integral, squared, templ, wrongSize,
                                                     cv::TM_CCORR));
  EXPECT_FALSE(LandmarkDetector::MatchTemplateDirect(image, integral, squared, templ, none, 6));
  // The experts' usual sizes are summed directly; large ones go through the transforms.
  EXPECT_TRUE(LandmarkDetector::DirectMatchIsCheaper(cv::Size(21, 21), cv::Size(11, 11)));
  // The template is one column wider than the image, so there is no window to sum and the answer
  // is false.
  EXPECT_FALSE(LandmarkDetector::DirectMatchIsCheaper(cv::Size(5, 5), cv::Size(6, 5)));
  // 170 x 170 scores of 961 products each make about 27.8 million, against 14,641 for the 21 x 21
  // image above.
  EXPECT_FALSE(LandmarkDetector::DirectMatchIsCheaper(cv::Size(200, 200), cv::Size(31, 31)));
}

TEST(MatchTemplateCached, RawCorrelationLeavesIntegralCachesEmpty) {
  const cv::Mat image = randomImage(20, 20, 7);
  const cv::Mat templ = randomImage(5, 5, 8);
  cv::Mat spectrum, integral, squared, result;
  TemplateSpectra spectra;
  // Raw correlation needs no window sums, so the integral images stay unbuilt and just the
  // spectrum is kept.
  ASSERT_TRUE(MatchTemplateCached(image, spectrum, integral, squared, templ, spectra, result,
                                  cv::TM_CCORR));
  EXPECT_TRUE(integral.empty());
  EXPECT_TRUE(squared.empty());
  EXPECT_FALSE(spectrum.empty());
}

TEST(MatchTemplateCached, ConstantTemplateScoresOneAndStillFillsCaches) {
  const cv::Mat image = randomImage(20, 20, 9);
  const cv::Mat templ(7, 7, CV_32F, cv::Scalar(3.5));
  cv::Mat spectrum, integral, squared, result;
  TemplateSpectra spectra;
  // A constant template has zero variance, which would leave the coefficient as 0 / 0; the score
  // is defined as 1, whatever the image holds.
  ASSERT_TRUE(MatchTemplateCached(image, spectrum, integral, squared, templ, spectra, result,
                                  cv::TM_CCOEFF_NORMED));
  ASSERT_EQ(result.size(), cv::Size(14, 14));
  EXPECT_EQ(cv::countNonZero(result != 1.0f), 0);
  // The scores here do not depend on the pixels, yet the integral images must be there for the
  // next template matched against the same image.
  EXPECT_FALSE(integral.empty());
  EXPECT_FALSE(squared.empty());
}

TEST(MatchTemplateCached, FlatWindowScoresZeroWithCoefficientNormed) {
  cv::Mat image = randomImage(24, 24, 10);
  image(cv::Rect(0, 0, 9, 9)).setTo(42.0f);  // the window at (0, 0) is flat
  const cv::Mat templ = randomImage(9, 9, 11, -1, 1);
  cv::Mat spectrum, integral, squared, result;
  TemplateSpectra spectra;
  ASSERT_TRUE(MatchTemplateCached(image, spectrum, integral, squared, templ, spectra, result,
                                  cv::TM_CCOEFF_NORMED));
  // A flat window scores exactly 0, in contrast to the 1 of a constant template. Rounding noise in
  // the numerator over a denominator near zero could otherwise give an arbitrary score.
  EXPECT_EQ(result.at<float>(0, 0), 0.0f);
  cv::Mat reference;
  cv::matchTemplate(image, templ, reference, cv::TM_CCOEFF_NORMED);
  EXPECT_LT(relativeError(result, reference), 1e-4);
}

TEST(MatchTemplateCached, SquaredDifferenceNormedEdgeValues) {
  // An exact match gives 0; an all-zero image makes the denominator 0, which gives 1.
  cv::Mat image = randomImage(12, 12, 12);
  // The clone gives the template its own pixels instead of a view into the image. Rect takes x
  // before y, so the exact match lies at row 4, column 3 of the result.
  const cv::Mat templ = image(cv::Rect(3, 4, 5, 5)).clone();
  cv::Mat spectrum, integral, squared, result;
  TemplateSpectra spectra;
  ASSERT_TRUE(MatchTemplateCached(image, spectrum, integral, squared, templ, spectra, result,
                                  cv::TM_SQDIFF_NORMED));
  // Near zero, not equal to it: the squared difference comes from larger sums that cancel only up
  // to rounding.
  EXPECT_NEAR(result.at<float>(4, 3), 0.0f, 1e-5);

  const cv::Mat zeros(12, 12, CV_32F, cv::Scalar(0));
  cv::Mat s2, i2, q2, r2;
  // The template's spectra are reused because the zero image is also 12 x 12, while the image
  // caches start empty.
  ASSERT_TRUE(MatchTemplateCached(zeros, s2, i2, q2, templ, spectra, r2, cv::TM_SQDIFF_NORMED));
  EXPECT_EQ(cv::countNonZero(r2 != 1.0f), 0);
}

TEST(MatchTemplateCached, RefusesInputsOutsideItsPreconditions) {
  const cv::Mat image = randomImage(10, 10, 13);
  const cv::Mat templ = randomImage(5, 5, 14);
  const cv::Mat big = randomImage(11, 5, 15);
  cv::Mat bytes;
  image.convertTo(bytes, CV_8U);
  // The result is part of the case because its size on entry is one of the preconditions. It is
  // also an output, so the loop below takes the cases by non-const reference.
  struct Case {
    const char* what;
    cv::Mat image, templ, result;
    int method;
  } cases[] = {
      {"template taller than image", image, big, cv::Mat(), cv::TM_CCOEFF_NORMED},
      {"8-bit image", bytes, templ, cv::Mat(), cv::TM_CCOEFF_NORMED},
      {"empty template", image, cv::Mat(), cv::Mat(), cv::TM_CCORR},
      {"result of the wrong size", image, templ, cv::Mat(5, 5, CV_32F), cv::TM_CCORR},
      {"unknown method", image, templ, cv::Mat(), 6},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empty caches for each case, so a refusal comes from the inputs and not from something an
    // earlier case left behind.
    cv::Mat spectrum, integral, squared;
    TemplateSpectra spectra;
    EXPECT_FALSE(MatchTemplateCached(c.image, spectrum, integral, squared, c.templ, spectra,
                                     c.result, c.method));
  }
  // A cached image spectrum of another transform size is refused, not multiplied.
  cv::Mat wrongSpectrum(4, 4, CV_64F, cv::Scalar(0)), integral, squared, result;
  TemplateSpectra spectra;
  // A 4 x 4 spectrum is smaller than the 10 x 10 image itself, so it cannot belong to a transform
  // that holds this image.
  EXPECT_FALSE(MatchTemplateCached(image, wrongSpectrum, integral, squared, templ, spectra, result,
                                   cv::TM_CCORR));
}

}  // namespace
