// Damaged and hostile input through the tools' own entry points, as a user or an attacker
// would give it: every case ends with a clear message and the documented exit status, never a
// hang, an abort or a result that passes for a swap.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "faceswap/PointFile.h"
#include "faceswap/RGBABuffer.h"
#include "platform/foundation/FileSystem.h"
#include "platform/graphics/UIImage.h"
#include "tests/faceswap/SyntheticFace.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int status = -1;
  std::string out;  // standard output and standard error together
};

// A flat picture with a soft ramp, so that it compresses to almost nothing at any size.
UIImagePtr FlatPicture(int width, int height, std::uint8_t red) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = red;
      p[1] = static_cast<std::uint8_t>(60 + (y * 100) / height);
      p[2] = 90;
      p[3] = 255;
    }
  return UIImage::imageWithRGBA(rgba.data(), width, height);
}

std::string PtsText(const mm& points) {
  std::ostringstream text;
  text.precision(10);
  text << "version: 1\nn_points: " << points.np << "\n{\n";
  for (int i = 0; i < points.np; ++i) text << points.x[i] + 1 << ' ' << points.y[i] + 1 << '\n';
  text << "}\n";
  return text.str();
}

mm Scaled(mm points, float factor) {
  for (int i = 0; i < points.np; ++i) {
    points.x[i] *= factor;
    points.y[i] *= factor;
  }
  return points;
}

