#include "overlay/engine/RVLCropObj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "overlay/engine/CropItem.h"
#include "platform/gl/GLTextures.h"
#include "tests/platform/gl/GLTestSupport.h"
#include "tests/platform/media/FakeMediaAsset.h"

namespace {

// Four quadrants of a natural frame: red top-left, green top-right, blue bottom-left, white
// bottom-right, so every turn and mirror lands them somewhere else.
const Rgba kQuadrant[4] = {
    {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};

std::vector<std::uint8_t> quadrantFrame(int width, int height) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgba& c = kQuadrant[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
      for (int i = 0; i < 4; ++i) {
        rgba[(static_cast<std::size_t>(y) * width + x) * 4 + i] = static_cast<std::uint8_t>(c[i]);
      }
    }
  }
  return rgba;
}

// A crop effect over the whole upright picture of a natural frame under `preferred`.
RVLCropObjPtr wholePictureEffect(CGSize natural, CGAffineTransform preferred) {
  media_fakes::FakeAsset asset;
  asset.addVideo(1, natural, 30, preferred);
  auto effect = RVLExtObj::make<RVLCropObj>();
  orientationTransformForAsset(asset, &effect->trans);
  const CGSize upright = [&] {
    const CGAffineTransform p = preferred;
    return CGSizeMake(std::fabs(natural.width * p.a + natural.height * p.c),
                      std::fabs(natural.width * p.b + natural.height * p.d));
  }();
  effect->isc = upright;
  effect->car = {CropItem{0, CGRectMake(0, 0, upright.width, upright.height)}};
  return effect;
}

// The fixture holds the GL lock, so effects released inside a test hand their frees to the next
// lock holder: the engine's own lock, taken once after the test, runs them.
class RVLCropObjGLTest : public GLTest {
 protected:
  void TearDown() override {
    GLTest::TearDown();
    RVLGLLock flush;
  }
};

}  // namespace

// Each of the eight turns and mirrors, and a transform that is none of them, drawn by the
// transform program: every quadrant's centre must land where the pixel transform puts it.
TEST_F(RVLCropObjGLTest, OrientationTableTurnsTheFrameUpright) {
  const CGSize natural = CGSizeMake(16, 8);
  const CGAffineTransform rows[] = {
      {0, 1, -1, 0, 0, 0}, {0, -1, 1, 0, 0, 0},  {1, 0, 0, 1, 0, 0},  {-1, 0, 0, -1, 0, 0},
      {0, 1, 1, 0, 0, 0},  {0, -1, -1, 0, 0, 0}, {1, 0, 0, -1, 0, 0}, {-1, 0, 0, 1, 0, 0},
      {2, 0, 0, 1, 0, 0},  // "any other": the identity, the picture in the left half
  };
  const std::vector<std::uint8_t> frame = quadrantFrame(16, 8);
  const std::uint32_t texture = createTexture();
  uploadTexture(texture, 16, 8, frame.data());
  for (const CGAffineTransform& preferred : rows) {
    SCOPED_TRACE(testing::Message() << "[" << preferred.a << " " << preferred.b << " "
                                    << preferred.c << " " << preferred.d << "]");
    RVLCropObjPtr effect = wholePictureEffect(natural, preferred);
    const int w = static_cast<int>(effect->isc.width), h = static_cast<int>(effect->isc.height);
    effect->start(w, h);
    ASSERT_NE(effect->render(&texture, 1, 0), 0u);
    const UIImagePtr out = imageFromFrameBuffer(effect->getframe(), 0);
    ASSERT_TRUE(out);
    const CGAffineTransform p = orientationPixelTransform(preferred, effect->isc);
    for (int q = 0; q < 4; ++q) {
      const CGPoint centre = CGPointMake(q % 2 == 0 ? 4 : 12, q < 2 ? 2 : 6);
      const CGPoint there = CGPointApplyAffineTransform(centre, p);
      const int x = static_cast<int>(std::floor(there.x)),
                y = static_cast<int>(std::floor(there.y));
      ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < h) << x << "," << y;
      EXPECT_TRUE(near(pixelAt(out, x, y), kQuadrant[q], 3)) << "quadrant " << q;
    }
    effect->end();
  }
  deleteTexture(texture);
}

