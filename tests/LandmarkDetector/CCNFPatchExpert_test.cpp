/*
 * Checks a patch expert's reader, sigma builder and response against a second computation of the
 * same maths, built here from OpenCV calls. The tests start from a two-neuron fixture expert or an
 * empty one, alter it, and pass it through a memory stream or straight to BuildSigmas and then
 * ComputeResponse. BuildSigmas has to succeed for a window size before a response of that size can
 * be computed. Image areas come from fixed seeds, so failures repeat, and their side is window +
 * patch - 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "LandmarkDetector/src/CCNF_patch_expert.h"
#include "tests/LandmarkDetector/PatchFixtures.h"
#include "tests/support/PatchWriters.h"

namespace {

using LandmarkDetector::CCNFNeuron;
using LandmarkDetector::CCNFPatchExpert;

// The same seed gives the same pixels. Values start at 1, so zeros, which type 3 neurons mask out,
// appear only where a test writes them.
cv::Mat randomArea(int rows, int cols, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat m(rows, cols, CV_32F);
  rng.fill(m, cv::RNG::UNIFORM, 1, 255);
  return m;
}

// Textbook neuron output: normalised correlation (type 0) or coefficient over the masked,
// normalised input (type 3), then the scaled logistic.
cv::Mat expectedNeuron(const CCNFNeuron& n, const cv::Mat& area) {
  cv::Mat input = area, raw;
  if (n.neuronType == 3) {
    input = cv::Mat();  // a fresh matrix: assigning an expression would write into `area`
    const cv::Mat mask = area > 0;
    cv::Scalar m, s;
    cv::meanStdDev(area, m, s, mask);
    // A flat area has zero deviation; dividing by 1 instead keeps the result finite.
    input = (area - m[0]) / (s[0] == 0 ? 1.0 : s[0]);
    // After normalising, 0 is the mean of the valid pixels, so masked ones read as average.
    input.setTo(0, mask == 0);
  }
  // An 11x11 area and 5x5 weights give a 7x7 map, since 11 - 5 + 1 = 7.
  cv::matchTemplate(input, n.weights, raw,
                    n.neuronType == 3 ? cv::TM_CCOEFF : cv::TM_CCOEFF_NORMED);
  // The Mat_ header shares raw's floats, so writing v changes raw itself. A correlation of 0 with
  // bias 0 gives 2 * alpha / (1 + 1) = alpha.
  for (float& v : cv::Mat_<float>(raw))
    v = static_cast<float>(2 * n.alpha / (1 + std::exp(-(v * n.normWeights + n.bias))));
  return raw;
}

// Sigma = (2 (sum(alpha) I + sum(beta_i C_i)))^-1, then sigma times the summed map,
// shifted to a zero minimum.
cv::Mat expectedExpert(const CCNFPatchExpert& e, const cv::Mat& area,
                       const std::vector<cv::Mat>& components, int ws) {
  cv::Mat sum = cv::Mat::zeros(ws, ws, CV_32F);
  double alphas = 0;
  for (const CCNFNeuron& n : e.neurons) {
    alphas += n.alpha;
    // Skipped neurons still count in alphas, so they shape sigma without adding to the map.
    if (n.alpha > 1e-4) sum += expectedNeuron(n, area);
  }
  // One row and column per window position: ws = 7 gives a 49x49 matrix, the size the components
  // must have too.
  cv::Mat q = cv::Mat::eye(ws * ws, ws * ws, CV_64F) * alphas;
  for (size_t i = 0; i < components.size(); ++i) {
    cv::Mat c;
    components[i].convertTo(c, CV_64F);
    q += e.betas[i] * c;
  }
  cv::Mat sigma = (2 * q).inv();
  cv::Mat v;
  sum.reshape(1, ws * ws).convertTo(v, CV_64F);
  cv::Mat out = cv::Mat(sigma * v).reshape(1, ws);
  double minimum = 0;
  cv::minMaxLoc(out, &minimum);
  // Only a negative minimum moves the map: -0.3 lifts the values by 0.3, while a minimum of 0.2
  // stays.
  if (minimum < 0) out -= minimum;
  out.convertTo(out, CV_32F);
  return out;
}

// The expected map comes from the expert before writing and the actual one from the expert read
// back, so a loss in the file and an error in the response both show.
TEST(CCNFPatchExpert, WrittenExpertReadsBackAndRespondsLikeTheTextbook) {
  const int ws = 7;
  const std::vector<cv::Mat> components = ModelWriters::GridSigmaComponents(ws);
  CCNFPatchExpert expert = PatchFixtures::BlobCcnfExpert(5, 1.3, components.size());
  expert.neurons[1].weights = randomArea(5, 5, 1);  // asymmetric: pins the weights' layout

  std::stringstream file;
  ASSERT_TRUE(ModelWriters::WriteCcnfExpert(file, expert));
  CCNFPatchExpert read;
  ASSERT_TRUE(read.Read(file, {ws}, {components}));
  ASSERT_EQ(read.neurons.size(), 2u);
  EXPECT_EQ(read.betas, expert.betas);
  EXPECT_EQ(read.confidence, expert.confidence);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(cv::norm(read.neurons[i].weights, expert.neurons[i].weights, cv::NORM_INF), 0.0);
    EXPECT_EQ(read.neurons[i].alpha, expert.neurons[i].alpha);
  }

  ASSERT_TRUE(read.BuildSigmas(components, ws));
  ASSERT_TRUE(read.BuildSigmas(components, ws));  // already built: still one entry
  EXPECT_EQ(read.windowSizes, std::vector<int>{ws});
  // 7 + 5 - 1 = 11 pixels a side, so the 5x5 patch has 7x7 positions.
  const cv::Mat area = randomArea(ws + 4, ws + 4, 2);
  cv::Mat response;
  ASSERT_TRUE(read.ComputeResponse(area, response));
  const cv::Mat expected = expectedExpert(expert, area, components, ws);
  double scale = 0;
  cv::minMaxLoc(expected, nullptr, &scale);
  // The tolerance is absolute up to a peak of 1 and relative beyond it: a peak of 50 allows 0.005.
  EXPECT_LT(cv::norm(response, expected, cv::NORM_INF), 1e-4 * std::max(1.0, scale));
  double minimum = 0;
  cv::minMaxLoc(response, &minimum);
  EXPECT_GE(minimum, 0.0);
}

TEST(CCNFPatchExpert, MaskedNeuronsTreatZerosAsMissing) {
  CCNFPatchExpert expert = PatchFixtures::BlobCcnfExpert(5, 1.3, 0);
  for (CCNFNeuron& n : expert.neurons) n.neuronType = 3;
  cv::Mat area = randomArea(11, 11, 3);
  // Clears 4 columns by 6 rows in the corner. 24 of the 49 patch positions overlap it, yet even
  // the corner one keeps a column of 5 valid pixels.
  area(cv::Rect(0, 0, 4, 6)).setTo(0);
  // Without components sigma is the identity divided by 2 * sum(alpha), so the response is just
  // the scaled neuron map.
  ASSERT_TRUE(expert.BuildSigmas({}, 7));
  cv::Mat response;
  ASSERT_TRUE(expert.ComputeResponse(area, response));
  EXPECT_LT(cv::norm(response, expectedExpert(expert, area, {}, 7), cv::NORM_INF), 1e-4);
}

TEST(CCNFPatchExpert, NegligibleNeuronsGiveAZeroResponse) {
  CCNFPatchExpert expert = PatchFixtures::BlobCcnfExpert(5, 1.3, 0);
  // The comparison is strict, so exactly 1e-4 adds nothing to the map. The two alphas still sum to
  // 2e-4, which leaves sigma invertible, so BuildSigmas succeeds.
  for (CCNFNeuron& n : expert.neurons) n.alpha = 1e-4;  // at the threshold: skipped
  ASSERT_TRUE(expert.BuildSigmas({}, 5));
  cv::Mat response;
  ASSERT_TRUE(expert.ComputeResponse(randomArea(9, 9, 4), response));
  EXPECT_EQ(cv::countNonZero(response), 0);
}

TEST(CCNFPatchExpert, ZeroNeuronRecordIsFiveIntegers) {
  CCNFPatchExpert empty;
  empty.width = empty.height = 11;
  std::stringstream file;
  ASSERT_TRUE(ModelWriters::WriteCcnfExpert(file, empty));
  // Five 4-byte integers. The peek below shows that Read consumed all 20 of them, leaving the
  // stream at the end of the record.
  EXPECT_EQ(file.str().size(), 20u);
  CCNFPatchExpert read;
  ASSERT_TRUE(read.Read(file, {}, {}));
  EXPECT_TRUE(read.neurons.empty());
  EXPECT_EQ(read.confidence, 0.0);
  EXPECT_EQ(file.peek(), std::char_traits<char>::eof());
}

TEST(CCNFPatchExpert, UnbuildableSigmaAndMissingWindowFailTheResponse) {
  CCNFPatchExpert expert = PatchFixtures::BlobCcnfExpert(5, 1.3, 1);
  // A negative beta on a Laplacian makes sigma's inverse indefinite: no Cholesky factor.
  expert.betas[0] = -10;
  std::vector<cv::Mat> components{ModelWriters::GridSigmaComponents(5)[0]};
  EXPECT_FALSE(expert.BuildSigmas(components, 5));
  // A failed build must leave no window entry behind. The 9x9 area below asks for window 5, which
  // then has no sigma.
  EXPECT_TRUE(expert.windowSizes.empty());
  cv::Mat response;
  EXPECT_FALSE(expert.ComputeResponse(randomArea(9, 9, 5), response));
  // More components than betas would weight a component with no beta.
  expert.betas = {};
  EXPECT_FALSE(expert.BuildSigmas(components, 5));
  // Components of another window size do not fit.
  expert.betas = {0.1};
  // Window 7 needs 49x49 components, and these are 25x25.
  EXPECT_FALSE(expert.BuildSigmas(components, 7));
}

TEST(CCNFPatchExpert, DamagedRecordsAreRefused) {
  const std::vector<int> windows{5};
  const std::vector<std::vector<cv::Mat>> components{ModelWriters::GridSigmaComponents(5)};
  const CCNFPatchExpert good = PatchFixtures::BlobCcnfExpert(5, 1.3, components[0].size());
  std::stringstream file;
  ASSERT_TRUE(ModelWriters::WriteCcnfExpert(file, good));
  const std::string bytes = file.str();

  // Every truncation of a good record is refused.
  for (size_t length = 0; length < bytes.size(); ++length) {
    // Lengths run from 0, the empty stream, to one byte short of the full record, so Read has to
    // notice even a single missing byte at the end.
    std::istringstream cut(bytes.substr(0, length));
    CCNFPatchExpert e;
    EXPECT_FALSE(e.Read(cut, windows, components)) << "length " << length;
  }

  // Changes the expert before it is written, whereas patchInt overwrites four bytes of a copy of
  // the finished record.
  auto mutated = [&](auto&& change) {
    CCNFPatchExpert e = good;
    change(e);
    std::stringstream s;
    ModelWriters::WriteCcnfExpert(s, e);
    return s.str();
  };
  auto patchInt = [&](size_t offset, std::int32_t value) {
    std::string b = bytes;
    std::memcpy(&b[offset], &value, sizeof(value));
    return b;
  };
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"expert tag", patchInt(0, 4)},
      {"negative neuron count", patchInt(12, -3)},
      {"neuron tag", patchInt(16, 9)},
      {"unsupported neuron type", mutated([](CCNFPatchExpert& e) { e.neurons[0].neuronType = 1; })},
      {"mixed neuron types", mutated([](CCNFPatchExpert& e) { e.neurons[1].neuronType = 3; })},
      {"weights not the patch size",
       mutated([](CCNFPatchExpert& e) { e.neurons[1].weights = cv::Mat::ones(4, 5, CV_32F); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream s(c.bytes);
    // Begins as a full expert, so a refused read that had cleared it would show in the neuron
    // count.
    CCNFPatchExpert e = good;
    EXPECT_FALSE(e.Read(s, windows, components));
    EXPECT_EQ(e.neurons.size(), 2u);  // unchanged
  }
}

}  // namespace
