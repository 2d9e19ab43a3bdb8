/*
 * Builds small validators by hand, writes them to a stream, reads them back and compares the
 * scores with plain versions of the same formulas spelled out here. Each model starts from a
 * shared base with two views, to which a test adds the lists its type needs, one entry per view.
 * The face is warped by the validator's own warp, so the comparison covers what follows:
 * normalisation, view choice and the regressor or network. The other tests cover pixel order, ties
 * between views, a missing model, unknown types and damaged files.
 */
#include "LandmarkDetector/src/DetectionValidator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/LandmarkDetector/PatchFixtures.h"
#include "tests/LandmarkDetector/ValidatorFixtures.h"
#include "tests/support/PatchWriters.h"

namespace {

using LandmarkDetector::DetectionValidator;

// The generator is seeded on each call, so equal arguments give equal matrices and a failure
// repeats. Different seeds make a swapped view or layer change the score.
cv::Mat randomMatrix(int rows, int cols, int type, uint64_t seed, double lo = -1, double hi = 1) {
  cv::RNG rng(seed);
  cv::Mat m(rows, cols, type);
  rng.fill(m, cv::RNG::UNIFORM, lo, hi);
  return m;
}

// The validator's common part: two views with the fixture warp, mean and deviation images.
DetectionValidator baseValidator(int type) {
  DetectionValidator v;
  v.validatorType = type;
  v.orientations = {{0, 0, 0}, {0, 0.6, 0}};
  for (int view = 0; view < 2; ++view) {
    v.warps.push_back(ValidatorFixtures::Warp());
    // One mean and one deviation per masked pixel, in the order of the face vector. Deviations
    // from 0.5 up keep the per-pixel division away from zero.
    const int n = v.warps.back().numPixels;
    v.meanImages.push_back(randomMatrix(n, 1, CV_64F, 10 + view, -0.2, 0.2));
    v.stdImages.push_back(randomMatrix(n, 1, CV_64F, 20 + view, 0.5, 1.5));
  }
  return v;
}

DetectionValidator roundTrip(const DetectionValidator& v) {
  std::stringstream file;
  EXPECT_TRUE(ModelWriters::WriteValidator(file, v));
  DetectionValidator read;
  EXPECT_TRUE(read.Read(file));
  return read;
}

// The scorer's input by the textbook: masked pixels in column-major order, z-scored, then
// normalised per pixel.
std::vector<double> faceVector(const DetectionValidator& v, const cv::Mat& warped, int view) {
  // The k-th masked pixel met in this walk pairs with row k of the mean and deviation images, so
  // swapping the loops would pair pixels with the wrong statistics. The warped image has to hold
  // doubles.
  const cv::Mat& mask = v.warps[view].pixelMask;
  std::vector<double> values;
  for (int c = 0; c < mask.cols; ++c)
    for (int r = 0; r < mask.rows; ++r)
      if (mask.at<uchar>(r, c)) values.push_back(warped.at<double>(r, c));
  double mean = 0, sq = 0;
  for (double x : values) mean += x;
  mean /= values.size();
  for (double x : values) sq += (x - mean) * (x - mean);
  // The sum is divided by n, not n - 1. Equal pixels give 0, and taking 1 instead turns them into
  // zeros rather than NaN.
  double d = std::sqrt(sq / values.size());
  if (d == 0) d = 1;
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = ((values[i] - mean) / d - v.meanImages[view].at<double>(i)) /
                v.stdImages[view].at<double>(i);
  return values;
}

double sigmoid(double x) { return 1 / (1 + std::exp(-x)); }

// Textbook network: valid correlation with the flipped stored kernel (a convolution with
// the file's kernel), 2 x 2 mean pooling with stride s, column-major flattening.
double textbookCnn(const DetectionValidator& v, int view, const std::vector<double>& face) {
  const cv::Mat& mask = v.warps[view].pixelMask;
  std::vector<cv::Mat> maps{cv::Mat::zeros(mask.size(), CV_64F)};
  size_t k = 0;
  for (int c = 0; c < mask.cols; ++c)
    for (int r = 0; r < mask.rows; ++r)
      if (mask.at<uchar>(r, c)) maps[0].at<double>(r, c) = static_cast<float>(face[k++]);
  // Parameters sit in one list per layer kind, so each kind keeps its own position: after the
  // kinds 0, 1 the next convolution reads entry 1 of the convolution lists. A kind other than 0, 1
  // or 2 moves no counter and leaves the maps as they are.
  size_t conv = 0, pool = 0, fc = 0;
  for (int kind : v.cnnLayerKinds[view]) {
    if (kind == 0) {
      const auto& kernels = v.cnnConvKernels[view][conv];
      const auto& biases = v.cnnConvBiases[view][conv];
      ++conv;
      std::vector<cv::Mat> out;
      for (size_t o = 0; o < kernels[0].size(); ++o) {
        const cv::Size ks = kernels[0][o].size();
        // The kernel has to lie wholly inside the map: 3 x 3 takes 32 columns to 30 and 17 rows to
        // 15. The zero start is needed because every input map adds its share to the same output.
        cv::Mat m(maps[0].rows - ks.height + 1, maps[0].cols - ks.width + 1, CV_64F, cv::Scalar(0));
        for (size_t i = 0; i < maps.size(); ++i) {
          cv::Mat stored;  // the file's kernel: the held one flipped back
          // This flip and the reversed indices below cancel out, so element (u, w) of the held
          // kernel meets pixel (r + u, c + w). Dropping just one of the two would apply a
          // different filter.
          cv::flip(kernels[i][o], stored, -1);
          for (int r = 0; r < m.rows; ++r)
            for (int c = 0; c < m.cols; ++c)
              for (int u = 0; u < ks.height; ++u)
                for (int w = 0; w < ks.width; ++w)
                  m.at<double>(r, c) += maps[i].at<double>(r + u, c + w) *
                                        stored.at<float>(ks.height - 1 - u, ks.width - 1 - w);
        }
        for (double& x : cv::Mat_<double>(m)) x = sigmoid(x + biases[o]);
        out.push_back(m);
      }
      maps = out;
    } else if (kind == 1) {
      const int s = v.cnnPoolScales[view][pool++];
      for (cv::Mat& m : maps) {
        // The size is (length - 1) / s rounded up, which keeps the last 2 x 2 window inside the
        // map. With s = 2, 15 rows give 7, the last window covering rows 12 and 13, and 30 columns
        // give 15, the last one ending at column 29.
        cv::Mat p((m.rows - 1 + s - 1) / s, (m.cols - 1 + s - 1) / s, CV_64F);
        for (int r = 0; r < p.rows; ++r)
          for (int c = 0; c < p.cols; ++c)
            p.at<double>(r, c) =
                (m.at<double>(r * s, c * s) + m.at<double>(r * s, c * s + 1) +
                 m.at<double>(r * s + 1, c * s) + m.at<double>(r * s + 1, c * s + 1)) /
                (s * s);
        m = p;
      }
    } else if (kind == 2) {
      const cv::Mat& w = v.cnnFcWeights[view][fc];
      const double b = v.cnnFcBiases[view][fc++];
      // Maps follow one another whole, each read down its columns, so with maps of 18 values the
      // second one starts at input 18.
      std::vector<double> row;
      for (const cv::Mat& m : maps)
        for (int c = 0; c < m.cols; ++c)
          for (int r = 0; r < m.rows; ++r) row.push_back(m.at<double>(r, c));
      cv::Mat out(1, w.rows, CV_64F);
      for (int o = 0; o < w.rows; ++o) {
        double sum = b;
        for (int i = 0; i < w.cols; ++i) sum += w.at<float>(o, i) * row[i];
        out.at<double>(0, o) = sigmoid(sum);
      }
      maps.assign(1, out);
    }
  }
  // Stretches the sigmoid's range of 0 to 1 onto -1 to 1, so an output of 0.75 scores 0.5.
  return (maps[0].at<double>(0, 0) - 0.5) * 2;
}

struct FitFixture {
  cv::Mat image;
  cv::Mat_<double> landmarks;
};

FitFixture fixtureFit() {
  const auto face =
      ValidatorFixtures::MakeAffineFace(cv::Matx22d(1.3, -0.2, 0.2, 1.3), {20, 15}, {140, 120});
  FitFixture f;
  // Rounding to 8 bits happens before either path sees the image, so the scorer and the textbook
  // version start from the same pixel values.
  face.image.convertTo(f.image, CV_8U);
  f.landmarks = face.landmarks;
  return f;
}

cv::Mat warpedFixture(DetectionValidator& v, int view, const FitFixture& f) {
  cv::Mat grey, warped;
  f.image.convertTo(grey, CV_64F);
  EXPECT_TRUE(v.warps[view].Warp(grey, warped, f.landmarks));
  return warped;
}

// The score is the bias plus the dot product of weights and face vector. The expected value takes
// both from the validator that was written, the score from the one read back, so errors in reading
// show as well.
TEST(DetectionValidator, LinearSvrScoresLikeTheTextbook) {
  DetectionValidator v = baseValidator(0);
  for (int view = 0; view < 2; ++view) {
    v.svrBiases.push_back(0.3 - view);
    v.svrWeights.push_back(
        randomMatrix(1, v.warps[view].numPixels, CV_64F, 30 + view, -0.01, 0.01));
  }
  DetectionValidator read = roundTrip(v);
  ASSERT_EQ(read.warps.size(), 2u);
  EXPECT_NEAR(read.orientations[1][1], 0.6, 1e-12);
  const FitFixture f = fixtureFit();
  for (int view = 0; view < 2; ++view) {
    // Rotations near the view centres but not on them: (0, 0.1, 0) is 0.1 from view 0 and 0.5 from
    // view 1. Weights and biases differ per view, so a wrong choice shows in the score.
    const cv::Vec3d rotation = view == 0 ? cv::Vec3d(0, 0.1, 0) : cv::Vec3d(0, 0.5, 0.1);
    ASSERT_EQ(read.NearestView(rotation), view);
    const std::vector<double> face = faceVector(read, warpedFixture(read, view, f), view);
    double expected = v.svrBiases[view];
    for (size_t i = 0; i < face.size(); ++i) expected += v.svrWeights[view].at<double>(i) * face[i];
    EXPECT_NEAR(read.ScoreFit(rotation, f.image, f.landmarks), expected, 1e-9);
  }
}

TEST(DetectionValidator, NeuralNetworksScoreLikeTheTextbook) {
  const struct {
    const char* what;
    std::vector<int> outputs;  // per layer
    int hidden, output;
  } cases[] = {
      {"one layer applies the output activation only", {1}, 1, 0},
      {"two layers, tanh hidden", {5, 1}, 1, 0},
      {"identity for unknown ids", {4, 3}, 7, 7},
  };
  const FitFixture f = fixtureFit();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DetectionValidator v = baseValidator(1);
    for (int view = 0; view < 2; ++view) {
      std::vector<cv::Mat> layers;
      // Each layer's outputs are the next one's inputs, and row 0 holds the biases: for {5, 1} the
      // matrices are (pixels + 1) x 5 and 6 x 1.
      int inputs = v.warps[view].numPixels;
      for (size_t l = 0; l < c.outputs.size(); ++l) {
        layers.push_back(
            randomMatrix(inputs + 1, c.outputs[l], CV_64F, 40 + l + 7 * view, -0.1, 0.1));
        inputs = c.outputs[l];
      }
      v.nnWeights.push_back(layers);
      v.nnHiddenActivation.push_back(c.hidden);
      v.nnOutputActivation.push_back(c.output);
    }
    DetectionValidator read = roundTrip(v);
    const int view = 1;
    const cv::Vec3d rotation(0, 0.6, 0);
    std::vector<double> r = faceVector(read, warpedFixture(read, view, f), view);
    for (size_t l = 0; l < v.nnWeights[view].size(); ++l) {
      const cv::Mat& w = v.nnWeights[view][l];
      std::vector<double> next(w.cols);
      // A network of one layer has no hidden layer, so that layer takes the output id. Id 0 is the
      // sigmoid, 1 a scaled tanh, and others pass the sum through.
      const int id = l + 1 == v.nnWeights[view].size() ? c.output : c.hidden;
      for (int o = 0; o < w.cols; ++o) {
        double sum = w.at<double>(0, o);
        for (size_t i = 0; i < r.size(); ++i) sum += r[i] * w.at<double>(i + 1, o);
        next[o] = id == 0 ? sigmoid(sum) : id == 1 ? 1.7159 * std::tanh(2.0 / 3.0 * sum) : sum;
      }
      r = next;
    }
    // The first output alone makes the score, even when the last layer has three, and it is
    // rescaled whichever activation was applied.
    EXPECT_NEAR(read.ScoreFit(rotation, f.image, f.landmarks), (r[0] - 0.5) * 2, 1e-9);
  }
}

