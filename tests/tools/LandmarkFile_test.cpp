/*
 * Tests the two landmark parsers, parsePointRecord for the raw bytes of an mm and parsePtsText for
 * text, and one read of a path that does not exist. Good input is built by small helpers and must
 * come back as 68 points. Bad input runs through tables of named cases, each of which must give no
 * points and a non-empty error.
 */
#include "tools/LandmarkFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string recordBytes(const mm& points) {
  std::string bytes(sizeof(mm), '\0');
  std::memcpy(bytes.data(), &points, sizeof(mm));  // the build machine is little-endian
  return bytes;
}

// The x values run from 10.5 up to 77.5 and the y values from 200.25 down to 133.25, so mixed-up
// coordinates would show. m{} zeroes the entries past np.
mm sampleFace() {
  mm m{};
  for (int i = 0; i < 68; ++i) {
    m.x[i] = 10.5f + i;
    m.y[i] = 200.25f - i;
  }
  m.np = 68;
  return m;
}

// The header count and the number of point lines are separate so that a case can make them
// disagree. Line i holds i + 1 and 2i + 1.5: the first is "1 1.5", the 68th "68 135.5".
std::string ptsText(int declared, int lines, const char* closing = "}") {
  std::string text = "version: 1\nn_points:  " + std::to_string(declared) + "\n{\n";
  for (int i = 0; i < lines; ++i)
    text += std::to_string(i + 1) + " " + std::to_string(2 * i + 1) + ".5\n";
  return text + closing + "\n";
}

TEST(LandmarkFile, PointRecordRoundTrip) {
  mm face = sampleFace();
  face.x[100] = 1234;  // stale entries past np are not carried
  const LandmarkFileResult r = parsePointRecord(recordBytes(face));
  ASSERT_TRUE(r.points) << r.error;
  EXPECT_EQ(r.points->np, 68);
  EXPECT_EQ(r.points->x[67], face.x[67]);
  EXPECT_EQ(r.points->y[0], face.y[0]);
  EXPECT_EQ(r.points->x[100], 0);
}

TEST(LandmarkFile, BadPointRecordsAreRefusedWithAReason) {
  mm outline = sampleFace();
  outline.np = 27;
  mm nan = sampleFace();
  // Index 5 is below np, so the bad value is in a point that counts.
  nan.y[5] = std::numeric_limits<float>::quiet_NaN();
  mm negative = sampleFace();
  negative.np = -4;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"truncated", recordBytes(sampleFace()).substr(0, 2051)},
      {"too long", recordBytes(sampleFace()) + "x"},
      {"an outline, not a face", recordBytes(outline)},
      {"non-finite point", recordBytes(nan)},
      {"negative count", recordBytes(negative)},
  };
  for (const auto& c : cases) {
    const LandmarkFileResult r = parsePointRecord(c.bytes);
    EXPECT_FALSE(r.points) << c.name;
    EXPECT_FALSE(r.error.empty()) << c.name;
  }
}

TEST(LandmarkFile, PtsTextIsOneBased) {
  const LandmarkFileResult r = parsePtsText(ptsText(68, 68));
  ASSERT_TRUE(r.points) << r.error;
  EXPECT_EQ(r.points->np, 68);
  // Both coordinates lose one on reading: "1 1.5" becomes (0, 0.5) and "68 135.5" becomes (67,
  // 134.5).
  EXPECT_EQ(r.points->x[0], 0.0f);
  EXPECT_EQ(r.points->y[0], 0.5f);
  EXPECT_EQ(r.points->x[67], 67.0f);
  EXPECT_EQ(r.points->y[67], 134.5f);
  // Windows line ends read the same.
  std::string crlf;
  for (char ch : ptsText(68, 68)) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  EXPECT_TRUE(parsePtsText(crlf).points);

  // The same points as a bare list of lines, without header and braces.
  const std::string full = ptsText(68, 68);
  const LandmarkFileResult bare =
      parsePtsText(full.substr(full.find("{\n") + 2, full.rfind('}') - full.find("{\n") - 2));
  ASSERT_TRUE(bare.points) << bare.error;
  // Comparing whole structs also covers np and the entries past it.
  EXPECT_EQ(std::memcmp(&*bare.points, &*r.points, sizeof(mm)), 0);
}

TEST(LandmarkFile, BadPtsTextIsRefusedWithAReason) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"too few points", ptsText(68, 67)},
      {"too many points", ptsText(68, 69)},
      {"other markup", ptsText(49, 49)},
      {"not closed", ptsText(68, 68, "")},
      {"garbage point", "version: 1\nn_points: 68\n{\n1 x\n}\n"},
      {"non-finite point", "version: 1\nn_points: 68\n{\nnan 1\n}\n"},
      {"not a pts file", "\x89PNG\r\n"},
      {"bare list too short", "1 2\n3 4\n"},
      {"bare list with an odd count", "1 2\n3\n"},
  };
  for (const auto& c : cases) {
    const LandmarkFileResult r = parsePtsText(c.text);
    EXPECT_FALSE(r.points) << c.name;
    EXPECT_FALSE(r.error.empty()) << c.name;
  }
  EXPECT_FALSE(readLandmarkFile("/nonexistent/face.pts").points);
}

}  // namespace
