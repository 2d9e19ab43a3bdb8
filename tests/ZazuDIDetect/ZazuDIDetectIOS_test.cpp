/*
 * Checks still-photo detection from the face boxes to the landmark points that the bridge returns.
 * Box searches take the cascade file as an argument, whereas landmark detection goes through one
 * process-wide model that initFaceDetector sets up, so tests that expect points call it first.
 * Because that model, its last result and the kept grey photo outlive a single call, several tests
 * check that nothing leaks from one image, failure or thread into another. Tests that need
 * portraits or the real model skip without them, and the refusal of an oversized model is checked
 * on files written on the spot.
 */
#include "ZazuDIDetect/ZazuDIDetectIOS.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/DetectorParameters.h"
#include "LandmarkDetector/src/LandmarkFitting.h"
#include "faceswap/PointFile.h"
#include "tests/support/SyntheticModelWriter.h"

namespace fs = std::filesystem;

namespace {

std::string ResourceDir() {
  const char* dir = std::getenv("FACESWAP_RESOURCES");
  return dir ? dir : "";
}

std::string DataDir() {
  const char* dir = std::getenv("FACESWAP_DATA_DIR");
  return dir ? dir : "";
}

std::string CascadePath() { return ResourceDir() + zazudi::kCascadeSuffix; }

// The buffer is filled with the grey value and then every fourth byte, the alpha, is set to 255,
// so the picture is opaque whatever the grey.
UIImagePtr Solid(int width, int height, std::uint8_t grey) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, grey);
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  return UIImage::imageWithRGBA(pixels.data(), width, height);
}

// Gives null when the file cannot be loaded, which the tests use to decide whether to skip.
UIImagePtr Portrait(const std::string& name) {
  return UIImage::imageWithContentsOfFile(DataDir() + "/portraits/" + name + ".jpg");
}

TEST(FaceSearch, GrowsEachBoxAroundTheHead) {
  struct Case {
    cv::Rect box;
    double width, height;
    cv::Rect crop;
  };
  // In the first case the left edge moves out by 60 / 4 = 15 and the top by 60 / 8 = 7; the width
  // grows by half to 90 and the height from 60 to 97, the fraction of 97.5 being dropped. In the
  // third, the top lands at 70 - 20 = 50 and the height of 260 is cut to 200, so the box reaches
  // 250 in an image 200 high until it is clipped.
  const Case cases[] = {
      {{100, 80, 60, 60}, 1000, 1000, {85, 73, 90, 97}},
      {{5, 4, 40, 40}, 1000, 1000, {0, 0, 60, 65}},  // both origins clamp, the size stays
      // The height is limited to the image's, the origin is not moved: the crop ends at the
      // bottom edge once clipped.
      {{60, 70, 160, 160}, 400, 200, {20, 50, 240, 200}},
      {{10, 10, 200, 130}, 250, 1000, {0, 0, 250, 211}},
      {{31, 17, 33, 35}, 1000, 1000, {23, 13, 49, 56}},  // divisions truncate
  };
  for (const Case& c : cases)
    EXPECT_EQ(zazudi::growFaceBox(c.box, c.width, c.height), c.crop) << c.box;
}

TEST(FaceSearch, BlankImageHasNoFace) {
  testing::internal::CaptureStdout();
  const auto faces = zazudi::detectFaceRectsWith(Solid(200, 160, 230), CascadePath());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(faces.empty());
  // The count line is printed even when nothing is found, and its wording does not change with the
  // number.
  EXPECT_EQ(out, "0 face detected\n");
}

TEST(FaceSearch, EmptyResultsWithoutACrash) {
  struct Case {
    const char* what;
    UIImagePtr image;
    std::string cascade;
  };
  // One pixel at scale 4 measures a quarter point: no whole point to search.
  const std::uint8_t pixel[] = {90, 90, 90, 255};
  const UIImagePtr tiny = UIImage::imageWithRGBA(pixel, 1, 1, 0, true, 4);
  // The image itself must exist; otherwise this case would merely repeat the null one.
  ASSERT_NE(tiny, nullptr);
  // The last two cases differ: one path cannot be opened at all, the other names a text file that
  // is no cascade. Both must end in an empty list and not in an exception.
  const Case cases[] = {
      {"null image", nullptr, CascadePath()},
      {"zero-sized image", tiny, CascadePath()},
      {"missing cascade", Solid(100, 100, 128), "/nonexistent/cascade.xml"},
      {"not a cascade", Solid(100, 100, 128), DataDir() + "/README.md"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zazudi::detectFaceRectsWith(c.image, c.cascade).empty()) << c.what;
    testing::internal::GetCapturedStdout();
  }
}

