/*
 * Checks the face resources on disk: portraits in two bundles, each paired with a point file, and
 * the default face shape. The folder comes from an environment variable, and the point files are
 * read with readPointFile, the program's own reader.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "faceswap/PointFile.h"

namespace fs = std::filesystem;

namespace {

// Without the variable the path is empty, so the bundle names are then looked up relative to the
// working directory.
fs::path Resources() {
  const char* dir = std::getenv("FACESWAP_RESOURCES");
  return dir ? fs::path(dir) : fs::path();
}

// Collects file names without their extension, so that sets for different extensions can be
// compared directly. The extension includes its dot.
std::set<std::string> Stems(const fs::path& folder, const std::string& ext) {
  std::set<std::string> stems;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ext) stems.insert(entry.path().stem().string());
  return stems;
}

TEST(FaceBundles, HoldEveryPortraitWithSoundPointsAndCredits) {
  const char* data = std::getenv("FACESWAP_DATA_DIR");
  if (!data || !fs::exists(fs::path(data) / "portraits")) GTEST_SKIP() << "no portraits";
  const std::set<std::string> face1 = {"001", "006", "028", "035", "036", "037"};
  std::size_t total = 0;
  for (const char* bundle : {"face1.bundle", "face2.bundle"}) {
    const fs::path folder = Resources() / bundle;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(fs::exists(folder / "CREDITS.md")) << bundle;
    const auto jpegs = Stems(folder, ".jpg");
    // Equal sets mean that no picture lacks its points and no point file lacks its picture.
    EXPECT_EQ(Stems(folder, ".pt"), jpegs) << bundle;
    for (const std::string& stem : jpegs) {
      // Works both ways: a listed portrait must be in the first bundle, and an unlisted one must
      // not be.
      EXPECT_EQ(face1.count(stem) == 1, std::string(bundle) == "face1.bundle") << stem;
      const auto points = readPointFile(folder / (stem + ".pt"));
      // Asserted, because the lines below dereference the result.
      ASSERT_TRUE(points.has_value()) << stem;
      EXPECT_EQ(points->np, 68) << stem;
      for (int i = 0; i < points->np; ++i) {
        EXPECT_GE(points->x[i], 0) << stem;
        EXPECT_LT(points->x[i], 1000) << stem;
        EXPECT_GE(points->y[i], 0) << stem;
        EXPECT_LT(points->y[i], 1000) << stem;
      }
    }
    total += jpegs.size();
  }
  EXPECT_EQ(total, 23u);
}

TEST(FaceBundles, DefaultFaceShapeLiesInTheSquareEyesLevelBrowsAboveJaw) {
  const auto shape = readPointFile(Resources() / "pvo.bundle" / "fdef.pt");
  ASSERT_TRUE(shape.has_value());
  ASSERT_EQ(shape->np, 68);
  for (int i = 0; i < 68; ++i) {
    EXPECT_GT(shape->x[i], 0);
    EXPECT_LT(shape->x[i], 1024);
    EXPECT_GT(shape->y[i], 0);
    EXPECT_LT(shape->y[i], 1024);
  }
  // The y axis points down, so a smaller y is higher up.
  EXPECT_NEAR(shape->y[36], shape->y[45], 1.0);  // outer eye corners level
  EXPECT_LT(shape->x[36], shape->x[45]);
  EXPECT_LT(shape->y[19], shape->y[8]);  // brow above chin
  EXPECT_NEAR(shape->x[8], 512, 20);     // chin in the middle
}

}  // namespace