TEST(DetectionValidator, ConvolutionalNetworkScoresLikeTheTextbookAndCachesKernels) {
  DetectionValidator v = baseValidator(2);
  for (int view = 0; view < 2; ++view) {
    // conv 1 -> 2 maps (3 x 3), pool 2, conv 2 -> 3 maps (2 x 3), an unknown layer, pool 2, fc 4,
    // fc 1
    std::vector<std::vector<cv::Mat>> conv1{
        {randomMatrix(3, 3, CV_32F, 50), randomMatrix(3, 3, CV_32F, 51)}};
    std::vector<std::vector<cv::Mat>> conv2;
    for (int i = 0; i < 2; ++i)
      conv2.push_back({randomMatrix(2, 3, CV_32F, 60 + i), randomMatrix(2, 3, CV_32F, 62 + i),
                       randomMatrix(2, 3, CV_32F, 64 + i)});
    v.cnnConvKernels.push_back({conv1, conv2});
    v.cnnConvKernelSpectra.push_back({});
    v.cnnConvBiases.push_back({{0.1f, -0.2f}, {0.05f, 0.0f, -0.1f}});
    v.cnnPoolScales.push_back({2, 2});
    // Kind 9 has no parameters in the lists above. It has to survive the file and be skipped
    // without shifting the layers after it.
    v.cnnLayerKinds.push_back({0, 1, 0, 9, 1, 2, 2});
    // The 32 x 17 grid: conv 3x3 -> 30 x 15, pool -> 15 x 7 (rounded up), conv 2x3 ->
    // 13 x 6, pool -> 6 x 3: three maps of 18 values.
    v.cnnFcWeights.push_back(
        {randomMatrix(4, 3 * 18, CV_32F, 70, -0.3, 0.3), randomMatrix(1, 4, CV_32F, 71, -2, 2)});
    v.cnnFcBiases.push_back({0.2f, -0.1f});
  }
  // The 54 inputs of the first connected layer are worked out for this grid, so a different one
  // has to stop the test here with a clear message.
  ASSERT_EQ(v.warps[0].pixelMask.size(), cv::Size(32, 17)) << "grid of the fixture changed";
  DetectionValidator read = roundTrip(v);
  ASSERT_EQ(read.cnnConvKernelSpectra[0][1].size(), 2u);
  const FitFixture f = fixtureFit();
  const int view = 0;
  const std::vector<double> face = faceVector(read, warpedFixture(read, view, f), view);
  const double expected = textbookCnn(read, view, face);
  const double score = read.ScoreFit({0, 0, 0}, f.image, f.landmarks);
  // Kernels and connected weights are floats in this model, hence a wider tolerance than the 1e-9
  // used for the other two.
  EXPECT_NEAR(score, expected, 1e-5);
  EXPECT_NE(read.cnnConvKernelSpectra[0][0][0][0].first, 0);  // spectra cached on first use
  EXPECT_EQ(read.ScoreFit({0, 0, 0}, f.image, f.landmarks), score);
}