// The search keeps its cascade between photos, yet follows the file it is given: a search with
// a file that does not load finds nothing even right after one that loaded, and the next
// search with the good file finds the same faces as before.
TEST(FaceSearch, KeptCascadeFollowsTheFileAsked) {
  const UIImagePtr portrait = Portrait("001");
  if (!portrait) GTEST_SKIP() << "no portraits in " << DataDir();
  testing::internal::CaptureStdout();
  const auto first = zazudi::detectFaceRectsWith(portrait, CascadePath());
  // Were the kept cascade used without regard to the path, this search would find the face again.
  const auto missing = zazudi::detectFaceRectsWith(portrait, "/nonexistent/cascade.xml");
  const auto again = zazudi::detectFaceRectsWith(portrait, CascadePath());
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(missing.empty());
  // Equal sizes are asserted before the loop because it indexes both lists with the same counter.
  ASSERT_EQ(again.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(again[i]->offx, first[i]->offx);
    EXPECT_EQ(again[i]->offy, first[i]->offy);
  }
}

// The grey photo the search makes is kept for the landmark fit on the same image: a new image,
// even one made where a freed one lay, must be searched on its own pixels.
TEST(FaceSearch, EachImageIsSearchedOnItsOwnPixels) {
  if (!Portrait("001")) GTEST_SKIP() << "no portraits in " << DataDir();
  testing::internal::CaptureStdout();
  // Whether a new image lands at a freed address is up to the allocator, so several rounds give it
  // more chances to happen.
  for (int round = 0; round < 3; ++round) {
    UIImagePtr image = Portrait("001");
    EXPECT_FALSE(zazudi::detectFaceRectsWith(image, CascadePath()).empty()) << round;
    // The portrait must be released before the blank image is made. With both alive their
    // addresses would differ, and a grey photo remembered by address alone could not be mistaken.
    image.reset();
    image = Solid(1000, 1000, 230);
    EXPECT_TRUE(zazudi::detectFaceRectsWith(image, CascadePath()).empty()) << round;
    // The landmark fit reuses the grey photo of the search, so it too must see the blank image and
    // not the portrait before it.
    EXPECT_FALSE(detectFaceLandmarks(image).has_value()) << round;
  }
  testing::internal::GetCapturedStdout();
}

TEST(FaceSearch, FindsThePortraitFaceAsACropWithItsOffset) {
  const UIImagePtr portrait = Portrait("001");
  if (!portrait) GTEST_SKIP() << "no portraits in " << DataDir();
  testing::internal::CaptureStdout();
  const auto faces = zazudi::detectFaceRectsWith(portrait, CascadePath());
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(faces.empty());
  EXPECT_EQ(out, std::to_string(faces.size()) + " face detected\n");
  // The limit of 1000 used in this loop is the side of the portrait: offset plus crop size must
  // not pass it.
  for (const auto& face : faces) {
    ASSERT_NE(face->faceimg, nullptr);
    EXPECT_GE(face->offx, 0);
    EXPECT_GE(face->offy, 0);
    const CGSize crop = face->faceimg->size();
    EXPECT_LE(face->offx + crop.width, 1000);
    EXPECT_LE(face->offy + crop.height, 1000);
    // The crop holds the portrait's own pixels at its offset.
    const cv::Mat whole = rgbaMatFromUIImage(portrait);
    const cv::Mat part = rgbaMatFromUIImage(face->faceimg);
    // at() takes the row first, so offy comes before offx. Pixel (5, 5) of the crop has to be the
    // portrait's pixel at the offset plus 5 both ways.
    const cv::Vec4b a = whole.at<cv::Vec4b>(face->offy + 5, face->offx + 5);
    const cv::Vec4b b = part.at<cv::Vec4b>(5, 5);
    // Only the three colour channels are compared; alpha is left out.
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(a[ch], b[ch]);
  }
}

