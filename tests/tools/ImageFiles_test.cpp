// The labelled photos the fit measurements read: the platform's reader and codecs, the stored
// pixels in grey, and nothing (never a hang) for what is not a photo.

#include "tools/ImageFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/UIImage.h"

namespace fs = std::filesystem;

namespace {

class ImageFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("image_files_test_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// A PNG keeps its pixels exactly: the grey is the detector bridge's conversion of them.
TEST_F(ImageFilesTest, GreyOfAPngIsTheBridgesConversionOfItsPixels) {
  const int w = 7, h = 5;
  cv::Mat rgba(h, w, CV_8UC4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      rgba.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uchar>(30 * x), static_cast<uchar>(50 * y),
                                           static_cast<uchar>(200 - 9 * x - 11 * y), 255);
  const UIImagePtr image = UIImage::imageWithRGBA(rgba.data, w, h);
  ASSERT_TRUE(image);
  ASSERT_TRUE(writeFileAtomically(path("face.png"), UIImagePNGRepresentation(image)));
  const cv::Mat_<uchar> grey = tools::ReadGreyImage(path("face.png"));
  ASSERT_EQ(grey.rows, h);
  ASSERT_EQ(grey.cols, w);
  cv::Mat expected;
  cv::cvtColor(rgba, expected, cv::COLOR_RGBA2GRAY);
  EXPECT_EQ(cv::norm(grey, expected, cv::NORM_INF), 0);
}

// Whatever is not a readable photo gives an empty image: a missing file, a folder, a pipe
// nobody writes to (which must not hang the reader), text and a truncated PNG.
TEST_F(ImageFilesTest, WhatIsNoPhotoReadsAsEmpty) {
  const UIImagePtr image =
      UIImage::imageWithRGBA(std::vector<std::uint8_t>(64 * 4, 200).data(), 8, 8);
  std::vector<std::uint8_t> png = UIImagePNGRepresentation(image);
  png.resize(png.size() / 2);
  ASSERT_TRUE(writeFileAtomically(path("cut.png"), png));
  const std::string text = "not a photo\n";
  ASSERT_TRUE(writeFileAtomically(path("text.jpg"), text.data(), text.size()));
  fs::create_directories(path("folder.jpg"));
  ASSERT_EQ(::mkfifo(path("pipe.jpg").c_str(), 0600), 0);
  for (const char* name : {"missing.jpg", "folder.jpg", "pipe.jpg", "text.jpg", "cut.png"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(tools::ReadGreyImage(path(name)).empty());
  }
}

// Only photos with their points beside them are labelled faces, in name order.
TEST_F(ImageFilesTest, LabelledImagesHaveTheirPointsBeside) {
  for (const char* name : {"b.jpg", "b.pts", "a.png", "a.pts", "c.jpg", "d.pts", "e.gif", "e.pts"})
    ASSERT_TRUE(writeFileAtomically(path(name), "x", 1));
  const std::vector<fs::path> images = tools::LabelledImages(dir_);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].filename(), "a.png");
  EXPECT_EQ(images[1].filename(), "b.jpg");
}

}  // namespace
