// The swap tool on two portraits of the data folder, run as a user would.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "faceswap/RGBABuffer.h"
#include "platform/graphics/UIImage.h"
#include "tools/LandmarkFile.h"

namespace {

namespace fs = std::filesystem;

// An unset variable gives an empty string, because a std::string must not be built from a null
// pointer.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Four bytes per pixel, rows from the top without gaps. A picture that failed to load keeps width
// and height 0 and no pixels.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Copies the decoded pixels into the vector and then releases the buffer, so the returned Picture
// owns its data. A missing image or a non-zero result of imageToRGBA returns the empty Picture.
Picture load(const std::string& path) {
  Picture p;
  const UIImagePtr image = UIImage::imageWithContentsOfFile(path);
  RGBABuffer buffer;
  if (!image || imageToRGBA(image, &buffer, 0) != 0) return p;
  p.width = buffer.width;
  p.height = buffer.height;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.pixels);
  p.rgba.assign(bytes, bytes + static_cast<std::size_t>(p.width) * p.height * 4);
  freeRGBAData(nullptr, buffer.pixels);
  return p;
}

// std::system returns a wait status, not an exit code, so it is unpacked here. A command ended by
// a signal gives -1, which matches none of the codes the tests expect.
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SwapTool, SwapsTheFaceAndLeavesTheRestOfThePortrait) {
  const fs::path tool = fs::path(env("FACESWAP_BUILD_DIR")) / "tools" / "swap";
  const fs::path portraits = fs::path(env("FACESWAP_DATA_DIR")) / "portraits";
  ASSERT_TRUE(fs::exists(tool)) << tool;
  if (!fs::exists(portraits / "001.jpg")) GTEST_SKIP() << "no portraits in " << portraits;

  // The swap against the same run stopped after the warp: the warp reshapes the base around
  // its face (bending nearby hair and background too), and the swap may change only the face.
  const std::string stem =
      (fs::temp_directory_path() / ("swap_tool_test_" + std::to_string(getpid()))).string();
  // JPEG coding is local to 16-pixel blocks, so far from the face equal pixels stay equal.
  const std::string swappedPath = stem + ".jpg", warpedPath = stem + "_warp.jpg";
  const std::string base = (portraits / "001.jpg").string(),
                    basePts = (portraits / "001.pts").string();
  const std::string face = (portraits / "006.jpg").string(),
                    facePts = (portraits / "006.pts").string();
  const std::string command =
      tool.string() + " " + base + " " + basePts + " " + face + " " + facePts;
  ASSERT_EQ(run(command + " -o " + swappedPath + " > /dev/null"), 0);
  ASSERT_EQ(run(command + " --warp-only -o " + warpedPath + " > /dev/null"), 0);
  const Picture original = load(base), swapped = load(swappedPath), warped = load(warpedPath);
  // The pixels are already in memory, so the files go before the assertions, any of which may end
  // the test early.
  fs::remove(swappedPath);
  fs::remove(warpedPath);
  ASSERT_EQ(swapped.width, original.width);
  ASSERT_EQ(swapped.height, original.height);
  ASSERT_EQ(warped.width, original.width);

  const LandmarkFileResult points = readLandmarkFile(basePts);
  ASSERT_TRUE(points.points);
  // The box starts inside out, so the first landmark sets all four sides.
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  for (int i = 0; i < 68; ++i) {
    x0 = std::min(x0, points.points->x[i]);
    x1 = std::max(x1, points.points->x[i]);
    y0 = std::min(y0, points.points->y[i]);
    y1 = std::max(y1, points.points->y[i]);
  }
  // A quarter of the face's width: landmarks spanning 200 pixels leave a band of 50 on every side.
  // Pixels in that band are not judged, since the swap may blend there.
  const float margin = (x1 - x0) / 4;
  double inside = 0;
  long insideCount = 0, outsideCount = 0, outsideChanged = 0;
  for (int y = 0; y < original.height; ++y)
    for (int x = 0; x < original.width; ++x) {
      // Byte offset of the pixel's red value: in a picture 1000 wide, x = 2 and y = 3 give (3000 +
      // 2) * 4 = 12008.
      const std::size_t at = (static_cast<std::size_t>(y) * original.width + x) * 4;
      // Only the lower half of the landmark box counts as inside: with y0 = 100 and y1 = 300, rows
      // 200 to 300. The upper half falls into neither group.
      if (x >= x0 && x <= x1 && y >= (y0 + y1) / 2 && y <= y1) {
        double d = 0;
        // Mean difference over the three colour channels, alpha left out. The bytes are promoted
        // to int before the subtraction, so a darker result does not wrap around.
        for (int c = 0; c < 3; ++c) d += std::abs(original.rgba[at + c] - swapped.rgba[at + c]);
        inside += d / 3;
        ++insideCount;
      } else if (x < x0 - margin || x > x1 + margin || y < y0 - margin || y > y1 + margin) {
        ++outsideCount;
        // The reference is the warped run, not the original, and all four bytes must match
        // exactly.
        if (!std::equal(&swapped.rgba[at], &swapped.rgba[at] + 4, &warped.rgba[at]))
          ++outsideChanged;
      }
    }
  // Keeps the mean below from dividing by zero, and also fails when the pictures are empty.
  ASSERT_GT(insideCount, 0);
  ASSERT_GT(outsideCount, 0);
  EXPECT_GT(inside / insideCount, 10.0) << "the lower face changed";
  EXPECT_EQ(outsideChanged, 0) << "away from the face only the warp acts";
}

