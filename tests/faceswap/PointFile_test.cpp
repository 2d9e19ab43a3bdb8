/*
 * Tests storing face points in two formats: a fixed binary record of 2052 bytes that is written
 * and read, and a text list that is only read here. The binary record is the mm struct itself, 256
 * x values, 256 y values and a count. Both readers return no value for damaged or implausible
 * input, and a write of unsound points fails and leaves the target as it was. The last test covers
 * fitting a shape drawn in a 1024-unit square into an image.
 */
#include "faceswap/PointFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fresh folder for one test, deleted with its contents when the object goes out of scope.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pointfile-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and on success returns
    // that same buffer.
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// n must not exceed 256, the room in each array. The steps of 1 and 0.5 are exact in a float, and
// the braces zero the unused entries, so whole records can be compared byte by byte.
mm FacePoints(int n) {
  mm points{};
  for (int i = 0; i < n; ++i) {
    points.x[i] = 10.5f + static_cast<float>(i);
    points.y[i] = 200.25f - static_cast<float>(i) * 0.5f;
  }
  points.np = n;
  return points;
}

// The stream closes on return, so the bytes are handed to the file before a reader opens it.
void WriteAll(const fs::path& file, const void* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

TEST(PointFile, ByteLayoutIsXBlockYBlockThenCount) {
  const mm points = FacePoints(68);
  const auto bytes = pointFileBytes(points);
  float x5, y7;
  std::int32_t np;
  // Four bytes a value put x[5] at 20, y[7] at 1024 + 28 = 1052 and the count right behind the two
  // blocks at 2048.
  std::memcpy(&x5, bytes.data() + 4 * 5, 4);
  std::memcpy(&y7, bytes.data() + 1024 + 4 * 7, 4);
  std::memcpy(&np, bytes.data() + 2048, 4);
  EXPECT_EQ(x5, points.x[5]);
  EXPECT_EQ(y7, points.y[7]);
  EXPECT_EQ(np, 68);
  // The record is stored as it stands, byte for byte.
  EXPECT_EQ(std::memcmp(bytes.data(), &points, sizeof(mm)), 0);
}

TEST(PointFile, WrittenFileReadsBackIdentical) {
  TempDir dir;
  const fs::path file = dir.path / "a.pt";
  const mm points = FacePoints(68);
  ASSERT_TRUE(writePointFile(file, points));
  EXPECT_EQ(fs::file_size(file), kPointFileSize);
  const auto back = readPointFile(file);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::memcmp(&*back, &points, sizeof(mm)), 0);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(PointFile, DamagedFilesAreRefused) {
  const mm good = FacePoints(68);
  const auto goodBytes = pointFileBytes(good);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool sound;
  };
  auto withCount = [&](std::int32_t np) {
    std::vector<std::uint8_t> b(goodBytes.begin(), goodBytes.end());
    std::memcpy(b.data() + 2048, &np, 4);
    return b;
  };
  auto withX = [&](int i, float value) {
    std::vector<std::uint8_t> b(goodBytes.begin(), goodBytes.end());
    std::memcpy(b.data() + 4 * i, &value, 4);
    return b;
  };
  auto withY = [&](int i, float value) {
    std::vector<std::uint8_t> b(goodBytes.begin(), goodBytes.end());
    std::memcpy(b.data() + 1024 + 4 * i, &value, 4);
    return b;
  };
  std::vector<std::uint8_t> shortFile(goodBytes.begin(), goodBytes.end() - 1);
  std::vector<std::uint8_t> longFile(goodBytes.begin(), goodBytes.end());
  longFile.push_back(0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The good record uses points 0 to 67. Values are checked only up to the count, so a NaN at 100
  // passes; a coordinate of 65536 is still accepted while 1e8 is not, though both are finite.
  const Case cases[] = {
      {"good", {goodBytes.begin(), goodBytes.end()}, true},
      {"2051 bytes", shortFile, false},
      {"2053 bytes", longFile, false},
      {"empty", {}, false},
      {"count -1", withCount(-1), false},
      {"count 257", withCount(257), false},
      {"count 0", withCount(0), true},
      {"count 256: the whole capacity", withCount(256), true},
      {"NaN x in use", withX(3, nan), false},
      {"infinite y in use", withY(67, -inf), false},
      {"NaN past the count", withX(100, nan), true},
      {"x at the edge of the range", withX(16, 65536.0f), true},
      {"huge but finite jaw end", withX(16, 1e8f), false},
      {"y far above", withY(3, -1.66e12f), false},
      {"points scaled by 1e27", withX(0, 3e27f), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pointSetFromFileBytes(c.bytes).has_value(), c.sound) << c.what;
  }
}

TEST(PointFile, MissingFileAndUnsoundWritesFail) {
  TempDir dir;
  EXPECT_FALSE(readPointFile(dir.path / "none.pt").has_value());
  mm bad = FacePoints(68);
  bad.np = 300;
  EXPECT_FALSE(writePointFile(dir.path / "bad.pt", bad));
  EXPECT_FALSE(fs::exists(dir.path / "bad.pt"));
  // A write into a folder that does not exist fails and leaves nothing behind.
  EXPECT_FALSE(writePointFile(dir.path / "no" / "such.pt", FacePoints(68)));
}

TEST(PointFile, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const fs::path file = dir.path / "keep.pt";
  ASSERT_TRUE(writePointFile(file, FacePoints(68)));
  mm bad = FacePoints(68);
  bad.x[0] = std::numeric_limits<float>::quiet_NaN();
  // The refusal must leave the old file in place: the 10.5 expected below is the first x of the
  // earlier write.
  EXPECT_FALSE(writePointFile(file, bad));
  const auto back = readPointFile(file);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->x[0], 10.5f);
}