TEST(DetectionValidator, FaceVectorIsColumnMajorOverTheMask) {
  DetectionValidator v = baseValidator(0);
  for (cv::Mat& m : v.meanImages) m.setTo(0);
  for (cv::Mat& s : v.stdImages) s.setTo(1);
  const cv::Mat& mask = v.warps[0].pixelMask;
  cv::Mat warped(mask.size(), CV_64F);
  // A pixel's value encodes its place: row 5 of column 2 holds 2005. Row numbers stay far below
  // the 1000 between columns, and z-scoring keeps the order.
  for (int r = 0; r < mask.rows; ++r)
    for (int c = 0; c < mask.cols; ++c) warped.at<double>(r, c) = 1000.0 * c + r;
  const cv::Mat vector = v.FaceVectorFromWarp(warped, 0);
  const std::vector<double> expected = faceVector(v, warped, 0);
  ASSERT_EQ(vector.rows, static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_NEAR(vector.at<double>(i), expected[i], 1e-12) << i;
  // Values grow with the column, so the column-major vector is sorted.
  for (int i = 1; i < vector.rows; ++i) ASSERT_GT(vector.at<double>(i), vector.at<double>(i - 1));

  // A face of equal pixels has deviation 0, taken as 1: all zero before the per-pixel step.
  const cv::Mat flat = v.FaceVectorFromWarp(cv::Mat(mask.size(), CV_64F, cv::Scalar(3.5)), 0);
  EXPECT_EQ(cv::countNonZero(flat), 0);
}

TEST(DetectionValidator, NearestViewPrefersTheEarlierOnATie) {
  DetectionValidator v;
  // Both centres lie 0.5 from a zero rotation, so the lower index wins. At -0.1 the distances are
  // 0.6 and 0.4, which makes view 1 the nearer.
  v.orientations = {{0, 0.5, 0}, {0, -0.5, 0}};
  EXPECT_EQ(v.NearestView({0, 0, 0}), 0);
  EXPECT_EQ(v.NearestView({0, -0.1, 0}), 1);
  EXPECT_EQ(DetectionValidator().NearestView({0, 0, 0}), 0);
}

TEST(DetectionValidator, WithoutViewsEveryScoreIsNotANumberAndSaidOnce) {
  DetectionValidator v;
  // The capture has to start before the failing read, since the warning about the location must be
  // the very first output.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(v.Read(std::string("/nonexistent/validator.dat")));
  const FitFixture f = fixtureFit();
  EXPECT_FALSE(v.CanValidate());
  EXPECT_TRUE(std::isnan(v.ScoreFit({0, 0, 0}, f.image, f.landmarks)));
  EXPECT_TRUE(std::isnan(v.ScoreFit({0, 0, 0}, f.image, f.landmarks)));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("WARNING: Can't find the Face checker location\n"), 0u) << out;
  // Two scores were asked for, and searching on from just past the first hit shows that the
  // message came once.
  const auto first = out.find("cannot be validated");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("cannot be validated", first + 1), std::string::npos);
}