// A crop that reaches outside the upright picture repeats its edge pixels; the crop is
// stretched over the whole output.
TEST_F(RVLCropObjGLTest, CropStretchesTheRectangleAndClampsAtTheEdges) {
  const std::vector<std::uint8_t> frame = quadrantFrame(16, 8);
  const std::uint32_t texture = createTexture();
  uploadTexture(texture, 16, 8, frame.data());
  RVLCropObjPtr effect = wholePictureEffect(CGSizeMake(16, 8), CGAffineTransformIdentity);
  // The right half, and as much again beyond the right edge.
  effect->car = {CropItem{0, CGRectMake(8, 0, 16, 8)}};
  effect->start(16, 8);
  ASSERT_NE(effect->render(&texture, 1, 0), 0u);
  const UIImagePtr out = imageFromFrameBuffer(effect->getframe(), 0);
  ASSERT_TRUE(out);
  EXPECT_TRUE(near(pixelAt(out, 2, 1), kQuadrant[1], 3));
  EXPECT_TRUE(near(pixelAt(out, 13, 1), kQuadrant[1], 3));  // clamped green
  EXPECT_TRUE(near(pixelAt(out, 2, 6), kQuadrant[3], 3));
  EXPECT_TRUE(near(pixelAt(out, 13, 6), kQuadrant[3], 3));  // clamped white
  // A second start, at another size, is ignored: the output keeps its first size.
  effect->start(4, 4);
  EXPECT_EQ(effect->getframe()->width, 16u);
  effect->end();
  EXPECT_EQ(effect->getframe(), nullptr);
  EXPECT_FALSE(effect->started());
  deleteTexture(texture);
}

// Nothing is bound or drawn without a frame buffer or a source.
TEST_F(RVLCropObjGLTest, NoOutputBeforeStartOrWithoutASource) {
  RVLCropObjPtr effect = wholePictureEffect(CGSizeMake(16, 8), CGAffineTransformIdentity);
  const std::uint32_t none = 0;
  EXPECT_EQ(effect->render(&none, 1, 0), 0u);  // not started
  effect->start(16, 8);
  EXPECT_EQ(effect->render(&none, 1, 0), 0u);  // missing source
  EXPECT_EQ(effect->render(nullptr, 0, 0), 0u);
  effect->end();
}

TEST(RVLCropObj, KeyLookupFollowsTheKeyList) {
  auto effect = RVLExtObj::make<RVLCropObj>();
  effect->isc = CGSizeMake(1920, 1080);
  // No keys: the whole picture.
  CGRect rc = effect->croprc(3);
  EXPECT_EQ(rc.size.width, 1920);
  EXPECT_EQ(rc.size.height, 1080);
  effect->car = {CropItem{0, CGRectMake(100, 50, 300, 200)},
                 CropItem{2, CGRectMake(200, 150, 500, 400)}};
  rc = effect->croprc(0.5f);
  EXPECT_EQ(rc.origin.x, 125);
  EXPECT_EQ(rc.origin.y, 75);
  EXPECT_EQ(rc.size.width, 300);  // the first key's size between keys
  rc = effect->croprc(1.995f);    // within 0.01 s of the second key: that key itself
  EXPECT_EQ(rc.size.width, 500);
  rc = effect->croprc(9);
  EXPECT_EQ(rc.origin.x, 200);
  EXPECT_EQ(rc.size.height, 400);
}

TEST(RVLCropObj, OrientationOfAQuarterTurnedPhoneClip) {
  media_fakes::FakeAsset asset;
  asset.addVideo(1, CGSizeMake(1920, 1080), 30, CGAffineTransformMake(0, 1, -1, 0, 1080, 0));
  CGAffineTransform t;
  EXPECT_TRUE(orientationTransformForAsset(asset, &t));
  // Clip corner (-1, -1) of the stored frame (its top-left) goes to the upright top-right.
  const CGPoint corner = CGPointApplyAffineTransform(CGPointMake(-1, -1), t);
  EXPECT_NEAR(corner.x, 1, 1e-9);
  EXPECT_NEAR(corner.y, -1, 1e-9);
  media_fakes::FakeAsset plain;
  plain.addVideo(1, CGSizeMake(640, 360), 30);
  EXPECT_FALSE(orientationTransformForAsset(plain, &t));
  EXPECT_TRUE(CGAffineTransformIsIdentity(t));
  media_fakes::FakeAsset sound;
  sound.addAudio(1);
  EXPECT_FALSE(orientationTransformForAsset(sound, &t));
}
