#include "platform/gl/PlaneTextures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/gl/GLPrograms.h"
#include "tests/platform/gl/GLTestSupport.h"

namespace {

class PlaneTexturesTest : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    if (IsSkipped()) return;
    if (!planeTexturesAvailable()) GTEST_SKIP() << "no one- and two-channel textures here";
  }
};

// The largest difference between two planes of the same packed size.
int largestDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

}  // namespace

// A plane goes up with padded rows, is copied into a target of its kind and read back byte
// for byte, first row first.
TEST_F(PlaneTexturesTest, PlanesTravelUpAndBackUnchangedWhateverTheirStride) {
  CopyProgram* copy = createCopyProgram();
  for (int channels : {kLumaPlaneChannels, kChromaPlaneChannels}) {
    const int width = 7, height = 5;
    for (std::size_t stride : {std::size_t(width * channels), std::size_t(32), std::size_t(33)}) {
      std::vector<std::uint8_t> padded(stride * height, 0xEE);
      std::vector<std::uint8_t> expected;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * channels; ++x) {
          const std::uint8_t v = static_cast<std::uint8_t>(16 + 9 * x + 37 * y);
          padded[stride * y + x] = v;
          expected.push_back(v);
        }
      }
      const std::uint32_t texture = createTexture();
      ASSERT_TRUE(uploadPlaneTexture(texture, width, height, channels, padded.data(), stride));
      PlaneTarget* target = createPlaneTarget(width, height, channels);
      ASSERT_NE(target, nullptr);
      bindPlaneTarget(target);
      drawCopyProgram(copy, wholeTexture(texture));
      std::vector<std::uint8_t> back(expected.size());
      ASSERT_TRUE(readPlaneTarget(target, back.data(), width * channels));
      EXPECT_EQ(back, expected) << channels << " channels, stride " << stride;
      freePlaneTarget(target);
      deleteTexture(texture);
    }
  }
  freeCopyProgram(copy);
}

// NV12 to RGB with the YUV converter and back to planes with the luma and chroma programs:
// what the compositor does to every frame, within the rounding of two conversions. One colour
// a frame, so no chroma is interpolated between neighbours on the way.
TEST_F(PlaneTexturesTest, NV12ThroughRGBAndBackStaysWithinRounding) {
  const int width = 16, height = 8;
  // Limited-range colours at three quarters of full strength (inside the RGB cube, so nothing
  // clips): white, yellow, cyan, green, magenta, red, blue, black.
  const std::uint8_t colours[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44},
                                      {112, 72, 58},   {84, 184, 198}, {65, 100, 212},
                                      {35, 212, 114},  {16, 128, 128}};
  YuvConverter* converter = createYuvConverter();
  LumaProgram* lumaProgram = createLumaProgram();
  ChromaProgram* chromaProgram = createChromaProgram();
  PlaneTarget* lumaTarget = createPlaneTarget(width, height, 1);
  PlaneTarget* chromaTarget = createPlaneTarget(width / 2, height / 2, 2);
  ASSERT_NE(lumaTarget, nullptr);
  ASSERT_NE(chromaTarget, nullptr);
  const std::uint32_t lumaTexture = createTexture(), chromaTexture = createTexture();
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (const auto& colour : colours) {
    std::vector<std::uint8_t> luma(width * height, colour[0]);
    std::vector<std::uint8_t> chroma;
    for (int i = 0; i < width * height / 4; ++i) {
      chroma.push_back(colour[1]);
      chroma.push_back(colour[2]);
    }
    ASSERT_TRUE(uploadPlaneTexture(lumaTexture, width, height, 1, luma.data(), width));
    ASSERT_TRUE(uploadPlaneTexture(chromaTexture, width / 2, height / 2, 2, chroma.data(), width));
    const std::uint32_t rgb =
        yuvConverterDraw(converter, lumaTexture, chromaTexture, width, height, identity);
    ASSERT_NE(rgb, 0u);
    bindPlaneTarget(lumaTarget);
    drawLumaProgram(lumaProgram, wholeTexture(rgb), 1);
    bindPlaneTarget(chromaTarget);
    drawChromaProgram(chromaProgram, wholeTexture(rgb), 1);
    std::vector<std::uint8_t> lumaBack(luma.size()), chromaBack(chroma.size());
    ASSERT_TRUE(readPlaneTarget(lumaTarget, lumaBack.data(), width));
    ASSERT_TRUE(readPlaneTarget(chromaTarget, chromaBack.data(), width));
    EXPECT_LE(largestDifference(lumaBack, luma), 3) << int(colour[0]);
    EXPECT_LE(largestDifference(chromaBack, chroma), 3) << int(colour[1]) << "," << int(colour[2]);
  }
  freePlaneTarget(lumaTarget);
  freePlaneTarget(chromaTarget);
  freeLumaProgram(lumaProgram);
  freeChromaProgram(chromaProgram);
  freeYuvConverter(converter);
  deleteTexture(lumaTexture);
  deleteTexture(chromaTexture);
}

TEST_F(PlaneTexturesTest, ImpossiblePlanesAreRefused) {
  const std::uint8_t bytes[64] = {};
  const std::uint32_t texture = createTexture();
  EXPECT_FALSE(uploadPlaneTexture(texture, 0, 4, 1, bytes, 4));
  EXPECT_FALSE(uploadPlaneTexture(texture, 4, 4, 3, bytes, 12));  // no three-byte plane
  EXPECT_FALSE(uploadPlaneTexture(texture, 8, 4, 2, bytes, 15));  // stride below a row
  EXPECT_FALSE(uploadPlaneTexture(texture, 4, 4, 1, nullptr, 4));
  EXPECT_FALSE(uploadPlaneTexture(texture, 40000, 1, 1, bytes, 40000));
  EXPECT_EQ(createPlaneTarget(0, 4, 1), nullptr);
  EXPECT_EQ(createPlaneTarget(4, 4, 4), nullptr);
  PlaneTarget* target = createPlaneTarget(4, 4, 2);
  ASSERT_NE(target, nullptr);
  std::uint8_t out[64];
  EXPECT_FALSE(readPlaneTarget(target, out, 7));
  EXPECT_FALSE(readPlaneTarget(nullptr, out, 8));
  freePlaneTarget(target);
  freePlaneTarget(nullptr);
  deleteTexture(texture);
}