TEST(Bridge, ImageMatrixHoldsRGBWithTheTopRowFirst) {
  // A 3 x 2 image: top row red, bottom row blue, one half-transparent pixel.
  const std::uint8_t pixels[] = {255, 0, 0,   255, 255, 0, 0,   255, 128, 0, 0,   128,
                                 0,   0, 255, 255, 0,   0, 255, 255, 0,   0, 255, 255};
  const cv::Mat mat = rgbaMatFromUIImage(UIImage::imageWithRGBA(pixels, 3, 2));
  ASSERT_EQ(mat.type(), CV_8UC4);
  ASSERT_EQ(mat.size(), cv::Size(3, 2));
  // Channel 0 is red and channel 2 is blue, so a swap to BGR would fail here, and a picture stored
  // bottom row first would fail as well.
  EXPECT_EQ(mat.at<cv::Vec4b>(0, 0)[0], 255);
  EXPECT_EQ(mat.at<cv::Vec4b>(0, 0)[2], 0);
  EXPECT_EQ(mat.at<cv::Vec4b>(1, 1)[0], 0);
  EXPECT_EQ(mat.at<cv::Vec4b>(1, 1)[2], 255);
  EXPECT_TRUE(rgbaMatFromUIImage(nullptr).empty());
}

TEST(Bridge, NoImageNoPoints) {
  // With a scale of 4 this single pixel measures a quarter of a point each way, which leaves no
  // whole pixel to convert or search.
  const std::uint8_t pixel[] = {90, 90, 90, 255};
  EXPECT_FALSE(detectFaceLandmarks(nullptr).has_value());
  EXPECT_FALSE(detectFaceLandmarks(UIImage::imageWithRGBA(pixel, 1, 1, 0, true, 4)).has_value());
  EXPECT_TRUE(rgbaMatFromUIImage(UIImage::imageWithRGBA(pixel, 1, 1, 0, true, 4)).empty());
  // The matrix entry turns down an empty matrix, float pixels and a two-channel image by returning
  // no value.
  EXPECT_FALSE(ZazuDIDetectIOS::detect(cv::Mat()).has_value());
  EXPECT_FALSE(ZazuDIDetectIOS::detect(cv::Mat(10, 10, CV_32FC3)).has_value());
  EXPECT_FALSE(ZazuDIDetectIOS::detect(cv::Mat(10, 10, CV_8UC2)).has_value());
}

