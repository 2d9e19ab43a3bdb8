/*
 * Checks a set of per-landmark experts, from reading their files to the response maps they give on
 * an image. The fixtures supply experts tuned to blobs, and the tests draw a blob at each
 * landmark, so a correct response peaks at the centre of its window. SvrScale and CcnfScale
 * describe the same two views of eight landmarks; tests write them out, whole, altered or cut
 * short, and read them back through PatchExpertSet. A set must be read before it can give
 * responses, and computing them can add cached matrices to its CCNF experts. The last test
 * compares SampleQuadrangle with OpenCV's own function.
 */
#include <gtest/gtest.h>
#include <opencv2/imgproc/imgproc_c.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "LandmarkDetector/src/PDM.h"
#include "LandmarkDetector/src/Patch_experts.h"
#include "tests/LandmarkDetector/PatchFixtures.h"
#include "tests/support/PatchWriters.h"

namespace {

using LandmarkDetector::PatchExpertSet;
using PatchFixtures::TemporaryDirectory;

constexpr int kLandmarks = 8;
constexpr int kPatch = 11;
constexpr double kBlobSigma = 2.0;  // in the experts' reference frame
constexpr double kSpacing = 30.0;   // reference-frame distance between landmarks
// Size of the reference frame relative to the shape model: a pose of scale 0.8 shows the face at
// 0.8 / 0.5 = 1.6 times the reference.
constexpr double kPatchScaling = 0.5;

// Two views: the frontal one sees every landmark, the turned one (30 degrees of yaw) not
// the last two.
std::vector<cv::Vec3d> Centres() { return {{0, 0, 0}, {0, 30 * M_PI / 180, 0}}; }
// One integer per landmark, 0 for hidden, with the views in the order of Centres.
std::vector<cv::Mat> Visibilities() {
  cv::Mat turned = PatchFixtures::AllVisible(kLandmarks);
  turned.at<int>(kLandmarks - 1) = 0;
  turned.at<int>(kLandmarks - 2) = 0;
  return {PatchFixtures::AllVisible(kLandmarks), turned};
}

ModelWriters::SvrPatchScale SvrScale() {
  ModelWriters::SvrPatchScale scale;
  scale.patchScaling = kPatchScaling;
  scale.viewCentres = Centres();
  scale.visibilities = Visibilities();
  // Indexed by view, then landmark. All entries start out equal, so a test that changes one of
  // them knows what alone is different.
  scale.experts.assign(2, std::vector<LandmarkDetector::SVRPatchExpertGroup>(
                              kLandmarks, PatchFixtures::BlobSvrGroup(kPatch, kBlobSigma)));
  return scale;
}

// The number of components has to go with the sigma matrices handed to the writer: 2 where
// GridSigmaComponents supplies them, 0 where none are written.
ModelWriters::CcnfPatchScale CcnfScale(size_t components) {
  ModelWriters::CcnfPatchScale scale;
  scale.patchScaling = kPatchScaling;
  scale.viewCentres = Centres();
  scale.visibilities = Visibilities();
  scale.experts.assign(
      2, std::vector<LandmarkDetector::CCNFPatchExpert>(
             kLandmarks, PatchFixtures::BlobCcnfExpert(kPatch, kBlobSigma, components)));
  // An invisible landmark may be stored without neurons.
  scale.experts[1][kLandmarks - 1] = LandmarkDetector::CCNFPatchExpert();
  // The default expert has no neurons, but it still carries the patch size of the others.
  scale.experts[1][kLandmarks - 1].width = scale.experts[1][kLandmarks - 1].height = kPatch;
  return scale;
}

// Both the outcome and the printed text are needed by the callers, so the outcome goes out through
// the reference parameter. The capture ends before returning, which leaves standard output free
// for the caller's own messages.
std::string CaptureRead(PatchExpertSet& set, const std::vector<std::string>& svr,
                        const std::vector<std::string>& depth, const std::vector<std::string>& ccnf,
                        bool& result) {
  testing::internal::CaptureStdout();
  result = set.Read(svr, depth, ccnf);
  return testing::internal::GetCapturedStdout();
}

// Every visible landmark's response must peak at the window centre when the image holds a
// blob at each landmark of a scaled, rolled and shifted copy of the reference shape.
void ExpectPeaksAtCentre(PatchExpertSet& set, int windowSize) {
  const cv::Mat_<double> reference = PatchFixtures::GridShape(kLandmarks, 4, kSpacing);
  const double scale = 1.6, roll = 0.35;
  // The shift (160, 120) is the middle of the 320 by 240 image, which leaves room for the windows
  // around the landmarks.
  const cv::Mat_<double> landmarks = PatchFixtures::Similar(reference, scale, roll, 160, 120);
  // The blobs grow with the face: 2.0 * 1.6 = 3.2 in the image, which is 2.0 again once sampled in
  // the reference frame, the width the experts were made for.
  const cv::Mat image = PatchFixtures::BlobImage({320, 240}, landmarks, kBlobSigma * scale);

  std::vector<cv::Mat> responses;
  cv::Matx22f toImage;
  cv::Matx22d toReference;
  // The three numbers at the end are view, window size and scale. A failing ASSERT returns from
  // this helper only; the calling test goes on.
  ASSERT_TRUE(set.ComputeResponsesFromShapes(responses, toImage, toReference, image, cv::Mat(),
                                             landmarks, reference, 0, windowSize, 0));
  // The transforms undo each other and carry the pose's scale and roll.
  EXPECT_NEAR(toImage(0, 0), scale * std::cos(roll), 1e-6);
  EXPECT_NEAR(toImage(1, 0), scale * std::sin(roll), 1e-6);
  // toImage holds floats, so it is widened by hand to multiply with the double matrix. The product
  // is the identity only up to float precision.
  const cv::Matx22d identity =
      cv::Matx22d(toImage(0, 0), toImage(0, 1), toImage(1, 0), toImage(1, 1)) * toReference;
  EXPECT_LT(cv::norm(identity - cv::Matx22d::eye()), 1e-5);

  ASSERT_EQ(responses.size(), static_cast<size_t>(kLandmarks));
  for (int i = 0; i < kLandmarks; ++i) {
    SCOPED_TRACE(testing::Message() << "landmark " << i);
    ASSERT_EQ(responses[i].size(), cv::Size(windowSize, windowSize));
    cv::Point peak;
    cv::minMaxLoc(responses[i], nullptr, nullptr, nullptr, &peak);
    // The window size must be odd for a centre to exist: (5, 5) for 11 and (4, 4) for 9.
    EXPECT_EQ(peak, cv::Point((windowSize - 1) / 2, (windowSize - 1) / 2));
  }

  // Seen from the turned view, the two hidden landmarks get no response.
  std::vector<cv::Mat> turned;
  // The same image and shapes with view 1: the vector keeps one entry per landmark, and an empty
  // matrix marks a hidden one, so indices stay aligned.
  ASSERT_TRUE(set.ComputeResponsesFromShapes(turned, toImage, toReference, image, cv::Mat(),
                                             landmarks, reference, 1, windowSize, 0));
  EXPECT_FALSE(turned[0].empty());
  EXPECT_TRUE(turned[kLandmarks - 1].empty());
  EXPECT_TRUE(turned[kLandmarks - 2].empty());
}

TEST(PatchExpertSet, SvrFileReadsBackAndFindsTheLandmarks) {
  TemporaryDirectory dir;
  ASSERT_TRUE(ModelWriters::WriteSvrPatchFile(dir.File("svr.txt"), SvrScale()));
  PatchExpertSet set;
  bool ok = false;
  const std::string out = CaptureRead(set, {dir.File("svr.txt")}, {}, {}, ok);
  ASSERT_TRUE(ok) << out;
  // The whole output is compared, so a stray warning on a good file fails the test too.
  EXPECT_EQ(out,
            "Reading the intensity SVR patch experts from: " + dir.File("svr.txt") + "....Done\n");
  ASSERT_EQ(set.NumberOfScales(), 1);
  ASSERT_EQ(set.NumberOfViews(0), 2);
  EXPECT_EQ(set.patchScaling[0], kPatchScaling);
  EXPECT_NEAR(set.viewCentres[0][1][1], 30 * M_PI / 180, 1e-12);
  EXPECT_FALSE(set.IsVisible(0, 1, kLandmarks - 1));
  EXPECT_TRUE(set.IsVisible(0, 1, 0));
  // A scale or view that does not exist counts as not visible and has confidence 0, so callers may
  // ask without checking the range first.
  EXPECT_FALSE(set.IsVisible(3, 0, 0));
  EXPECT_EQ(set.Confidence(0, 0, 0), 1.0);
  EXPECT_EQ(set.Confidence(0, 5, 0), 0.0);
  ExpectPeaksAtCentre(set, 11);
}

TEST(PatchExpertSet, CcnfFileReadsBackAndFindsTheLandmarks) {
  TemporaryDirectory dir;
  // The file stores sigma components for these two window sizes, and the windows used below are 9
  // and 11.
  const std::vector<int> windows{11, 9};
  const std::vector<std::vector<cv::Mat>> components{ModelWriters::GridSigmaComponents(11),
                                                     ModelWriters::GridSigmaComponents(9)};
  ASSERT_TRUE(
      ModelWriters::WriteCcnfPatchFile(dir.File("ccnf.bin"), CcnfScale(2), windows, components));
  ASSERT_TRUE(ModelWriters::WriteSvrPatchFile(dir.File("svr.txt"), SvrScale()));
  PatchExpertSet set;
  bool ok = false;
  const std::string out = CaptureRead(set, {dir.File("svr.txt")}, {}, {dir.File("ccnf.bin")}, ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_NE(out.find("Reading the intensity CCNF patch experts from: " + dir.File("ccnf.bin") +
                     "....Done\n"),
            std::string::npos);
  ASSERT_EQ(set.ccnfIntensity.size(), 1u);
  ASSERT_EQ(set.sigmaComponents.size(), 2u);
  // The SVR file gives 1.0 for the same landmark, as the previous test shows, so 0.75 proves that
  // the CCNF experts take precedence when both are loaded.
  EXPECT_EQ(set.Confidence(0, 0, 0), 0.75);  // the CCNF expert's, not the SVR group's
  ExpectPeaksAtCentre(set, 9);
  // Sigma matrices are built once per window size, for visible landmarks only.
  EXPECT_EQ(set.ccnfIntensity[0][0][0].windowSizes, std::vector<int>{9});
  // The second run finds the matrices for 9 in place; adding them again would make the list {9,
  // 9}.
  ExpectPeaksAtCentre(set, 9);
  EXPECT_EQ(set.ccnfIntensity[0][0][0].windowSizes, std::vector<int>{9});
  // The helper has also computed responses for view 1, yet nothing was built for the landmark
  // hidden there.
  EXPECT_TRUE(set.ccnfIntensity[0][1][kLandmarks - 1].windowSizes.empty());

  // A copy is deep: building sigmas in the copy leaves the original alone.
  PatchExpertSet copy = set;
  ExpectPeaksAtCentre(copy, 11);
  // Sizes are listed in the order of first use, so 11 comes after the 9 taken over from the
  // original.
  EXPECT_EQ(copy.ccnfIntensity[0][0][0].windowSizes, (std::vector<int>{9, 11}));
  EXPECT_EQ(set.ccnfIntensity[0][0][0].windowSizes, std::vector<int>{9});
}

TEST(PatchExpertSet, ResponsesFromTheShapeModelPeakAtTheProjectedLandmarks) {
  TemporaryDirectory dir;
  ASSERT_TRUE(ModelWriters::WriteSvrPatchFile(dir.File("svr.txt"), SvrScale()));
  PatchExpertSet set;
  bool ok = false;
  CaptureRead(set, {dir.File("svr.txt")}, {}, {}, ok);
  ASSERT_TRUE(ok);

  // A flat shape model whose reference projection at the patch scaling is the grid, with one
  // mode that stretches it sideways.
  const cv::Mat_<double> grid = PatchFixtures::GridShape(kLandmarks, 4, kSpacing / kPatchScaling);
  LandmarkDetector::PDM pdm;
  pdm.meanShape = cv::Mat_<double>::zeros(3 * kLandmarks, 1);
  pdm.principalComponents = cv::Mat_<double>::zeros(3 * kLandmarks, 1);
  for (int i = 0; i < kLandmarks; ++i) {
    pdm.meanShape(i) = grid(i);
    pdm.meanShape(i + kLandmarks) = grid(i + kLandmarks);
    // Dividing by the norm makes the mode a unit vector. As it is proportional to x, a parameter p
    // multiplies each x by 1 + p / norm and leaves y alone.
    pdm.principalComponents(i) = grid(i) / cv::norm(grid.rowRange(0, kLandmarks));
  }
  pdm.eigenValues = cv::Mat_<double>::ones(1, 1);
  const cv::Mat_<double> local = (cv::Mat_<double>(1, 1) << 20.0);
  const cv::Vec6d global(0.8, 0, 0, -0.3, 170, 110);  // scale 1.6 of the reference, rolled

  cv::Mat_<double> landmarks;
  pdm.Landmarks2D(landmarks, local, global);
  const cv::Mat image =
      PatchFixtures::BlobImage({320, 240}, landmarks, kBlobSigma * 0.8 / kPatchScaling);
  std::vector<cv::Mat> responses;
  cv::Matx22f toImage;
  cv::Matx22d toReference;
  ASSERT_TRUE(set.ComputeResponses(responses, toImage, toReference, image, cv::Mat(), pdm, global,
                                   local, 9, 0));
  // The transform must carry the pose's scale over the patch scaling, not the bare 0.8.
  EXPECT_NEAR(toImage(0, 0), 1.6 * std::cos(-0.3), 1e-6);
  for (int i = 0; i < kLandmarks; ++i) {
    cv::Point peak;
    cv::minMaxLoc(responses[i], nullptr, nullptr, nullptr, &peak);
    EXPECT_EQ(peak, cv::Point(4, 4)) << "landmark " << i;
  }
  // The pose's yaw picks the turned view, which hides the last landmark.
  std::vector<cv::Mat> turned;
  // The yaw 0.45 is about 0.07 away from the turned view at 30 degrees (0.52) and 0.45 away from
  // the frontal one.
  ASSERT_TRUE(set.ComputeResponses(turned, toImage, toReference, image, cv::Mat(), pdm,
                                   cv::Vec6d(0.8, 0, 0.45, -0.3, 170, 110), local, 9, 0));
  EXPECT_TRUE(turned[kLandmarks - 1].empty());
  // A shape model without points can't be projected, so the call fails instead of returning empty
  // responses as a success.
  EXPECT_FALSE(set.ComputeResponses(turned, toImage, toReference, image, cv::Mat(),
                                    LandmarkDetector::PDM(), global, local, 9, 0));
  // Only scale 0 was read, so asking for scale 1 fails.
  EXPECT_FALSE(set.ComputeResponses(turned, toImage, toReference, image, cv::Mat(), pdm, global,
                                    local, 9, 1));
}

TEST(PatchExpertSet, ViewIndexPicksTheNearestAndTheEarlierOnATie) {
  PatchExpertSet set;
  // One scale with three views that differ in yaw only; the yaw is entry 2 of the pose.
  set.viewCentres = {{{0, 0.4, 0}, {0, -0.4, 0}, {0, 0.4, 0}}};
  EXPECT_EQ(set.ViewIndex({1, 0, 0, 0, 0, 0}, 0), 0);  // equally near views 0 and 1
  // A yaw of -0.3 is 0.1 from view 1 and 0.7 from view 0.
  EXPECT_EQ(set.ViewIndex({1, 0, -0.3, 0, 0, 0}, 0), 1);
  EXPECT_EQ(set.ViewIndex({1, 0, 0.5, 0, 0, 0}, 0), 0);  // view 2 duplicates view 0
  EXPECT_EQ(set.ViewIndex({1, 0, 0.5, 0, 0, 0}, 7), 0);  // no such scale
}

TEST(PatchExpertSet, AnyMissingOrDamagedScaleLeavesTheSetUnloaded) {
  TemporaryDirectory dir;
  ASSERT_TRUE(ModelWriters::WriteSvrPatchFile(dir.File("good.txt"), SvrScale()));
  // Starts from a valid scale, lets the caller change it and writes the text to a file of its own.
  // The change is the only difference from good.txt, so the expected message can be tied to it.
  auto damaged = [&](const std::string& name, auto&& change) {
    ModelWriters::SvrPatchScale scale = SvrScale();
    change(scale);
    std::ofstream(dir.File(name)) << [&] {
      std::ostringstream s;
      ModelWriters::WriteSvrPatchScale(s, scale);
      return s.str();
    }();
    return dir.File(name);
  };
  // The paths are computed while the array is built, so the altered files are on disk before the
  // loop starts.
  const struct {
    const char* what;
    std::string path;
    const char* message;
  } cases[] = {
      {"missing file", dir.File("absent.txt"), "Can't find/open the patches file"},
      {"short visibility list",
       damaged("short.txt",
               [](auto& s) {
                 // View 1 loses a visibility entry and the expert that goes with it. The view
                 // stays consistent in itself, with 7 of each, and disagrees only with the 8
                 // landmarks of view 0.
                 s.visibilities[1] = PatchFixtures::AllVisible(kLandmarks - 1);
                 s.experts[1].pop_back();
               }),
       "does not have one entry per landmark"},
      {"visibility of doubles as a row",
       [&] {
         // Eight entries in a 1 by 8 matrix: the number is that of the good file, yet the layout
         // is refused.
         std::ofstream(dir.File("row.txt")) << "0.5\n1\n3 1 6\n0 0 0\n1 8 4\n1 1 1 1 1 1 1 1\n";
         return dir.File("row.txt");
       }(),
       "does not have one entry per landmark"},
      {"unsupported expert type",
       damaged("type.txt", [](auto& s) { s.experts[0][3].experts[0].type = 4; }),
       "unsupported patch type 4"},
      {"expert not the group's size",
       damaged("size.txt", [](auto& s) { s.experts[1][2].width = 9; }), "not the group's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PatchExpertSet set;
    bool ok = true;
    // The set is first loaded with a good file, so the check for emptiness below also shows that
    // the earlier contents are dropped.
    ASSERT_TRUE(set.Read({dir.File("good.txt")}, {}, {}));
    // The good file comes first, so a scale has already been read when the bad one fails; it must
    // not stay behind as a half-loaded set.
    const std::string out = CaptureRead(set, {dir.File("good.txt"), c.path}, {}, {}, ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_TRUE(set.Empty());
    std::vector<cv::Mat> responses;
    cv::Matx22f a;
    cv::Matx22d b;
    const cv::Mat_<double> shape = PatchFixtures::GridShape(kLandmarks, 4, kSpacing);
    // An unloaded set reports failure here rather than indexing view 0 of scale 0, which it does
    // not have.
    EXPECT_FALSE(set.ComputeResponsesFromShapes(
        responses, a, b, cv::Mat(50, 50, CV_8U, cv::Scalar(0)), cv::Mat(), shape, shape, 0, 11, 0));
  }
}

TEST(PatchExpertSet, TruncatedPatchFilesAreRefusedAtEveryLength) {
  std::ostringstream svr;
  ModelWriters::SvrPatchScale small = SvrScale();
  ASSERT_TRUE(ModelWriters::WriteSvrPatchScale(svr, small));
  std::ostringstream ccnf;
  ASSERT_TRUE(ModelWriters::WriteCcnfPatchScale(ccnf, CcnfScale(2), {5},
                                                {ModelWriters::GridSigmaComponents(5)}));
  PatchExpertSet set;
  // One capture spans both loops to keep the error messages of the many cuts out of the test
  // output.
  testing::internal::CaptureStdout();
  // Text numbers cut mid-way still parse, so only cuts at a token boundary are sure to fail;
  // every cut must be refused or read cleanly, never crash. Step through the large files.
  const std::string text = svr.str();
  // Length 0 covers the empty stream, and the loop stops short of the full text, which would load.
  for (size_t length = 0; length < text.size(); length += 97) {
    std::istringstream cut(text.substr(0, length));
    // Fresh outputs for each cut, so that what one attempt leaves behind can't hide or cause a
    // failure in the next.
    std::vector<cv::Vec3d> c;
    std::vector<cv::Mat> v;
    std::vector<std::vector<LandmarkDetector::SVRPatchExpertGroup>> g;
    double s = 0;
    EXPECT_FALSE(set.LoadSvrPatchStream(cut, "cut", c, v, g, s)) << length;
    // A stream that breaks off after some views must not hand out the experts read so far.
    EXPECT_TRUE(g.empty());
  }
  const std::string bytes = ccnf.str();
  // The binary file is cut at any byte, so lengths fall inside numbers as well as between them.
  for (size_t length = 0; length < bytes.size(); length += 13) {
    std::istringstream cut(bytes.substr(0, length));
    std::vector<cv::Vec3d> c;
    std::vector<cv::Mat> v;
    std::vector<std::vector<LandmarkDetector::CCNFPatchExpert>> e;
    double s = 0;
    EXPECT_FALSE(set.LoadCcnfPatchStream(cut, "cut", c, v, e, s)) << length;
  }
  // Ends the capture and drops its text. GoogleTest allows one capture at a time, so leaving it
  // open would abort the next test that starts one.
  testing::internal::GetCapturedStdout();
}

TEST(PatchExpertSet, CcnfVisibleLandmarkWithoutNeuronsIsRefused) {
  ModelWriters::CcnfPatchScale scale = CcnfScale(0);
  // The hidden last landmark of view 1 is stored without neurons too and is allowed; only the
  // visibility makes this one an error.
  scale.experts[0][2] = LandmarkDetector::CCNFPatchExpert();  // visible in view 0
  std::stringstream file;
  // The writer accepts this model, so it is the reader that has to refuse it.
  ASSERT_TRUE(ModelWriters::WriteCcnfPatchScale(file, scale, {}, {}));
  PatchExpertSet set;
  std::vector<cv::Vec3d> c;
  std::vector<cv::Mat> v;
  std::vector<std::vector<LandmarkDetector::CCNFPatchExpert>> e;
  double s = 0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(set.LoadCcnfPatchStream(file, "file", c, v, e, s));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("has no neurons"), std::string::npos);
}

TEST(PatchExpertSet, ResponsesFailCleanlyForAnotherLandmarkCount) {
  TemporaryDirectory dir;
  ASSERT_TRUE(ModelWriters::WriteSvrPatchFile(dir.File("svr.txt"), SvrScale()));
  PatchExpertSet set;
  bool ok = false;
  CaptureRead(set, {dir.File("svr.txt")}, {}, {}, ok);
  ASSERT_TRUE(ok);
  // Ten points against the eight landmarks of the file. Image and shape agree with each other, so
  // the count is the only mismatch in the first call.
  const cv::Mat_<double> shape = PatchFixtures::GridShape(kLandmarks + 2, 5, kSpacing);
  std::vector<cv::Mat> responses;
  cv::Matx22f a;
  cv::Matx22d b;
  const cv::Mat image(240, 320, CV_8U, cv::Scalar(9));
  EXPECT_FALSE(
      set.ComputeResponsesFromShapes(responses, a, b, image, cv::Mat(), shape, shape, 0, 11, 0));
  // View 2 does not exist either, as the file has views 0 and 1. The call must fail before it uses
  // the index.
  EXPECT_FALSE(
      set.ComputeResponsesFromShapes(responses, a, b, image, cv::Mat(), shape, shape, 2, 11, 0));
}

TEST(PatchExpertSet, DepthFilesThatDisagreeAreDropped) {
  TemporaryDirectory dir;
  ASSERT_TRUE(ModelWriters::WriteSvrPatchFile(dir.File("svr.txt"), SvrScale()));
  ModelWriters::SvrPatchScale other = SvrScale();
  // Half the scaling of the intensity file, with views and experts unchanged.
  other.patchScaling = 0.25;
  ASSERT_TRUE(ModelWriters::WriteSvrPatchFile(dir.File("depth.txt"), other));
  // Two depth files against one intensity scale, then one with scaling 0.25 against 0.5, then a
  // depth file that agrees because it is the intensity file itself.
  const struct {
    std::vector<std::string> depth;
    const char* message;
    size_t depthScales;
  } cases[] = {
      {{dir.File("svr.txt"), dir.File("svr.txt")}, "different number of scales", 0},
      {{dir.File("depth.txt")}, "have a different scales", 0},
      {{dir.File("svr.txt")}, "", 1},
  };
  for (const auto& c : cases) {
    PatchExpertSet set;
    bool ok = false;
    const std::string out = CaptureRead(set, {dir.File("svr.txt")}, c.depth, {}, ok);
    // Depth experts are optional: a mismatch drops them all with a message, while the intensity
    // experts stay loaded and the read succeeds.
    EXPECT_TRUE(ok);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(set.svrDepth.size(), c.depthScales);
  }
}

}  // namespace

namespace {

// The experts were trained on OpenCV's sampler: ours must give its values bit for bit, inside
// the image, across its edges and wholly outside it.
TEST(SampleQuadrangle, GivesOpenCVsSamplesBitForBit) {
  // A fixed seed repeats the same 2000 rounds, so a reported round number can be reproduced.
  cv::RNG rng(5);
  for (int round = 0; round < 2000; ++round) {
    const int width = rng.uniform(4, 120);
    const int height = rng.uniform(4, 120);
    cv::Mat grey(height, width, CV_8U);
    rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
    const int side = rng.uniform(1, 24);
    const float scale = rng.uniform(0.2f, 3.0f);
    const float angle = rng.uniform(-1.5f, 1.5f);
    // The map is a rotation by up to 1.5 radians with a scale of 0.2 to 3. Its translation reaches
    // 30 pixels beyond each border, so some patches straddle an edge and others miss the image.
    const float b00 = scale * std::cos(angle);
    const float b01 = scale * std::sin(angle);
    const cv::Matx23f map(b00, b01, rng.uniform(-30.0f, width + 30.0f), -b01, b00,
                          rng.uniform(-30.0f, height + 30.0f));
    // The width exceeds the height by 0, 1 or 2, which gives square and oblong patches and mixes
    // odd and even sides; swapped rows and columns would show.
    cv::Mat expected(side, side + round % 3, CV_32F), ours(expected.size(), CV_32F);
    cv::Mat mapMatrix(map);
    // These headers point at the pixels of the matrices without copying them, so OpenCV's C
    // function writes straight into expected. The matrices must outlive the call.
    CvMat greyHeader = cvMat(grey), expectedHeader = cvMat(expected), mapHeader = cvMat(mapMatrix);
    cvGetQuadrangleSubPix(&greyHeader, &expectedHeader, &mapHeader);
    LandmarkDetector::SampleQuadrangle(grey, map, ours);
    // A tolerance would hide a different order of float operations, so the difference must be
    // exactly 0. ASSERT stops at the first bad round instead of reporting hundreds.
    ASSERT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0.0) << "round " << round;
  }
}

}  // namespace