// Three file arguments instead of four: the second photo has no points file after it, yet the tool
// must still exit with 0 and write a picture of the base's size.
TEST(SwapTool, DetectsTheLandmarksOfAPhotoGivenWithoutPoints) {
  const fs::path tool = fs::path(env("FACESWAP_BUILD_DIR")) / "tools" / "swap";
  const fs::path portraits = fs::path(env("FACESWAP_DATA_DIR")) / "portraits";
  ASSERT_TRUE(fs::exists(tool)) << tool;
  if (!fs::exists(portraits / "001.jpg")) GTEST_SKIP() << "no portraits in " << portraits;
  const std::string out =
      (fs::temp_directory_path() / ("swap_tool_detect_" + std::to_string(getpid()) + ".jpg"))
          .string();
  // The base keeps its checked points; the face photo's are found by the detector.
  ASSERT_EQ(run(tool.string() + " " + (portraits / "001.jpg").string() + " " +
                (portraits / "001.pts").string() + " " + (portraits / "006.jpg").string() + " -o " +
                out + " > /dev/null"),
            0);
  const Picture swapped = load(out), original = load((portraits / "001.jpg").string());
  fs::remove(out);
  EXPECT_EQ(swapped.width, original.width);
  EXPECT_EQ(swapped.height, original.height);
}

// Two kinds of failure have their own exit codes: 2 when the arguments do not form a valid list, 1
// when the list is well formed but the files cannot be used.
TEST(SwapTool, RefusesBadInputWithAMessage) {
  const fs::path tool = fs::path(env("FACESWAP_BUILD_DIR")) / "tools" / "swap";
  ASSERT_TRUE(fs::exists(tool));
  const fs::path dir = fs::temp_directory_path() / ("swap_tool_bad_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The name ends in .jpg but the content is text, so the arguments look right and the failure has
  // to come from reading the file.
  const std::string notImage = (dir / "not.jpg").string();
  FILE* f = std::fopen(notImage.c_str(), "wb");
  std::fputs("not a picture", f);
  std::fclose(f);
  const std::string out = (dir / "out.jpg").string();
  EXPECT_EQ(run(tool.string() + " 2> /dev/null"), 2);
  // Points come first here, with no photo before them; the next command gives one photo two points
  // files.
  EXPECT_EQ(run(tool.string() + " a.pts b.jpg c.jpg -o " + out + " 2> /dev/null"), 2);
  EXPECT_EQ(run(tool.string() + " a.jpg a.pts a.pts b.jpg -o " + out + " 2> /dev/null"), 2);
  EXPECT_EQ(run(tool.string() + " " + notImage + " a.pt " + notImage + " b.pt -o " + out +
                " > /dev/null 2>&1"),
            1);
  // Checked after all four runs, so none of them may leave an output file behind.
  EXPECT_FALSE(fs::exists(out));
  fs::remove_all(dir);
}

}  // namespace