TEST(Bridge, SetUpRunsOnceAndTheSecondPrintsNothing) {
  testing::internal::CaptureStdout();
  initFaceDetector();
  const std::string first = testing::internal::GetCapturedStdout();
  // This capture spans a repeated set-up call and the making of a bridge object, since neither may
  // load the model again.
  testing::internal::CaptureStdout();
  initFaceDetector();
  ZazuDIDetectIOS bridge;
  const std::string second = testing::internal::GetCapturedStdout();
  EXPECT_EQ(second, "");
  // Whether this test or an earlier one ran the set-up, it happened exactly once.
  if (!first.empty()) {
    EXPECT_NE(first.find("model_location = " + ResourceDir() + zazudi::kModelSuffix + "\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("face_detector_location = " + CascadePath() + "\n"), std::string::npos);
  }
  EXPECT_TRUE(bridge.reset_ZazuDI());
  EXPECT_TRUE(bridge.clear_ZazuDI());
}

bool ModelShipped() { return fs::exists(ResourceDir() + zazudi::kModelSuffix); }

TEST(Bridge, FailureKeepsTheEarlierPoints) {
  const UIImagePtr portrait = Portrait("006");
  if (!ModelShipped() || !portrait) GTEST_SKIP() << "no landmark model or portraits";
  initFaceDetector();
  // The successful detection comes first, so that there is a result for the later failure to leave
  // in place.
  const auto found = detectFaceLandmarks(portrait);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->np, 68);
  for (int i = 0; i < 68; ++i) {
    EXPECT_GT(found->x[i], 0);
    EXPECT_LT(found->x[i], 1000);
  }
  // Places past the count stay zero, which also makes the byte comparison at the end meaningful.
  for (int i = 68; i < 256; ++i) {
    EXPECT_EQ(found->x[i], 0.0f);
    EXPECT_EQ(found->y[i], 0.0f);
  }
  EXPECT_FALSE(detectFaceLandmarks(Solid(300, 300, 200)).has_value());
  const mm kept = ZazuDIDetectIOS::lastResult();
  // Compares the count and all 256 places, so even a partial overwrite by the failed detection
  // would be noticed.
  EXPECT_EQ(std::memcmp(&kept, &*found, sizeof(mm)), 0);
}

TEST(Bridge, DetectionsFromSeveralThreadsDoNotDisturbEachOther) {
  const UIImagePtr one = Portrait("001");
  const UIImagePtr two = Portrait("028");
  if (!ModelShipped() || !one || !two) GTEST_SKIP() << "no landmark model or portraits";
  initFaceDetector();
  // The expected points are computed one after the other before any thread starts; they are the
  // reference for the concurrent runs.
  const auto wantOne = detectFaceLandmarks(one);
  const auto wantTwo = detectFaceLandmarks(two);
  ASSERT_TRUE(wantOne && wantTwo);
  std::optional<mm> gotOne, gotTwo;
  // Each thread writes to a variable of its own, and these are read only after the joins, so the
  // test adds no data race itself.
  std::thread a([&] { gotOne = detectFaceLandmarks(one); });
  std::thread b([&] { gotTwo = detectFaceLandmarks(two); });
  std::vector<SubFaceObjPtr> faces;
  // A box search runs beside the two fits, on the same image object that the first thread uses.
  std::thread c([&] { faces = detectFaceRects(one); });
  a.join();
  b.join();
  c.join();
  ASSERT_TRUE(gotOne && gotTwo);
  // The results must match bit for bit, not just closely: running side by side may not change the
  // arithmetic.
  EXPECT_EQ(std::memcmp(&*gotOne, &*wantOne, sizeof(mm)), 0);
  EXPECT_EQ(std::memcmp(&*gotTwo, &*wantTwo, sizeof(mm)), 0);
  EXPECT_FALSE(faces.empty());
}

// The bridge fits the five starts side by side and the landmarks side by side; a model of its
// own, fitted one start and one landmark after the other on one thread, must give the same
// points and the same verdict, photo after photo (the second round finds the bridge's copies
// and caches already warm).
TEST(Bridge, SideBySideFitsGiveThePointsOfThePlainFit) {
  if (!ModelShipped() || DataDir().empty()) GTEST_SKIP() << "no landmark model or labelled faces";
  const std::string helen = DataDir() + "/faces/val/helen/";
  // The first photo returns at the end, so a fit disturbed by what the photos in between left
  // behind would show.
  const std::vector<std::string> photos = {
      helen + "296814969_3.jpg", helen + "2968560214_1.jpg",
      helen + "2981942448_1.jpg",  // the cascade finds a box, the validator refuses the fit
      DataDir() + "/portraits/001.jpg", helen + "296814969_3.jpg"};
  initFaceDetector();
  LandmarkDetector::CLNFModel plain;
  LandmarkDetector::DetectorParameters plainParams;
  {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(zazudi::loadFaceModel(plain, plainParams, ResourceDir() + zazudi::kModelSuffix,
                                      CascadePath()));
    testing::internal::GetCapturedStdout();
  }
  int found = 0;
  for (const std::string& path : photos) {
    const UIImagePtr photo = UIImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(photo) << path;
    const std::optional<mm> fast = detectFaceLandmarks(photo);

    cv::Mat bgr, grey;
    cv::cvtColor(rgbaMatFromUIImage(photo), bgr, cv::COLOR_RGBA2BGR);
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    // OpenCV's thread count is a setting for the whole process, so the old value is saved. It is
    // put back before the next assertion, because a failing ASSERT leaves the test at once and
    // would leave later tests on one thread.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    const bool plainFound =
        LandmarkDetector::FitStillImage(grey, cv::Mat_<float>(), plain, plainParams);
    cv::setNumThreads(threads);

    ASSERT_EQ(fast.has_value(), plainFound) << path;
    // When neither fit succeeded there are no points to compare, and fast must not be
    // dereferenced.
    if (!plainFound) continue;
    ++found;
    // The landmarks form one column, all x values and then all y values, so the number of points
    // is half the rows and the y of point i sits at n + i.
    const int n = plain.landmarks2D.rows / 2;
    ASSERT_EQ(fast->np, n) << path;
    double largest = 0;
    for (int i = 0; i < n; ++i) {
      largest = std::max(largest, std::abs(fast->x[i] - plain.landmarks2D(i)));
      largest = std::max(largest, std::abs(fast->y[i] - plain.landmarks2D(n + i)));
    }
    // The points are stored as float while the plain fit holds doubles, so a thousandth of a pixel
    // is allowed instead of exact equality.
    EXPECT_LE(largest, 1e-3) << path;
  }
  // Two fits that refuse every photo would agree as well; this makes sure that points were really
  // compared.
  EXPECT_GE(found, 3);
}

}  // namespace