// For type 5 a file with just the common part reads back. The unknown type gives exactly 0 and a
// landmark column of the wrong length gives NaN, so a caller can tell them apart.
TEST(DetectionValidator, UnknownTypeScoresZeroAndWrongLandmarksScoreNotANumber) {
  DetectionValidator read = roundTrip(baseValidator(5));
  const FitFixture f = fixtureFit();
  EXPECT_EQ(read.ScoreFit({0, 0, 0}, f.image, f.landmarks), 0.0);
  EXPECT_TRUE(std::isnan(read.ScoreFit({0, 0, 0}, f.image, cv::Mat::zeros(10, 1, CV_64F))));
}

TEST(DetectionValidator, DamagedFilesAreRefusedAndLeaveTheValidatorAlone) {
  DetectionValidator svr = baseValidator(0);
  for (int view = 0; view < 2; ++view) {
    svr.svrBiases.push_back(0);
    svr.svrWeights.push_back(cv::Mat::zeros(1, svr.warps[view].numPixels, CV_64F));
  }
  DetectionValidator nn = baseValidator(1);
  for (int view = 0; view < 2; ++view) {
    nn.nnWeights.push_back(
        {cv::Mat::zeros(nn.warps[view].numPixels + 1, 2, CV_64F), cv::Mat::zeros(3, 1, CV_64F)});
    nn.nnHiddenActivation.push_back(0);
    nn.nnOutputActivation.push_back(0);
  }
  DetectionValidator cnn = baseValidator(2);
  for (int view = 0; view < 2; ++view) {
    cnn.cnnConvKernels.push_back({{{cv::Mat::ones(3, 3, CV_32F)}}});
    cnn.cnnConvKernelSpectra.push_back({});
    cnn.cnnConvBiases.push_back({{0.f}});
    cnn.cnnPoolScales.push_back({});
    cnn.cnnLayerKinds.push_back({0, 2});
    // A 3 x 3 kernel on the 32 x 17 grid leaves 30 x 15 values, which is the input size needed
    // here.
    cnn.cnnFcWeights.push_back({cv::Mat::zeros(1, 30 * 15, CV_32F)});
    cnn.cnnFcBiases.push_back({0.f});
  }
  const struct {
    const char* what;
    DetectionValidator validator;
    void (*change)(DetectionValidator&);
  } cases[] = {
      {"mean image too short", svr,
       [](DetectionValidator& v) { v.meanImages[1] = v.meanImages[1].rowRange(0, 5).clone(); }},
      {"svr weights too long", svr,
       [](DetectionValidator& v) { v.svrWeights[0] = cv::Mat::zeros(1, 2000, CV_64F); }},
      {"network layer that does not fit", nn,
       [](DetectionValidator& v) { v.nnWeights[0][1] = cv::Mat::zeros(4, 1, CV_64F); }},
      {"kernel larger than the map", cnn,
       [](DetectionValidator& v) { v.cnnConvKernels[1][0][0][0] = cv::Mat::ones(40, 3, CV_32F); }},
      {"connected layer of another input size", cnn,
       [](DetectionValidator& v) { v.cnnFcWeights[0][0] = cv::Mat::zeros(1, 7, CV_32F); }},
      {"pooling below 2 x 2", cnn,
       [](DetectionValidator& v) {
         // The connected layer leaves a 1 x 1 map, so pooling after it has no 2 x 2 window to
         // read. Its scale is supplied so that the list still matches the kinds.
         v.cnnLayerKinds[0] = {0, 2, 1};
         v.cnnPoolScales[0] = {2};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Copies of a cv::Mat share their data, so the changes assign new matrices instead of writing
    // into old ones. The case's own validator has to stay whole for the target below.
    DetectionValidator bad = c.validator;
    c.change(bad);
    std::stringstream file;
    ModelWriters::WriteValidator(file, bad);
    // The target first takes a good model, so the test can see whether the refused read disturbed
    // it.
    DetectionValidator target = roundTrip(c.validator);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(target.Read(file));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR"), std::string::npos);
    EXPECT_EQ(target.warps.size(), 2u);  // unchanged
  }

  // Every truncation of the three kinds is refused.
  testing::internal::CaptureStdout();
  for (const DetectionValidator* v : {&svr, &nn, &cnn}) {
    std::stringstream whole;
    ASSERT_TRUE(ModelWriters::WriteValidator(whole, *v));
    const std::string bytes = whole.str();
    // Cuts at 0, 11, 22 and so on, stopping short of the full length. As 11 is odd, the cuts drift
    // through different offsets within 4 or 8 bytes.
    for (size_t length = 0; length < bytes.size(); length += 11) {
      std::istringstream cut(bytes.substr(0, length));
      DetectionValidator read;
      EXPECT_FALSE(read.Read(cut)) << length;
    }
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
