#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <string>

#include "ZazuDIDetect/ZazuDIDetectIOS.h"
#include "faceswap/CarList.h"
#include "faceswap/ImageOperations.h"
#include "faceswap/PointFile.h"
#include "faceswap/Swapvex.h"
#include "platform/foundation/FileSystem.h"

namespace fs = std::filesystem;

namespace {

// The mean distance of the detected points from the checked ones, over the distance between
// the outer eye corners.
double NormalisedError(const mm& found, const mm& checked) {
  double sum = 0;
  for (int i = 0; i < 68; ++i)
    sum += std::hypot(found.x[i] - checked.x[i], found.y[i] - checked.y[i]);
  return sum / 68 / std::hypot(checked.x[36] - checked.x[45], checked.y[36] - checked.y[45]);
}

// One face from each built-in catalogue goes the application's whole road: detection,
// storage as the user's new face, a catalogue reload, and the swap in both directions to a
// result JPEG.
TEST(EndToEnd, BuiltInPortraitsAreDetectedStoredReloadedAndSwapped) {
  const std::string resources = resourcePath();
  if (!fs::exists(resources + zazudi::kModelSuffix) ||
      !fs::exists(resources + "/face1.bundle/001.jpg") ||
      !fs::exists(resources + "/face2.bundle/042.jpg"))
    GTEST_SKIP() << "no landmark model or built-in faces in " << resources;
  std::string pattern = (fs::temp_directory_path() / "end-to-end-XXXXXX").string();
  const fs::path home = mkdtemp(pattern.data());
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  initFaceDetector();

  struct Side {
    const char* bundle;
    const char* docpath;
    const char* portrait;
    CarObjPtr stored;
  };
  Side sides[] = {{"face1.bundle", "face1", "001", nullptr},
                  {"face2.bundle", "face2", "042", nullptr}};
  for (Side& side : sides) {
    CarList list(side.bundle, side.docpath, "jpg", detectFaceLandmarks);
    list.load();
    const std::int32_t builtIn = list.ar1count;
    ASSERT_GT(builtIn, 0) << side.bundle;

    // Picked as a photo: upright, at most 2048 pixels, its landmarks from the bridge.
    const std::string file = resources + "/" + side.bundle + "/" + side.portrait + ".jpg";
    const UIImagePtr photo =
        limitSize(fixOrientation(UIImage::imageWithContentsOfFile(file)), 2048);
    ASSERT_NE(photo, nullptr) << file;
    const auto points = detectFaceLandmarks(photo);
    ASSERT_TRUE(points.has_value()) << side.portrait;
    ASSERT_EQ(points->np, 68);
    const auto checked = readPointFile(resources + "/" + side.bundle + "/" + side.portrait + ".pt");
    ASSERT_TRUE(checked.has_value());
    EXPECT_LT(NormalisedError(*points, *checked), 0.1) << side.portrait;

    CarObj car;
    car.setImage(photo);
    car.setPos(*points);
    ASSERT_TRUE(list.addObj(car));

    // A fresh catalogue finds the new face after the built-in ones, with the same points.
    CarList reloaded(side.bundle, side.docpath, "jpg", detectFaceLandmarks);
    reloaded.load();
    ASSERT_EQ(reloaded.ar1count, builtIn);
    ASSERT_EQ(reloaded.ar.size(), static_cast<std::size_t>(builtIn) + 1);
    EXPECT_EQ(reloaded.ar.back(), car.name());
    side.stored = reloaded.loadObj(builtIn);
    ASSERT_NE(side.stored, nullptr);
    ASSERT_NE(side.stored->image(), nullptr);
    EXPECT_EQ(side.stored->image()->size().width, photo->size().width);
    const mm storedPoints = side.stored->pos();
    EXPECT_EQ(std::memcmp(&storedPoints, &*points, sizeof(mm)), 0);
  }

  // As the start screen's Next does: both stored faces into the swap context.
  Swapvex swap(detectFaceLandmarks);
  swap.addCar1(sides[0].stored);
  swap.addCar2(sides[1].stored);
  const CarObjPtr back1 = swap.getcarobj1();
  ASSERT_NE(back1, nullptr);
  const mm pos1 = back1->pos(), stored1 = sides[0].stored->pos();
  EXPECT_EQ(std::memcmp(&pos1, &stored1, sizeof(mm)), 0);
  struct Direction {
    const char* name;
    UIImagePtr result;
    UIImagePtr base;
  };
  const Direction directions[] = {
      {"face 2 onto photo 1", swap.doTrans1(false, false), swap.faceimg1()},
      {"face 1 onto photo 2", swap.doTrans2(false, false), swap.faceimg2()}};
  for (const Direction& d : directions) {
    ASSERT_NE(d.result, nullptr) << d.name;
    EXPECT_EQ(d.result->size().width, d.base->size().width) << d.name;
    EXPECT_EQ(d.result->size().height, d.base->size().height) << d.name;
    const std::vector<std::uint8_t> jpeg = UIImageJPEGRepresentation(d.result, 0.8);
    ASSERT_FALSE(jpeg.empty()) << d.name;
    const fs::path out = home / (std::string(d.name) + ".jpg");
    ASSERT_TRUE(writeFileAtomically(out.string(), jpeg));
    const UIImagePtr back = UIImage::imageWithContentsOfFile(out.string());
    ASSERT_NE(back, nullptr) << d.name;
    EXPECT_EQ(back->size().width, d.base->size().width) << d.name;
    // The swap changed the face, not the whole photo: the two differ, but not everywhere.
    const cv::Mat before = rgbaMatFromUIImage(d.base);
    const cv::Mat after = rgbaMatFromUIImage(d.result);
    cv::Mat diff;
    cv::absdiff(before, after, diff);
    cv::Mat changed;
    cv::cvtColor(diff, changed, cv::COLOR_RGBA2GRAY);
    const double share = cv::countNonZero(changed > 12) / static_cast<double>(changed.total());
    EXPECT_GT(share, 0.01) << d.name;
    EXPECT_LT(share, 0.6) << d.name;
  }
  fs::remove_all(home);
}

}  // namespace