namespace {

// A model of `landmarks` points written by the model writers under
// ROOT/model.bundle/model/ with the file name the set-up looks for.
fs::path WriteModelWithLandmarks(int landmarks) {
  std::string pattern = (fs::temp_directory_path() / "bridge-model-XXXXXX").string();
  const fs::path root = mkdtemp(pattern.data());
  const fs::path dir = root / "model.bundle" / "model";
  fs::create_directories(dir);
  ModelWriters::SyntheticModel model = ModelWriters::MakeSyntheticModel();
  // The mean shape stores x, y and z for each point, hence the division by 3. When the synthetic
  // model already has the wanted number it is written unchanged.
  if (landmarks != model.meanShape.rows / 3) {
    model.meanShape.create(3 * landmarks, 1);
    // Lays the points in a flat grid, 20 to a row and 10 apart. Point 45 is in column 5 of row 2,
    // so x = 50 - 95 = -45 and y = 20 - 75 = -55; i / 20 has to stay an integer division.
    for (int i = 0; i < landmarks; ++i) {
      model.meanShape(i) = (i % 20) * 10.0 - 95;
      model.meanShape(landmarks + i) = (i / 20) * 10.0 - 75;
      model.meanShape(2 * landmarks + i) = 0;
    }
    // Two shape components replace the old ones, whose row count no longer fits. The first moves
    // only the x of point 0 and the second only its y, so they are independent of each other.
    model.components = cv::Mat_<double>::zeros(3 * landmarks, 2);
    model.components(0, 0) = 1;
    model.components(landmarks, 1) = 1;
  }
  const std::string main = ModelWriters::WriteSyntheticModel(dir.string(), model);
  // The writer picks its own file name and returns an empty string on failure, in which case there
  // is nothing to rename.
  if (!main.empty()) fs::rename(main, dir / "main_clnf_general.txt");
  return root;
}

TEST(Bridge, AModelWithMoreLandmarksThanAPointSetHoldsIsRefused) {
  struct Case {
    int landmarks;
    bool accepted;
  };
  // 257 is the smallest count that no longer fits into the 256 places of a point set.
  for (const Case c : {Case{12, true}, Case{257, false}}) {
    const fs::path root = WriteModelWithLandmarks(c.landmarks);
    LandmarkDetector::CLNFModel model;
    LandmarkDetector::DetectorParameters params;
    testing::internal::CaptureStdout();
    const bool loaded = zazudi::loadFaceModel(model, params, root.string() + zazudi::kModelSuffix,
                                              root.string() + zazudi::kCascadeSuffix);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(loaded, c.accepted) << c.landmarks << "\n" << out;
    // This holds in both cases: after a refusal the model is left with no landmarks, so no later
    // fit can write past a point set.
    EXPECT_EQ(zazudi::modelFitsPointSet(model), true);
    EXPECT_EQ(model.NumberOfLandmarks(), c.accepted ? c.landmarks : 0) << out;
    // The message has to appear exactly when the model is refused, so a load that failed for
    // another reason would not pass.
    EXPECT_EQ(out.find("more than the 256 a point set holds") != std::string::npos, !c.accepted)
        << out;
    // The parameters are filled in even when the model is turned down.
    EXPECT_TRUE(params.tryFiveRotations);
    EXPECT_EQ(params.modelLocation, root.string() + zazudi::kModelSuffix);
    fs::remove_all(root);
  }
}

}  // namespace
