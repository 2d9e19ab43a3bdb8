/*
 * Checks the SVR patch experts from text record to response map: reading and writing records,
 * scoring an area with one expert or a group, and refusing bad input. Scores are held against
 * expectedResponse, a reference built from cv::matchTemplate, and a group's map is the pixelwise
 * product of its experts' maps. Random pixels come from fixed seeds, so a failure repeats with the
 * same numbers. Comparisons with that reference allow 1e-5 for rounding, while repeated calls and
 * calls with a kept scratch must agree exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "LandmarkDetector/src/SVR_patch_expert.h"
#include "tests/LandmarkDetector/PatchFixtures.h"
#include "tests/support/PatchWriters.h"

namespace {

using LandmarkDetector::PatchGradient;
using LandmarkDetector::SVRPatchExpert;
using LandmarkDetector::SVRPatchExpertGroup;

cv::Mat randomArea(int rows, int cols, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat m(rows, cols, CV_32F);
  rng.fill(m, cv::RNG::UNIFORM, 0, 255);
  return m;
}

// The response by the textbook: normalise the area, normalised correlation per window
// (cv::matchTemplate), logistic.
cv::Mat expectedResponse(const SVRPatchExpert& e, const cv::Mat& area) {
  // Type 0 scores the normalised pixels, any other type the squared gradients. A zero deviation is
  // replaced by 1, so a constant area becomes zeros instead of a division by zero. The coefficient
  // ignores offset and gain, so normalising moves a type 0 score only by rounding.
  cv::Mat input;
  if (e.type == 0) {
    cv::Scalar m, s;
    cv::meanStdDev(area, m, s);
    input = (area - m[0]) / (s[0] == 0 ? 1.0 : s[0]);
  } else {
    PatchGradient(area, input);
  }
  cv::Mat r;
  cv::matchTemplate(input, e.weights, r, cv::TM_CCOEFF_NORMED);
  // The temporary Mat_ shares r's pixels because r is already CV_32F, so writing through v changes
  // r itself. With scaling 2 and bias -1, a coefficient of 0.5 gives 1 / (1 + exp(0)) = 0.5.
  for (float& v : cv::Mat_<float>(r))
    v = static_cast<float>(1 / (1 + std::exp(-(v * e.scaling + e.bias))));
  return r;
}

TEST(PatchGradient, SquaredCentralDifferencesWithZeroBorder) {
  const cv::Mat patch = (cv::Mat_<float>(3, 3) << 1, 2, 4, 8, 16, 32, 64, 128, 256);
  cv::Mat g;
  PatchGradient(patch, g);
  // Only the centre has both neighbours: (32 - 8)^2 + (128 - 2)^2.
  const cv::Mat expected = (cv::Mat_<float>(3, 3) << 0, 0, 0, 0, 576 + 15876, 0, 0, 0, 0);
  EXPECT_EQ(cv::norm(g, expected, cv::NORM_INF), 0.0);
}

TEST(SVRPatchExpert, ReadsWeightsTransposed) {
  // A stored 3 x 3 matrix whose first row is 1 gives weights whose first column is 1.
  std::istringstream record("2 0 0.5 2.0 -1.0\n3 3 6\n1 1 1\n0 0 0\n0 0 0\n");
  // The first line holds the expert tag 2, type 0, confidence 0.5, scaling 2 and bias -1. These
  // decimals are exact in binary, so they can be compared without a tolerance.
  SVRPatchExpert e;
  ASSERT_TRUE(e.Read(record));
  const cv::Mat expected = (cv::Mat_<float>(3, 3) << 1, 0, 0, 1, 0, 0, 1, 0, 0);
  EXPECT_EQ(e.weights.type(), CV_32F);
  EXPECT_EQ(cv::norm(e.weights, expected, cv::NORM_INF), 0.0);
  EXPECT_EQ(e.confidence, 0.5);
  EXPECT_EQ(e.scaling, 2.0);
  EXPECT_EQ(e.bias, -1.0);
}

TEST(SVRPatchExpertGroup, WrittenGroupReadsBackAndRespondsLikeTheTextbook) {
  SVRPatchExpertGroup group = PatchFixtures::BlobSvrGroup(5, 1.2);
  // The copy becomes a gradient expert, so the group mixes both types and the product below
  // depends on both paths.
  SVRPatchExpert gradient = group.experts[0];
  gradient.type = 1;
  gradient.weights = randomArea(5, 5, 3);  // non-square content pins the transpose
  gradient.scaling = 0.7;
  group.experts.push_back(gradient);

  std::stringstream file;
  ASSERT_TRUE(ModelWriters::WriteSvrGroup(file, group));
  SVRPatchExpertGroup read;
  ASSERT_TRUE(read.Read(file));
  ASSERT_EQ(read.experts.size(), 2u);
  EXPECT_EQ(read.width, 5);
  EXPECT_EQ(read.height, 5);
  // The comparisons are exact, so the text must carry enough digits to restore the random weights
  // and 0.7, which has no finite binary form.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read.experts[i].type, group.experts[i].type);
    EXPECT_EQ(cv::norm(read.experts[i].weights, group.experts[i].weights, cv::NORM_INF), 0.0);
    EXPECT_EQ(read.experts[i].scaling, group.experts[i].scaling);
  }

  const cv::Mat area = randomArea(13, 13, 4);
  cv::Mat response;
  ASSERT_TRUE(read.ComputeResponse(area, response));
  ASSERT_EQ(response.size(), cv::Size(9, 9));
  // The reference uses the experts as they were before writing, so the file round trip and the
  // scoring are checked together. A 13 x 13 area has 13 - 5 + 1 = 9 window positions a side.
  const cv::Mat expected =
      expectedResponse(group.experts[0], area).mul(expectedResponse(group.experts[1], area));
  EXPECT_LT(cv::norm(response, expected, cv::NORM_INF), 1e-5);

  // A second call gives the same map. Patches this small are summed directly and keep no
  // template spectrum; larger ones keep one for the next call.
  cv::Mat again;
  ASSERT_TRUE(read.ComputeResponse(area, again));
  EXPECT_EQ(cv::norm(again, response, cv::NORM_INF), 0.0);
  EXPECT_EQ(read.experts[0].weightSpectra.size(),
            LandmarkDetector::DirectMatchIsCheaper(area.size(), read.experts[0].weights.size())
                ? 0u
                : 1u);
  // An 80 x 80 area has 76 x 76 windows, enough to go through the transforms; the assertion guards
  // that choice, since the spectrum count below depends on it. The output still holds a 9 x 9 map,
  // so the group must also accept one of another size.
  const cv::Mat large = randomArea(80, 80, 6);
  ASSERT_FALSE(LandmarkDetector::DirectMatchIsCheaper(large.size(), cv::Size(5, 5)));
  ASSERT_TRUE(read.ComputeResponse(large, again));
  EXPECT_LT(
      cv::norm(
          again,
          expectedResponse(group.experts[0], large).mul(expectedResponse(group.experts[1], large)),
          cv::NORM_INF),
      1e-5);
  EXPECT_EQ(read.experts[0].weightSpectra.size(), 1u);
}

// A scratch kept between calls of other sizes and other areas changes no response.
TEST(SVRPatchExpertGroup, KeptScratchGivesTheResponsesOfFreshOnes) {
  SVRPatchExpertGroup group = PatchFixtures::BlobSvrGroup(5, 1.2);
  SVRPatchExpert gradient = group.experts[0];
  gradient.type = 1;
  group.experts.push_back(gradient);
  LandmarkDetector::ResponseScratch scratch;
  uint64_t seed = 20;
  // The sizes shrink and grow, and 13 comes twice with different pixels, so leftovers from a
  // larger area or from one of the same size would show as a difference.
  for (int side : {13, 9, 13, 15, 11}) {
    const cv::Mat area = randomArea(side, side, seed++);
    cv::Mat fresh, kept;
    ASSERT_TRUE(group.ComputeResponse(area, fresh));
    ASSERT_TRUE(group.ComputeResponse(area, kept, &scratch));
    EXPECT_EQ(cv::norm(kept, fresh, cv::NORM_INF), 0.0) << side;
    // The single expert borrows the scratch right after the group used it, so nothing the gradient
    // expert left there may reach a type 0 response.
    ASSERT_TRUE(group.experts[0].ComputeResponse(area, fresh));
    ASSERT_TRUE(group.experts[0].ComputeResponse(area, kept, &scratch));
    EXPECT_EQ(cv::norm(kept, fresh, cv::NORM_INF), 0.0) << side;
  }
}

TEST(SVRPatchExpertGroup, ConstantAreaAndEmptyGroup) {
  SVRPatchExpertGroup group = PatchFixtures::BlobSvrGroup(5, 1.2);
  const cv::Mat flat(11, 11, CV_32F, cv::Scalar(77));
  cv::Mat response;
  ASSERT_TRUE(group.ComputeResponse(flat, response));
  // A flat window has coefficient 0, which leaves the bias alone: 1 / (1 + exp(5)), about 0.0067,
  // corresponds to a bias of -5.
  const float expected = static_cast<float>(1 / (1 + std::exp(5.0)));
  for (float v : cv::Mat_<float>(response)) EXPECT_FLOAT_EQ(v, expected);

  SVRPatchExpertGroup empty;
  empty.width = empty.height = 5;
  // A product without factors is 1, so the map is 1 throughout. With no expert to give a window
  // size, it has to come from the width and height set above.
  ASSERT_TRUE(empty.ComputeResponse(randomArea(11, 11, 5), response));
  EXPECT_EQ(cv::countNonZero(response != 1.0f), 0);
  EXPECT_EQ(empty.Confidence(), 0.0);
}

TEST(SVRPatchExpertGroup, DamagedRecordsAreRefusedAndLeaveTheGroupAlone) {
  // A group line holds the tag 3, width, height and number of experts; the expert records follow.
  const struct {
    const char* what;
    const char* text;
  } cases[] = {
      {"empty", ""},
      {"group tag", "4 3 3 1\n2 0 1 1 0\n3 3 6\n1 1 1 1 1 1 1 1 1\n"},
      {"expert tag", "3 3 3 1\n7 0 1 1 0\n3 3 6\n1 1 1 1 1 1 1 1 1\n"},
      {"unsupported type", "3 3 3 1\n2 5 1 1 0\n3 3 6\n1 1 1 1 1 1 1 1 1\n"},
      {"negative count", "3 3 3 -1\n"},
      {"zero width", "3 0 3 0\n"},
      {"weights not the group's size", "3 3 3 1\n2 0 1 1 0\n2 3 6\n1 1 1 1 1 1\n"},
      {"weights cut short", "3 3 3 1\n2 0 1 1 0\n3 3 6\n1 1 1 1\n"},
      {"expert missing", "3 3 3 2\n2 0 1 1 0\n3 3 6\n1 1 1 1 1 1 1 1 1\n"},
      {"absurd count", "3 3 3 2000000000\n"},
      {"not numbers", "3 three 3 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The group starts valid at 5 x 5 while the widths in these records are 3 or 0, so a reader
    // that stored the header before checking the rest would be caught by the width below.
    SVRPatchExpertGroup group = PatchFixtures::BlobSvrGroup(5, 1.0);
    std::istringstream stream(c.text);
    EXPECT_FALSE(group.Read(stream));
    EXPECT_EQ(group.width, 5);
    EXPECT_EQ(group.experts.size(), 1u);
  }
}

TEST(SVRPatchExpert, RespondsFalseInsteadOfAbortingOnBadInput) {
  SVRPatchExpert e = PatchFixtures::BlobSvrGroup(5, 1.0).experts[0];
  cv::Mat response;
  EXPECT_FALSE(e.ComputeResponse(randomArea(4, 9, 6), response));  // area smaller than weights
  // From here the 9 x 9 areas are large enough for the 5 x 5 weights, so the type is what brings
  // the refusal.
  e.type = 1;
  EXPECT_FALSE(e.ComputeDepthResponse(randomArea(9, 9, 7), response));  // depth needs type 0
  e.type = 9;
  EXPECT_FALSE(e.ComputeResponse(randomArea(9, 9, 8), response));
}

TEST(SVRPatchExpert, DepthResponseIgnoresMissingPixels) {
  SVRPatchExpert e = PatchFixtures::BlobSvrGroup(5, 1.0).experts[0];
  const cv::Mat zeros(9, 9, CV_32F, cv::Scalar(0));
  cv::Mat response;
  ASSERT_TRUE(e.ComputeDepthResponse(zeros, response));
  // An empty mask normalises to all zero, so the raw coefficient is 0 everywhere.
  const float expected = static_cast<float>(1 / (1 + std::exp(5.0)));
  for (float v : cv::Mat_<float>(response)) EXPECT_FLOAT_EQ(v, expected);
}

}  // namespace
