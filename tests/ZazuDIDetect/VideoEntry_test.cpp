/*
 * Checks the video side of face tracking: the colour and thickness of the head box, what is drawn
 * into a frame, the numbered debug overlay, and tracking over a sequence of frames.
 * TrackingDrawing works on a small synthetic model whose certainty is set by hand, so its drawing
 * tests need no resource files, while ShippedModel loads the real model and one portrait and skips
 * when either is absent. The drawing checks mostly count pixels of an exact colour in blue, green,
 * red order, starting from a frame whose content is known. Tests that track must feed frames in
 * sequence to one model, because each result starts from the state the previous frame left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/DetectorParameters.h"
#include "LandmarkDetector/src/LandmarkTracking.h"
#include "ZazuDIDetect/ZazuDIDetectIOS.h"
#include "platform/foundation/FileSystem.h"
#include "tests/support/EyePartWriter.h"
#include "tests/support/MainModelWriters.h"
#include "tests/support/SyntheticModelWriter.h"

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  return value ? value : "";
}
// The suffix is appended with no separator between, so it has to bring its own leading slash.
std::string ModelPath() { return Env("FACESWAP_RESOURCES") + zazudi::kModelSuffix; }
std::string VideoCascadePath() { return Env("FACESWAP_RESOURCES") + zazudi::kCascadeSuffix; }
std::string PortraitPath(const std::string& name) {
  return Env("FACESWAP_DATA_DIR") + "/portraits/" + name;
}

// A fresh scratch folder for one test.
fs::path ScratchDir() {
  // mkdtemp overwrites the trailing X characters in place, so it needs a writable buffer rather
  // than a literal. Its result points into that buffer and is copied into the returned path before
  // the string goes away.
  std::string pattern = (fs::temp_directory_path() / "video-entry-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// The image must be CV_8UC3, since at<cv::Vec3b> reads three bytes per pixel without converting.
// Only exact matches count: a blend of the colour with its background is not included.
int CountColour(const cv::Mat& image, const cv::Vec3b& colour) {
  int count = 0;
  for (int r = 0; r < image.rows; ++r)
    for (int c = 0; c < image.cols; ++c) count += image.at<cv::Vec3b>(r, c) == colour ? 1 : 0;
  return count;
}

TEST(TrackingBox, ColourAndThicknessFollowCertaintyAndWidth) {
  struct Case {
    double certainty;
    cv::Scalar colour;
  };
  // The colour runs from blue at -1 to red at 0.2. For -0.4 the share of red is (-0.4 + 1) / 1.2 =
  // 0.5, hence 127.5 in both channels, and -7 is held at the blue end instead of running past it.
  const Case cases[] = {
      {-1, {255, 0, 0, 0}},
      {-0.4, {127.5, 0, 127.5, 0}},
      {-7, {255, 0, 0, 0}},
      {0.2, {0, 0, 255, 0}},  // the limit itself is red (never drawn)
  };
  for (const Case& c : cases) {
    const cv::Scalar colour = zazudi::trackingBoxColour(c.certainty);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(colour[k], c.colour[k], 1e-9) << c.certainty;
  }
  // The expected values follow 2 * width / 640 rounded up: 641 gives 2.003 and so 3, and a width
  // of 1 still gives 1. Only a width of 0 gives 0.
  const int widths[][2] = {{640, 2}, {641, 3}, {320, 1}, {1280, 4}, {1, 1}, {0, 0}};
  for (const auto& w : widths) EXPECT_EQ(zazudi::trackingBoxThickness(w[0]), w[1]) << w[0];
}

// The synthetic model placed in a frame: its 12 points are too few to be drawn, so whatever is
// drawn is the head-pose box.
class TrackingDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir();
    synthetic_ = ModelWriters::MakeSyntheticModel();
    model_.modelPath = ModelWriters::WriteSyntheticModel(dir_.string(), synthetic_);
    // Loading prints to standard output; capturing it keeps the test log readable.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(LandmarkDetector::LoadLandmarkModel(model_));
    testing::internal::GetCapturedStdout();
    // The last two values put the model at (320, 240), the middle of the 640 by 480 frames and the
    // same centre that the tests pass to the drawing. The 2D landmarks are then projected from
    // this very pose, so that pose and points agree.
    model_.poseParams = cv::Vec6d(1.0, 0.1, -0.1, 0, 320, 240);
    model_.landmarks2D =
        ModelWriters::ProjectSyntheticModel(synthetic_, model_.poseParams, cv::Mat_<double>());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  ModelWriters::SyntheticModel synthetic_;
  LandmarkDetector::CLNFModel model_;
};

TEST_F(TrackingDrawing, BoxDrawnOnlyForACertainFitInItsColour) {
  struct Case {
    double certainty;
    bool drawn;
    cv::Vec3b colour;  // as OpenCV rounds the fractions
  };
  // A half such as 127.5 is rounded to the even neighbour, 128. NaN is listed because it compares
  // false with every limit: a test written as "not above the limit" would let it through and draw
  // a box.
  const Case cases[] = {
      {-1, true, {255, 0, 0}},
      {-0.4, true, {128, 0, 128}},
      {0.2, false, {}},
      {0.5, false, {}},
      {std::numeric_limits<double>::quiet_NaN(), false, {}},
  };
  for (const Case& c : cases) {
    model_.fitCertainty = c.certainty;
    // Each case starts from a black frame, so a pixel that is not zero afterwards was drawn.
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(0));
    zazudi::drawTrackingResult(frame, model_, 500, 500, 320, 240);
    // countNonZero accepts one channel only, so the three-channel frame is viewed as a single
    // channel three times as wide.
    const int any = cv::countNonZero(frame.reshape(1));
    EXPECT_EQ(any > 0, c.drawn) << c.certainty;
    if (c.drawn) EXPECT_GT(CountColour(frame, c.colour), 100) << c.certainty;
  }
  // A wider frame gets a thicker box.
  model_.fitCertainty = -1;
  // One column more takes the thickness from 2 to 3 while pose and camera stay the same, so the
  // extra blue pixels come from the thicker lines.
  cv::Mat narrow(480, 640, CV_8UC3, cv::Scalar::all(0)),
      wide(480, 641, CV_8UC3, cv::Scalar::all(0));
  zazudi::drawTrackingResult(narrow, model_, 500, 500, 320, 240);
  zazudi::drawTrackingResult(wide, model_, 500, 500, 320, 240);
  EXPECT_GT(CountColour(wide, {255, 0, 0}), CountColour(narrow, {255, 0, 0}));
}

// The video entry accepts neither float, four-channel nor 16-bit frames. It must report them as
// not tracked and leave their pixels as they were, and an empty frame must be turned down in the
// same way.
TEST_F(TrackingDrawing, FramesOfAnotherKindAreLeftAlone) {
  LandmarkDetector::DetectorParameters params;
  params.SetDefaults();
  for (int type : {CV_32FC3, CV_8UC4, CV_16UC1}) {
    cv::Mat frame(60, 80, type, cv::Scalar::all(7));
    // A plain cv::Mat copy would share its pixels with the frame and hide a change, so the
    // reference has to be a clone.
    const cv::Mat before = frame.clone();
    EXPECT_FALSE(zazudi::runVideoFrame(model_, params, frame, 500, 500, 40, 30).tracked);
    EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0) << type;
  }
  EXPECT_FALSE(zazudi::runVideoFrame(model_, params, cv::Mat(), 500, 500, 0, 0).tracked);
}

// Fills all 256 places with a 16 by 16 grid at a spacing of 30, whatever np says, so two sets with
// the same origin differ only in their count. From (20, 20) the grid ends at 20 + 15 * 30 = 470,
// inside the 500 by 520 photo.
mm Points(int np, float x, float y) {
  mm points{};
  points.np = np;
  for (int i = 0; i < 256; ++i) {
    points.x[i] = x + static_cast<float>(i % 16) * 30;
    points.y[i] = y + static_cast<float>(i / 16) * 30;
  }
  return points;
}

UIImagePtr Grey(int width, int height) {
  // The cast comes first so that the product is computed in size_t and not in int.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 60);
  // Every fourth byte, starting at index 3, is alpha; 255 makes the picture opaque.
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  return UIImage::imageWithRGBA(pixels.data(), width, height);
}

// Red pixels of an overlay, read back as the bridge reads images (B, G, R after conversion).
int RedPixels(const UIImagePtr& image) {
  cv::Mat bgr;
  cv::cvtColor(rgbaMatFromUIImage(image), bgr, cv::COLOR_RGBA2BGR);
  return CountColour(bgr, {0, 0, 255});
}

TEST(DebugOverlay, NumberedPointsUpToAPointSetsCapacity) {
  const UIImagePtr photo = Grey(500, 520);
  struct Case {
    const char* what;
    mm points;
    // Comparing with a set of known size avoids fixing pixel counts that depend on how dots and
    // digits are rendered.
    int drawnLike;  // the same pixels as this many points
  };
  const mm three = Points(3, 20, 20);
  mm beyond = Points(300, 20, 20);
  mm negative = Points(-4, 20, 20);
  mm broken = Points(3, 20, 20);
  // Point 1 has an infinite x and point 2 a NaN y, which leaves point 0 as the only one to draw.
  broken.x[1] = std::numeric_limits<float>::infinity();
  broken.y[2] = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"three points", three, 3},
      {"more than a point set holds", beyond, 256},
      {"a negative count", negative, 0},
      {"points that are not finite", broken, 1},
  };
  for (const Case& c : cases) {
    const UIImagePtr out = ZazuDIDetectIOS::ceImage(photo, &c.points);
    ASSERT_NE(out, nullptr) << c.what;
    EXPECT_EQ(out->size().width, 500);
    EXPECT_EQ(out->size().height, 520);
    mm like = Points(c.drawnLike, 20, 20);
    EXPECT_EQ(RedPixels(out), RedPixels(ZazuDIDetectIOS::ceImage(photo, &like))) << c.what;
  }
  // The comparisons above would also hold if nothing were ever drawn, so this asks for more than
  // 20 red pixels per point on average.
  EXPECT_GT(RedPixels(ZazuDIDetectIOS::ceImage(photo, &three)), 3 * 20);
  EXPECT_EQ(RedPixels(ZazuDIDetectIOS::ceImage(photo, nullptr)), 0);
  EXPECT_EQ(ZazuDIDetectIOS::ceImage(nullptr, &three), nullptr);

  // Halves round to even: 20.5 and 21.5 land two pixels apart, as 20 and 22 do.
  mm halves = Points(1, 20.5f, 40.5f), whole = Points(1, 20, 40);
  mm up = Points(1, 21.5f, 41.5f), upWhole = Points(1, 22, 42);
  // Whole pictures are compared, so a number placed differently from its dot would show up as
  // well.
  const auto pixels = [&photo](const mm& points) {
    return rgbaMatFromUIImage(ZazuDIDetectIOS::ceImage(photo, &points));
  };
  EXPECT_EQ(cv::norm(pixels(halves), pixels(whole), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(pixels(up), pixels(upWhole), cv::NORM_INF), 0.0);
}

// ---- The shipped model on a real portrait -------------------------------------------------

struct Portrait {
  cv::Mat bgr;                      // at half size
  std::vector<cv::Point2d> points;  // its 68 checked points, 0-based, at half size
};

// Appends to portrait.points, so the portrait passed in must start out empty. It returns false
// when the image or the point file cannot be read, or when the file does not yield exactly 68
// points.
bool LoadPortrait(const std::string& name, Portrait& portrait) {
  const UIImagePtr image = UIImage::imageWithContentsOfFile(PortraitPath(name + ".jpg"));
  std::ifstream pts(PortraitPath(name + ".pts"));
  if (!image || !pts) return false;
  cv::Mat bgr;
  cv::cvtColor(rgbaMatFromUIImage(image), bgr, cv::COLOR_RGBA2BGR);
  cv::resize(bgr, portrait.bgr, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  std::string line;
  // The loop has no body: it only consumes header lines up to and including the one with the
  // opening brace.
  while (std::getline(pts, line) && line.find('{') == std::string::npos) {
  }
  // Reading ends at the first text that is not a number, such as the closing brace. File
  // coordinates count from 1, so an x of 101 becomes (101 - 1) * 0.5 = 50.
  double x = 0, y = 0;
  while (pts >> x >> y) portrait.points.emplace_back((x - 1) * 0.5, (y - 1) * 0.5);
  return portrait.points.size() == 68;
}

// The frame moved by (dx, dy) pixels and turned by `degrees` about its centre.
cv::Matx23d Motion(double dx, double dy, double degrees, const cv::Size& size) {
  cv::Mat m =
      cv::getRotationMatrix2D(cv::Point2f(size.width / 2.0f, size.height / 2.0f), degrees, 1.0);
  // The third column is the shift applied after the turn, so adding here moves the picture along
  // the image axes, not along the turned ones.
  m.at<double>(0, 2) += dx;
  m.at<double>(1, 2) += dy;
  return cv::Matx23d(m);
}

// The mean distance of the fit from the moved checked points, over the outer eye corners'.
double NormalisedError(const cv::Mat_<double>& fit, const std::vector<cv::Point2d>& points,
                       const cv::Matx23d& motion) {
  std::vector<cv::Point2d> moved;
  cv::transform(points, moved, motion);
  double sum = 0;
  // The fit is one column with the 68 x values first and the 68 y values after them, so point i
  // has its y at i + 68.
  for (int i = 0; i < 68; ++i) sum += std::hypot(fit(i) - moved[i].x, fit(i + 68) - moved[i].y);
  // Points 36 and 45 are the outer eye corners. With corners 100 pixels apart, a distance sum of
  // 340 gives 340 / 68 / 100 = 0.05.
  return sum / 68 / cv::norm(moved[36] - moved[45]);
}

class ShippedModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the tests may rely on a
    // loaded model and portrait.
    if (!fs::exists(ModelPath()) || !fs::exists(VideoCascadePath()))
      GTEST_SKIP() << "no landmark model in " << Env("FACESWAP_RESOURCES");
    if (!LoadPortrait("001", portrait_))
      GTEST_SKIP() << "no portraits in " << Env("FACESWAP_DATA_DIR");
    testing::internal::CaptureStdout();
    loaded_ = zazudi::loadFaceModel(model_, params_, ModelPath(), VideoCascadePath());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded_);
  }

  Portrait portrait_;
  LandmarkDetector::CLNFModel model_;
  LandmarkDetector::DetectorParameters params_;
  bool loaded_ = false;
};

// A short sequence of the portrait moved and turned by known amounts: one face search starts
// tracking, and every frame's landmarks follow the face.
TEST_F(ShippedModel, TracksAPortraitMovedAndTurnedFrameByFrame) {
  // Each step is measured from the original portrait, not from the step before. Neighbouring steps
  // differ by at most 5 pixels along an axis and 2 degrees, small enough to be followed without a
  // new search.
  const double steps[][3] = {{0, 0, 0}, {5, 0, 0}, {10, 3, 0}, {10, 3, 2}, {7, 6, 4},
                             {4, 8, 6}, {0, 8, 4}, {-4, 5, 2}, {-6, 2, 0}, {-6, 0, -2}};
  const cv::Size size = portrait_.bgr.size();
  int searches = 0;
  const LandmarkDetector::FaceSearch cascade = LandmarkDetector::CascadeFaceSearch(model_, params_);
  // Wraps the cascade search and passes everything through unchanged, so tracking behaves as usual
  // while each call is counted.
  const LandmarkDetector::FaceSearch counted = [&](const cv::Mat_<uchar>& frame,
                                                   cv::Point preference, cv::Rect_<double>& box) {
    ++searches;
    return cascade(frame, preference, box);
  };
  for (const auto& step : steps) {
    SCOPED_TRACE("moved by (" + std::to_string(step[0]) + ", " + std::to_string(step[1]) +
                 "), turned " + std::to_string(step[2]) + " degrees");
    const cv::Matx23d motion = Motion(step[0], step[1], step[2], size);
    cv::Mat moved, grey;
    // Without the inverse flag, warpAffine treats the matrix as the forward motion, the same sense
    // in which NormalisedError moves the points. Replicated borders avoid a black edge where the
    // portrait has moved away.
    cv::warpAffine(portrait_.bgr, moved, motion, size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::cvtColor(moved, grey, cv::COLOR_BGR2GRAY);
    testing::internal::CaptureStdout();
    const bool tracked =
        LandmarkDetector::TrackLandmarksInFrame(grey, cv::Mat_<float>(), model_, params_, counted);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(tracked);
    EXPECT_TRUE(model_.detectionSucceeded);
    EXPECT_LT(NormalisedError(model_.landmarks2D, portrait_.points, motion), 0.05);
  }
  // The first frame needs the one search. A second would mean that the face was lost on the way
  // and found afresh, which the error limit alone would not reveal.
  EXPECT_EQ(searches, 1);
  EXPECT_TRUE(model_.trackingActive);
}

// The shipped model has no eye parts: frames are tracked and drawn, the gaze is unavailable.
TEST_F(ShippedModel, VideoFramesThroughTheBridgeHaveNoGaze) {
  EXPECT_FALSE(model_.hasEyeParts28);
  ZazuDIDetectIOS bridge;  // the process-wide model, set up from the resource bundle
  for (int frame = 0; frame < 2; ++frame) {
    // The bridge draws into the matrix it is given, so the portrait itself must stay untouched for
    // the comparison below.
    cv::Mat bgr = portrait_.bgr.clone();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(bridge.run_ZazuDI(bgr, frame, 500, 500, bgr.cols / 2.0, bgr.rows / 2.0));
    testing::internal::GetCapturedStdout();
    EXPECT_GT(cv::norm(bgr, portrait_.bgr, cv::NORM_INF), 0.0) << "nothing drawn";
    EXPECT_FALSE(ZazuDIDetectIOS::lastGaze().available());
  }
  // A single-channel float frame is refused, and the gaze must still read as unavailable
  // afterwards.
  EXPECT_FALSE(bridge.run_ZazuDI(cv::Mat(10, 10, CV_32FC1), 2, 500, 500, 5, 5));
  EXPECT_FALSE(ZazuDIDetectIOS::lastGaze().available());
}

// The shipped model with two 28-point eye parts written beside it: the video entry draws the
// landmarks, the head box, the eye rings and the gaze lines into a portrait frame, and the
// debug overlay numbers the points. Both pictures are written into the test's folder for a
// person to look at ("video_overlay.png").
TEST_F(ShippedModel, DrawsLandmarksHeadBoxAndGazeWithSyntheticEyeParts) {
  const fs::path dir = ScratchDir();
  const fs::path modelDir = fs::path(ModelPath()).parent_path();
  ModelWriters::MainModelFile main;
  // Both locations are expressed relative to the scratch folder, since that is where the main file
  // naming them is written.
  main.clnfLocation = fs::relative(modelDir / "clnf_general.txt", dir).string();
  main.validatorLocation = fs::relative(modelDir / "validator_general.dat", dir).string();
  const auto eye = ModelWriters::MakeEyePartModel();
  // One eye model serves both sides; the mapping written with each part is what ties it to the
  // left or the right eye.
  for (bool left : {true, false}) {
    const std::string name = left ? "left_eye_28" : "right_eye_28";
    ASSERT_FALSE(ModelWriters::WriteEyePartModel(dir.string(), name, eye).empty());
    main.parts.push_back({name + ".txt", name, ModelWriters::EyePartMapping(left)});
  }
  ASSERT_TRUE(ModelWriters::WriteMainModelFile((dir / "main_with_eyes.txt").string(), main));
  LandmarkDetector::CLNFModel model;
  LandmarkDetector::DetectorParameters params;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(zazudi::loadFaceModel(model, params, (dir / "main_with_eyes.txt").string(),
                                    VideoCascadePath()));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(model.hasEyeParts28);

  const cv::Mat& photo = portrait_.bgr;
  const double fx = 600, cx = photo.cols / 2.0, cy = photo.rows / 2.0;
  // This first run only starts the tracking, so that there are fitted eyes on which the parts can
  // be placed. Its picture is not examined.
  cv::Mat first = photo.clone();
  testing::internal::CaptureStdout();
  const zazudi::VideoFrameResult start =
      zazudi::runVideoFrame(model, params, first, fx, fx, cx, cy);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(start.tracked);
  // The eye parts are not fitted (they have no patch experts): placed on the tracked eyes,
  // looking to the image's right.
  ASSERT_TRUE(ModelWriters::PlaceEyeParts(model, 6));

  // A fresh copy, so the colours counted below come from this second run alone.
  cv::Mat frame = photo.clone();
  testing::internal::CaptureStdout();
  const zazudi::VideoFrameResult result =
      zazudi::runVideoFrame(model, params, frame, fx, fx, cx, cy);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.tracked);
  ASSERT_TRUE(result.gaze.left.has_value());
  ASSERT_TRUE(result.gaze.right.has_value());
  // A positive x points to the image's right, as the parts were placed, and a negative z points
  // out of the scene towards the camera.
  EXPECT_GT(result.gaze.left->x, 0.0f);
  EXPECT_LT(result.gaze.left->z, 0.0f);
  EXPECT_GT(CountColour(frame, {110, 220, 0}), 20);  // gaze lines
  EXPECT_GT(CountColour(frame, {0, 0, 255}), 50);    // the eye parts' lid rings
  EXPECT_GT(CountColour(frame, {0, 255, 0}), 50);    // the landmarks

  // Beside it, the debug overlay of the same frame's points.
  mm points{};
  points.np = 68;
  for (int i = 0; i < 68; ++i) {
    points.x[i] = static_cast<float>(model.landmarks2D(i));
    points.y[i] = static_cast<float>(model.landmarks2D(i + 68));
  }
  cv::Mat rgba;
  cv::cvtColor(photo, rgba, cv::COLOR_BGR2RGBA);
  // The row length is passed along because a cv::Mat may pad its rows.
  const UIImagePtr numbered = ZazuDIDetectIOS::ceImage(
      UIImage::imageWithRGBA(rgba.data, rgba.cols, rgba.rows, rgba.step), &points);
  ASSERT_NE(numbered, nullptr);
  cv::Mat numberedBgr;
  cv::cvtColor(rgbaMatFromUIImage(numbered), numberedBgr, cv::COLOR_RGBA2BGR);

  // hconcat needs equal heights and types, which holds because both pictures come from the same
  // photo and are in BGR here.
  cv::Mat sideBySide, shown;
  cv::hconcat(frame, numberedBgr, sideBySide);
  cv::cvtColor(sideBySide, shown, cv::COLOR_BGR2RGBA);
  const auto png = UIImagePNGRepresentation(
      UIImage::imageWithRGBA(shown.data, shown.cols, shown.rows, shown.step));
  ASSERT_FALSE(png.empty());
  EXPECT_TRUE(writeFileAtomically("video_overlay.png", png));

  // The eyes four times enlarged, where the rings and gaze lines are small.
  std::vector<cv::Point> eyes;
  for (int i = 36; i < 48; ++i) eyes.push_back(cv::Point(points.x[i], points.y[i]));
  // Adding the size and subtracting the point leaves a margin of 20 on each side: a box at (100,
  // 80) of 60 by 20 becomes (80, 60) of 100 by 60. The intersection keeps it inside the frame, as
  // taking a sub-matrix beyond the edge would throw.
  const cv::Rect around = (cv::boundingRect(eyes) + cv::Size(40, 40) - cv::Point(20, 20)) &
                          cv::Rect(0, 0, frame.cols, frame.rows);
  cv::Mat enlarged;
  // Nearest-neighbour scaling turns each pixel into a 4 by 4 block and blends no colours, so thin
  // lines stay sharp.
  cv::resize(frame(around), enlarged, cv::Size(), 4, 4, cv::INTER_NEAREST);
  cv::cvtColor(enlarged, shown, cv::COLOR_BGR2RGBA);
  EXPECT_TRUE(writeFileAtomically("video_overlay_eyes.png",
                                  UIImagePNGRepresentation(UIImage::imageWithRGBA(
                                      shown.data, shown.cols, shown.rows, shown.step))));
  fs::remove_all(dir);
}

}  // namespace