mm Shifted(mm points, float dx) {
  for (int i = 0; i < points.np; ++i) points.x[i] += dx;
  return points;
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("FACESWAP_BUILD_DIR");
    tools_ = fs::path(build ? build : ".") / "tools";
    std::string pattern = (fs::temp_directory_path() / "hostile-input-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    // A face photo and a base photo with their points, both small.
    WritePng("face.png", FlatPicture(400, 440, 200));
    WritePts("face.pts", syntheticFace(200, 230, 120, 140));
    WritePng("base.png", FlatPicture(500, 400, 120));
    WritePts("base.pts", syntheticFace(250, 210, 130, 150));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void WriteBytes(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(writeFileAtomically(Path(name), bytes.data(), bytes.size()));
  }
  void WritePng(const std::string& name, const UIImagePtr& image) {
    ASSERT_TRUE(writeFileAtomically(Path(name), UIImagePNGRepresentation(image)));
  }
  void WritePts(const std::string& name, const mm& points) { WriteBytes(name, PtsText(points)); }

  // The tool under `timeout`, so that a hang fails the case instead of stalling the suite.
  ToolRun Run(const std::string& tool, const std::string& arguments, bool withErrors = true) const {
    const std::string command = "cd '" + dir_.string() + "' && timeout -s KILL 120 '" +
                                (tools_ / tool).string() + "' " + arguments +
                                (withErrors ? " 2>&1" : " 2>/dev/null");
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
  }

  ToolRun Faces(const std::string& arguments) const {
    return Run("faces", "--catalogue 1 --data-home '" + dir_.string() + "' " + arguments);
  }

  fs::path tools_, dir_;
};

TEST_F(HostileInput, SwapRefusesEachDamagedInputWithAReason) {
  const mm base = syntheticFace(250, 210, 130, 150);
  WritePts("jaw1e8.pts", [&] {
    mm p = base;
    p.x[16] = 1e8f;
    return p;
  }());
  WritePts("jaw1e12.pts", [&] {
    mm p = base;
    p.x[16] = 1e12f;
    return p;
  }());
  WritePts("scaled1e27.pts", Scaled(base, 1e27f));
  WritePts("offimage.pts", Shifted(base, 5000));
  WritePts("tiny.pts", Scaled(base, 0.001f));
  WritePng("onepixel.png", FlatPicture(1, 1, 50));
  fs::create_directory(dir_ / "folder.pts");
  fs::create_symlink("/dev/zero", dir_ / "zero.pts");
  fs::create_symlink("/dev/zero", dir_ / "zero.png");
  // A file larger than any photo: sparse, so it costs no disk and must not be read.
  {
    std::FILE* f = std::fopen(Path("huge.png").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fclose(f);
  }
  fs::resize_file(dir_ / "huge.png", std::uintmax_t{300} << 20);
  // A JPEG cut off after half of its data.
  const std::vector<std::uint8_t> jpeg = UIImageJPEGRepresentation(FlatPicture(600, 400, 80), 0.9);
  WriteBytes("cut.jpg", std::string(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));

  const struct {
    const char* what;
    std::string arguments;
    const char* says;
  } cases[] = {
      {"a jaw end at x = 1e8", "base.png jaw1e8.pts face.png face.pts", "far outside any image"},
      {"a jaw end at x = 1e12", "base.png jaw1e12.pts face.png face.pts", "far outside any image"},
      {"points scaled by 1e27", "base.png face.pts face.png scaled1e27.pts",
       "far outside any image"},
      {"points off the photo", "base.png offimage.pts face.png face.pts",
       "lie far outside the photo"},
      {"a 1x1 base", "onepixel.png base.pts face.png face.pts", "lie far outside the photo"},
      {"points at 1/1000 scale", "base.png tiny.pts face.png face.pts", "no face was swapped"},
      {"/dev/zero as the image", "zero.png base.pts face.png face.pts", "not a regular file"},
      {"/dev/zero as the points", "base.png zero.pts face.png face.pts", "not a regular file"},
      {"a folder named .pts", "base.png folder.pts face.png face.pts", "not a regular file"},
      {"an image file of 300 MB", "huge.png base.pts face.png face.pts", "larger than"},
      {"a truncated JPEG", "cut.jpg base.pts face.png face.pts", "truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = Run("swap", c.arguments + " -o out.jpg");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(dir_ / "out.jpg")) << "nothing may pass for a swap";
  }
}

TEST_F(HostileInput, SwapLimitsLargePhotosAndScalesTheirPoints) {
  // 3000 x 2400 becomes 2048 x 1636 (1638 rounded down to a multiple of 4), as the
  // application limits a picked photo; the points follow, or the face would land elsewhere.
  WritePng("large.png", FlatPicture(3000, 2400, 120));
  const mm points = syntheticFace(1500, 1300, 500, 600);
  WritePts("large.pts", points);
  const ToolRun run = Run("swap", "large.png large.pts face.png face.pts -o out.png");
  ASSERT_EQ(run.status, 0) << run.out;
  const UIImagePtr result = UIImage::imageWithContentsOfFile(Path("out.png"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size().width, 2048);
  EXPECT_EQ(result->size().height, 1636);
  // Written by the platform's writer: an ordinary file, not a private temporary one.
  struct stat status {};
  ASSERT_EQ(stat(Path("out.png").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  // Only the finished file: no temporary left beside it.
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().rfind("out.png.", 0), std::string::npos);
}

TEST_F(HostileInput, FacesAddStoresPointsScaledWithItsPhoto) {
  WritePng("big.png", FlatPicture(4000, 3000, 150));
  const mm points = syntheticFace(1300, 1660, 600, 700);
  WritePts("big.pts", points);
  const ToolRun added = Faces("add big.png big.pts");
  ASSERT_EQ(added.status, 0) << added.out;
  const ToolRun list = Faces("list");
  const std::size_t items = std::count(list.out.begin(), list.out.end(), '\n');
  ASSERT_GE(items, 1u);
  const ToolRun loaded = Faces("load " + std::to_string(items - 1));
  ASSERT_EQ(loaded.status, 0) << loaded.out;
  std::istringstream lines(loaded.out);
  std::string header;
  std::getline(lines, header);
  EXPECT_NE(header.find(" 2048x1536 68 points"), std::string::npos) << header;
  for (int i = 0; i < 68; ++i) {
    double x = 0, y = 0;
    ASSERT_TRUE(lines >> x >> y) << i;
    EXPECT_NEAR(x, points.x[i] * 0.512, 0.01) << i;
    EXPECT_NEAR(y, points.y[i] * 0.512, 0.01) << i;
  }
}

TEST_F(HostileInput, FacesRefusesDamagedInputAndStoresNothing) {
  const mm face = syntheticFace(200, 230, 120, 140);
  WritePts("scaled1e27.pts", Scaled(face, 1e27f));
  WritePts("jaw1e8.pts", [&] {
    mm p = face;
    p.x[16] = 1e8f;
    return p;
  }());
  WritePts("offimage.pts", Shifted(face, 5000));
  WritePng("onepixel.png", FlatPicture(1, 1, 50));
  fs::create_directory(dir_ / "folder.pts");
  fs::create_symlink("/dev/zero", dir_ / "zero.pts");
  fs::create_symlink("/dev/zero", dir_ / "zero.png");
  const std::string name = [&] {
    const ToolRun added = Faces("add face.png face.pts");
    return added.out.substr(0, added.out.find('\n'));
  }();
  ASSERT_EQ(name.rfind("F", 0), 0u) << name;

  const struct {
    const char* what;
    std::string arguments;
    int status;
    const char* says;
  } cases[] = {
      {"a folder named .pts to add", "add face.png folder.pts", 1, "not a regular file"},
      {"a folder named .pts to update", "update " + name + " folder.pts", 1, "not a regular file"},
      {"/dev/zero as the points", "add face.png zero.pts", 1, "not a regular file"},
      {"/dev/zero as the photo", "add zero.png face.pts", 1, "not a regular file"},
      {"points scaled by 1e27", "add face.png scaled1e27.pts", 1, "far outside any image"},
      {"a jaw end at 1e8 to update", "update " + name + " jaw1e8.pts", 1, "far outside any image"},
      {"a 1x1 photo", "add onepixel.png face.pts", 1, "lie far outside the photo"},
      {"points off the stored photo", "update " + name + " offimage.pts", 1,
       "lie far outside the stored photo"},
      {"an index that wraps round to 0", "load 4294967296", 1, "no item"},
      {"an index that wraps round to 6", "load 4294967302", 1, "no item"},
      {"an empty index", "load ''", 1, "no item"},
      {"a signed index", "load +1", 1, "no item"},
      {"a negative index", "load -1", 1, "no item"},
      {"an index with blanks", "load ' 1'", 1, "no item"},
      {"an index with a tail", "load 1x", 1, "no item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = Faces(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
  }
  // The one good face is all the user folder holds, its points as first stored.
  std::vector<std::string> stored;
  for (const auto& entry : fs::directory_iterator(dir_ / "faceswap" / "face1"))
    stored.push_back(entry.path().filename().string());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{name + ".jpg", name + ".pt"}));
  const auto points = readPointFile(dir_ / "faceswap" / "face1" / (name + ".pt"));
  ASSERT_TRUE(points);
  EXPECT_NEAR(points->x[16], face.x[16], 0.01);
  EXPECT_EQ(Faces("load 0").status, 0);
}

// The landmarks tool sees a photo stored sideways with an orientation flag as it is shown:
// upright, with the points in the upright photo's pixels.
TEST_F(HostileInput, LandmarksSeesPhotosWithAnOrientationFlagUpright) {
  const char* data = std::getenv("FACESWAP_DATA_DIR");
  const fs::path portrait = fs::path(data ? data : ".") / "portraits" / "001.jpg";
  if (!fs::exists(portrait)) GTEST_SKIP() << "no portrait at " << portrait;
  RGBABuffer buffer;
  const UIImagePtr upright = UIImage::imageWithContentsOfFile(portrait.string());
  ASSERT_TRUE(upright);
  ASSERT_EQ(imageToRGBA(upright, &buffer, 0), 0);
  const cv::Mat pixels(buffer.height, buffer.width, CV_8UC4, buffer.pixels);
  // Flag 6 asks the viewer to turn the stored grid a quarter clockwise, 8 anticlockwise.
  const struct {
    int flag;
    int storedTurn;
  } cases[] = {{6, cv::ROTATE_90_COUNTERCLOCKWISE}, {8, cv::ROTATE_90_CLOCKWISE}};
  for (const auto& c : cases) {
    cv::Mat stored;
    cv::rotate(pixels, stored, c.storedTurn);
    const std::vector<std::uint8_t> jpeg = UIImageJPEGRepresentation(
        UIImage::imageWithRGBA(stored.data, stored.cols, stored.rows), 0.95);
    ASSERT_GT(jpeg.size(), 2u);
    // An APP1 segment holding one little-endian EXIF directory with the orientation entry.
    const std::uint8_t flag = static_cast<std::uint8_t>(c.flag);
    const std::vector<std::uint8_t> exif = {
        0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I',  'I', 0x2A, 0, 8, 0, 0, 0,
        1,    0,    0x12, 0x01, 3,   0,   1,   0,   0, 0, flag, 0,   0,    0, 0, 0, 0, 0};
    std::string file(jpeg.begin(), jpeg.begin() + 2);
    file.append(exif.begin(), exif.end());
    file.append(jpeg.begin() + 2, jpeg.end());
    WriteBytes("turned" + std::to_string(c.flag) + ".jpg", file);
  }
  freeRGBAData(nullptr, buffer.pixels);

  const ToolRun run =
      Run("landmarks", "'" + portrait.string() + "' turned6.jpg turned8.jpg", false);
  ASSERT_EQ(run.status, 0) << run.out;
  std::istringstream lines(run.out);
  std::vector<std::vector<double>> faces(3);
  for (auto& face : faces) {
    for (int i = 0; i < 2 * 68; ++i) {
      double v = 0;
      ASSERT_TRUE(lines >> v) << "no face in photo " << (&face - faces.data()) << ":\n" << run.out;
      face.push_back(v);
    }
  }
  for (int k = 1; k < 3; ++k) {
    double error = 0;
    for (int i = 0; i < 2 * 68; ++i) error += std::fabs(faces[k][i] - faces[0][i]);
    EXPECT_LT(error / (2 * 68), 4.0) << "photo " << k << " was fitted where it is shown";
  }
}

// The evaluation reads labels with or without the markup's header; with no readable label at
// all it has measured nothing, and says so with a failing exit instead of a row of zeros.
TEST_F(HostileInput, LandmarksEvalNeedsAtLeastOneReadableLabel) {
  std::string bare;
  const mm face = syntheticFace(200, 230, 120, 140);
  for (int i = 0; i < face.np; ++i)
    bare += std::to_string(face.x[i] + 1) + " " + std::to_string(face.y[i] + 1) + "\n";
  WriteBytes("face.pts", bare);
  const ToolRun labelled = Run("landmarks", "--eval .");
  EXPECT_EQ(labelled.status, 0) << labelled.out;
  EXPECT_NE(labelled.out.find("faces=2 "), std::string::npos) << labelled.out;
  EXPECT_NE(labelled.out.find("nme_region jaw="), std::string::npos) << labelled.out;

  WriteBytes("face.pts", "garbage\n");
  WriteBytes("base.pts", bare.substr(0, bare.size() / 2));  // cut off half way
  const ToolRun unreadable = Run("landmarks", "--eval .");
  EXPECT_EQ(unreadable.status, 1) << unreadable.out;
  EXPECT_NE(unreadable.out.find("faces=0 "), std::string::npos) << unreadable.out;
  EXPECT_NE(unreadable.out.find("no face was evaluated"), std::string::npos) << unreadable.out;
}

}  // namespace