TEST(PointFile, PtsFilesAreReadOneBasedToZeroBased) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string text;
    int np;  // -1: refused
  };
  // Coordinates in the text count from 1 and are lowered by 1, so 101.5 51 becomes (100.5, 50).
  std::string three = "version: 1\nn_points:  3\n{\n1 1\n101.5 51\n11 21\n}\n";
  std::string crlf = three;
  // Searching from at + 2 steps over the inserted pair; from at + 1 it would find the same line
  // feed again and never end.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
    crlf.replace(at, 1, "\r\n");
  const Case cases[] = {
      {"plain", three, 3},
      {"CR LF line ends", crlf, 3},
      {"too few points", "version: 1\nn_points: 3\n{\n1 1\n2 2\n}\n", -1},
      {"no closing brace", "version: 1\nn_points: 1\n{\n1 1\n", -1},
      {"not a number", "version: 1\nn_points: 1\n{\n1 x\n}\n", -1},
      {"beyond single precision", "version: 1\nn_points: 1\n{\n1 1e39\n}\n", -1},
      {"NaN", "version: 1\nn_points: 1\n{\nnan 1\n}\n", -1},
      {"too many points", "version: 1\nn_points: 300\n{\n}\n", -1},
      {"huge but finite point", "version: 1\nn_points: 1\n{\n1e8 1\n}\n", -1},
      {"point at 1e27", "version: 1\nn_points: 1\n{\n1 -1e27\n}\n", -1},
      {"unknown header", "colour: red\n{\n}\n", -1},
  };
  for (const Case& c : cases) {
    const fs::path file = dir.path / "p.pts";
    WriteAll(file, c.text.data(), c.text.size());
    const auto points = readPtsFile(file);
    if (c.np < 0) {
      EXPECT_FALSE(points.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(points.has_value()) << c.what;
    EXPECT_EQ(points->np, c.np) << c.what;
    EXPECT_EQ(points->x[0], 0.0f) << c.what;
    EXPECT_EQ(points->y[0], 0.0f) << c.what;
    EXPECT_EQ(points->x[1], 100.5f) << c.what;
    EXPECT_EQ(points->y[1], 50.0f) << c.what;
    // Index 3 is past the three points read, so it must still be zero.
    EXPECT_EQ(points->x[3], 0.0f) << c.what;
  }
}

// A folder, a device or a pipe where a point file should be: refused at once with a reason,
// never an exception, an endless read or a hang.
TEST(PointFile, OnlyRegularFilesOfSensibleSizeAreRead) {
  TempDir dir;
  const fs::path folder = dir.path / "folder.pts";
  fs::create_directories(folder);
  const fs::path fifo = dir.path / "pipe.pts";
  // Opening a pipe for reading normally blocks until a writer appears, and there is none here, so
  // the file type has to be checked without such an open.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = dir.path / "big.pts";
  {
    // A sound header and points, padded past the cap with blanks.
    std::string text = "version: 1\nn_points: 1\n{\n1 1\n}\n";
    // The text alone would parse, so only the size can be the reason for refusal: the file exceeds
    // the cap by the length of the text.
    text.append(kMaxPtsFileBytes, ' ');
    WriteAll(big, text.data(), text.size());
  }
  const struct {
    fs::path path;
    const char* says;
  } cases[] = {
      {folder, "not a regular file"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {big, "larger than"},
      {dir.path / "missing.pts", "cannot open"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(readPtsFile(c.path, &why).has_value()) << c.path;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.path << ": " << why;
    EXPECT_FALSE(readPointFile(c.path).has_value()) << c.path;
  }
}

TEST(PointFile, DefaultShapeFitsTheSquareIntoTheImage) {
  struct Case {
    int width, height;
    float x, y;          // a point of the 1024-unit square...
    float wantX, wantY;  // ...and where it lands
  };
  // The scale is the shorter side over 1024, and half the difference of the sides is added along
  // the longer one. For 600 x 800, (512, 512) becomes 300 and 300 + 100 = 400. For 601 x 900 the
  // offset 149.5 keeps its half: 601 / 1024 + 149.5 = 150.0869140625.
  const Case cases[] = {
      {600, 800, 512, 512, 300, 400},  // portrait: scaled to the width, centred vertically
      {800, 600, 512, 512, 400, 300},  // landscape: scaled to the height, centred horizontally
      {1024, 1024, 100, 900, 100, 900},
      {600, 800, 0, 0, 0, 100},
      {800, 600, 1024, 1024, 700, 600},
      {1000, 1000, 512, 512, 500, 500},
      {601, 900, 1, 1, 0.5869140625f, 150.0869140625f},
  };
  for (const Case& c : cases) {
    mm shape{};
    shape.x[0] = c.x;
    shape.y[0] = c.y;
    shape.x[1] = 7;  // past the count: left alone
    shape.np = 1;
    const mm fitted = fitDefaultShape(shape, c.width, c.height);
    EXPECT_FLOAT_EQ(fitted.x[0], c.wantX) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(fitted.y[0], c.wantY) << c.width << "x" << c.height;
    EXPECT_EQ(fitted.x[1], 7.0f);
    EXPECT_EQ(fitted.np, 1);
  }
}

}  // namespace
