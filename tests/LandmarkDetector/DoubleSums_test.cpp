/*
 * Compares the double-precision sums over float rows with a plain loop that adds in the same fixed
 * order. Floating-point addition depends on its order, so exact equality can be demanded only
 * because both sides group the terms alike.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "LandmarkDetector/src/LandmarkDetectorUtils_DoubleSums.h"

namespace {

using LandmarkDetector::DotInDouble;
using LandmarkDetector::RowProductsInDouble;

cv::Mat_<float> randomRows(int rows, int cols, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat_<float> m(rows, cols);
  rng.fill(m, cv::RNG::UNIFORM, -100, 100);
  return m;
}

// The fixed order the sums promise: eight interleaved partial sums, a fixed tree, then the rest.
double orderedDot(const float* a, const float* b, int n) {
  double partial[8] = {};
  // Elements past the last full group of eight are added one by one after the tree: for n = 137
  // the partial sums take 136 and one is left.
  const int whole = n - n % 8;
  for (int k = 0; k < whole; ++k) partial[k % 8] += static_cast<double>(a[k]) * b[k];
  double total = ((partial[0] + partial[1]) + (partial[2] + partial[3])) +
                 ((partial[4] + partial[5]) + (partial[6] + partial[7]));
  for (int k = whole; k < n; ++k) total += static_cast<double>(a[k]) * b[k];
  return total;
}

TEST(DotInDouble, SumsInTheFixedOrderWhateverTheLength) {
  for (int n : {0, 1, 7, 8, 9, 40, 136, 137}) {
    // A length of 0 still needs a row to point at, hence at least one column; its sum is 0.
    const cv::Mat_<float> rows = randomRows(2, std::max(n, 1), static_cast<uint64_t>(n) + 1);
    const double sum = DotInDouble(rows[0], rows[1], n);
    EXPECT_EQ(sum, orderedDot(rows[0], rows[1], n)) << n;
    // Swapping the factors leaves each product and the order of adding unchanged, so the result is
    // identical.
    EXPECT_EQ(sum, DotInDouble(rows[1], rows[0], n)) << n;
  }
}

TEST(RowProductsInDouble, EveryPairOfRowsAndTheSymmetricHalfMirrored) {
  const cv::Mat_<float> a = randomRows(5, 29, 3);
  const cv::Mat_<float> b = randomRows(3, 29, 4);
  cv::Mat_<double> out;
  RowProductsInDouble(a, b, false, out);
  // cv::Size gives the width first: five rows for a, three columns for b.
  ASSERT_EQ(out.size(), cv::Size(3, 5));
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(out(i, j), orderedDot(a[i], b[j], 29));

  cv::Mat_<double> full, half;
  RowProductsInDouble(a, a, false, full);
  RowProductsInDouble(a, a, true, half);
  EXPECT_EQ(cv::norm(full, half, cv::NORM_INF), 0.0);

  // Rows of different widths have no products: all zero rather than a read past a row.
  RowProductsInDouble(a, randomRows(2, 30, 5), false, out);
  EXPECT_EQ(cv::countNonZero(out), 0);
}

}  // namespace
