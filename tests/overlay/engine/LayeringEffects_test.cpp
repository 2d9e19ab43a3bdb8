/*
 * Runs the layering effects directly on small textures, without a movie or an export, and compares
 * the composed pixels with known colours or a second way of computing them. A test fills in an
 * effect's sizes, crop keys and placement, calls start with the frame size, then render with the
 * layers' textures and a time, and reads the frame back through outputImage. OpenGL work is done
 * while an RVLGLLock is held. Clone mode and preview blend lie outside the effects and steer each
 * paste, so the fixture resets them before every test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "faceswap/ImageClone.h"
#include "overlay/engine/LayerPaste.h"
#include "overlay/engine/RVLI_VObj.h"
#include "overlay/engine/RVLTransObj.h"
#include "overlay/engine/RVLV_IObj.h"
#include "overlay/engine/RVLV_VObj.h"
#include "platform/gl/GLContext.h"

namespace {

struct Rgb {
  int r, g, b;
};

// An opaque picture of one colour, so that any pixel of a composed frame can be traced to its
// layer by colour alone.
UIImagePtr solid(int w, int h, Rgb c) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = static_cast<std::uint8_t>(c.r);
    rgba[i + 1] = static_cast<std::uint8_t>(c.g);
    rgba[i + 2] = static_cast<std::uint8_t>(c.b);
    rgba[i + 3] = 255;
  }
  return UIImage::imageWithRGBA(rgba.data(), w, h);
}

// A stripy picture, so that a clone has gradients to carry.
UIImagePtr stripes(int w, int h) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      // Stripes are four pixels wide and repeat every eight: columns 0 to 3 are (40, 200, 60),
      // columns 4 to 7 (20, 120, 60).
      p[0] = x % 8 < 4 ? 40 : 20;
      p[1] = x % 8 < 4 ? 200 : 120;
      p[2] = 60;
      p[3] = 255;
    }
  return UIImage::imageWithRGBA(rgba.data(), w, h);
}

// Leaves alpha out, so comparisons built on this see colour only. The caller keeps x and y inside
// the picture.
Rgb at(const UIImagePtr& image, int x, int y) {
  const std::uint8_t* p = image->CGImage()->row(static_cast<std::size_t>(y)) + 4 * x;
  return {p[0], p[1], p[2]};
}

// The tolerance applies to each channel separately and is inclusive; 0 asks for equal colours.
bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

class LayeringEffects : public testing::Test {
 protected:
  void SetUp() override {
    if (!createGLContexts()) GTEST_SKIP() << "no OpenGL ES here: " << glContextError();
    setPreviewBlend(0);
    setCloneMode(kCloneModeMixed);
  }
  void TearDown() override { setCloneMode(kCloneModeMixed); }
  // A texture of the picture, deleted at the end of the test.
  std::uint32_t texture(const UIImagePtr& image) {
    const std::uint32_t name = textureFromImage(image, 0);
    textures_.push_back(name);
    return name;
  }
  // Runs after the test body has returned and its lock is gone, so it takes a lock of its own.
  // With no textures it leaves at once, which keeps a test skipped for lack of OpenGL from making
  // any GL call here.
  ~LayeringEffects() override {
    if (textures_.empty()) return;
    RVLGLLock lock;
    for (std::uint32_t name : textures_) deleteTexture(name);
  }

 private:
  std::vector<std::uint32_t> textures_;
};

// One key at time 0 that covers the full size, so cropping takes nothing away and a pixel's
// position in the source is its position in the frame.
std::vector<CropItem> whole(CGSize size) {
  return {CropItem{0, CGRectMake(0, 0, size.width, size.height)}};
}

// A red 160 x 96 background video with a green 64 x 48 foreground pasted at (40, 24, 64, 48).
std::shared_ptr<RVLV_VObj> videoOverVideo(float forelen) {
  auto effect = RVLExtObj::make<RVLV_VObj>();
  effect->bisc = CGSizeMake(160, 96);
  effect->fisc = CGSizeMake(64, 48);
  effect->bcar = whole(effect->bisc);
  effect->fcar = whole(effect->fisc);
  effect->frendersize = effect->fisc;
  // The placement has the foreground's own size of 64 x 48, so the paste needs no scaling.
  effect->croprc_keys = PlacementKeys::make({CropItem{0, CGRectMake(40, 24, 64, 48)}});
  effect->forelen = forelen;
  return effect;
}

}  // namespace

TEST(LayerPaste, FixSizeFloorsToSixteenAndSmallOutputsAreRefused) {
  // Holds only while no earlier test leaves the flag set, which is why the test that turns it on
  // puts it back to 0.
  EXPECT_EQ(getPreviewBlend(), 0) << "a process that has not opened the editor exports finely";
  const CGSize fixed = fixSize(CGSizeMake(1284, 724));
  // 1284 is 80 times 16 plus 4, and 724 is 45 times 16 plus 4, so both sides lose the 4.
  EXPECT_EQ(fixed.width, 1280);
  EXPECT_EQ(fixed.height, 720);
  // 15.9 holds no whole 16 and becomes 0; the NaN height next to it must not upset the width.
  EXPECT_EQ(fixSize(CGSizeMake(15.9, NAN)).width, 0);
  EXPECT_TRUE(layeredRenderSizeProblem(CGSizeMake(16, 16)).empty());
  // An empty text means no problem. Here the height alone is too small, and on the next line the
  // width alone, so each side has to reach 16 by itself.
  EXPECT_FALSE(layeredRenderSizeProblem(CGSizeMake(640, 12)).empty());
  EXPECT_FALSE(layeredRenderSizeProblem(CGSizeMake(15, 360)).empty());
}

TEST_F(LayeringEffects, VideoOverVideoPastesOnlyWhileTheForegroundLasts) {
  auto effect = videoOverVideo(2.0f);
  setCloneMode(kCloneModePlain);
  RVLGLLock lock;
  const std::uint32_t red = texture(solid(160, 96, {220, 30, 30}));
  const std::uint32_t green = texture(solid(64, 48, {30, 200, 40}));
  effect->start(160, 96);
  ASSERT_TRUE(effect->started());
  // A texture name of 0 in the second place stands for a missing foreground frame; the count
  // passed to render stays 2.
  const std::uint32_t alone[2] = {red, 0}, both[2] = {red, green};
  EXPECT_EQ(effect->render(alone, 2, 0.5f), effect->getframe()->texture)
      << "no foreground frame: the cropped background itself, nothing read back";
  EXPECT_EQ(effect->render(both, 2, 2.01f), effect->getframe()->texture) << "after forelen";
  // Neither call above may have pasted: one had no foreground texture, the other came at 2.01 s,
  // after the 2 s the foreground lasts.
  EXPECT_EQ(effect->pastedFrames(), 0);
  const std::uint32_t composed = effect->render(both, 2, 2.0f);
  EXPECT_NE(composed, effect->getframe()->texture) << "at forelen the foreground still shows";
  EXPECT_EQ(effect->pastedFrames(), 1);
  const UIImagePtr out = effect->outputImage();
  ASSERT_TRUE(out);
  // The placement spans columns 40 to 103 and rows 24 to 71, so (70, 48) is well inside and (10,
  // 10) well outside.
  EXPECT_TRUE(near(at(out, 70, 48), {30, 200, 40}, 6)) << "inside the placement";
  EXPECT_TRUE(near(at(out, 10, 10), {220, 30, 30}, 6)) << "outside it";
  effect->start(320, 192);  // started already: nothing changes
  EXPECT_EQ(effect->getframe()->width, 160u);
}

// The two clones change only the placement rectangle and its 2-pixel margin; the preview flag
// is handed to the paste (its budget shows in the result).
TEST_F(LayeringEffects, ClonesTouchOnlyThePlacementAndItsMargin) {
  RVLGLLock lock;
  const UIImagePtr background = solid(160, 96, {110, 90, 100});
  const std::uint32_t back = texture(background);
  std::map<int, UIImagePtr> outputs;
  for (int mode : {kCloneModePlain, kCloneModeNormal, kCloneModeMixed}) {
    setCloneMode(mode);
    // A new effect for each mode, so no frame or paste is carried over from the mode before.
    auto effect = RVLExtObj::make<RVLI_VObj>();
    effect->bisc = CGSizeMake(160, 96);
    effect->bcar = whole(effect->bisc);
    effect->foreIm = stripes(48, 40);
    effect->croprc_keys = PlacementKeys::make({CropItem{0, CGRectMake(50, 20, 48, 40)}});
    effect->start(160, 96);
    const std::uint32_t textures[1] = {back};
    ASSERT_NE(effect->render(textures, 1, 0), 0u);
    outputs[mode] = effect->outputImage();
    ASSERT_TRUE(outputs[mode]);
  }
  for (int mode : {kCloneModeNormal, kCloneModeMixed}) {
    int changedInside = 0;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 160; ++x) {
        // The placement (50, 20, 48, 40) widened by 2 on each side: columns 48 to 99 and rows 18
        // to 61.
        const bool inMargin = x >= 48 && x < 100 && y >= 18 && y < 62;
        const Rgb value = at(outputs[mode], x, y);
        if (!inMargin) {
          // Outside the margin the frame must still be the flat background, give or take 2 a
          // channel. Inside, only pixels that moved further than that are counted.
          ASSERT_TRUE(near(value, at(background, x, y), 2)) << mode << " at " << x << "," << y;
        } else if (!near(value, at(background, x, y), 2)) {
          ++changedInside;
        }
      }
    // The widened area holds 52 x 44 = 2288 pixels, so 100 merely proves that the clone left a
    // visible mark and says nothing about its exact look.
    EXPECT_GT(changedInside, 100) << mode;
  }
  // The preview flag picks the smaller budget: a large patch is cloned at a reduced size, so
  // the composed frame is not the export's.
  setCloneMode(kCloneModeNormal);
  UIImagePtr byFlag[2];
  for (int flag : {0, 1}) {
    setPreviewBlend(flag);
    auto effect = RVLExtObj::make<RVLI_VObj>();
    effect->bisc = CGSizeMake(320, 240);
    effect->bcar = whole(effect->bisc);
    effect->foreIm = stripes(200, 160);
    effect->croprc_keys = PlacementKeys::make({CropItem{0, CGRectMake(40, 30, 200, 160)}});
    effect->start(320, 240);
    const std::uint32_t big = texture(solid(320, 240, {110, 90, 100}));
    const std::uint32_t textures[1] = {big};
    effect->render(textures, 1, 0);
    byFlag[flag] = effect->outputImage();
  }
  // Back to the fine export setting before the comparison, so the flag does not outlive this test.
  setPreviewBlend(0);
  int differing = 0;
  // Covers exactly the placement, columns 40 to 239 and rows 30 to 189. With a tolerance of 0 a
  // single channel step counts as a difference.
  for (int y = 30; y < 190; ++y)
    for (int x = 40; x < 240; ++x) differing += !near(at(byFlag[0], x, y), at(byFlag[1], x, y), 0);
  EXPECT_GT(differing, 0);
}

TEST_F(LayeringEffects, VideoOverPictureFollowsTheAnimatedBackground) {
  RVLGLLock lock;
  auto effect = RVLExtObj::make<RVLV_IObj>();
  effect->fisc = CGSizeMake(32, 32);
  effect->fcar = whole(effect->fisc);
  effect->frendersize = effect->fisc;
  // Two pictures share 2 s, one second each, so 0.5 s falls on the red one and 1.5 s on the blue.
  effect->backIm = UIImage::animatedImageWithImages(
      {solid(96, 64, {200, 0, 0}), solid(96, 64, {0, 0, 200})}, 2.0);
  effect->croprc_keys = PlacementKeys::make({CropItem{0, CGRectMake(8, 8, 32, 32)}});
  // Far shorter than both render times, so a paste at 0.5 s or 1.5 s shows that this effect does
  // not stop at the foreground's length as the video over video one does.
  effect->forelen = 0.1f;
  setCloneMode(kCloneModePlain);
  effect->start(96, 64);
  const std::uint32_t fore[1] = {texture(solid(32, 32, {0, 220, 0}))};
  effect->render(fore, 1, 0.5f);
  const UIImagePtr early = effect->outputImage();
  effect->render(fore, 1, 1.5f);
  const UIImagePtr late = effect->outputImage();
  EXPECT_TRUE(near(at(early, 80, 50), {200, 0, 0}, 6));
  EXPECT_TRUE(near(at(late, 80, 50), {0, 0, 200}, 6));
  EXPECT_TRUE(near(at(late, 20, 20), {0, 220, 0}, 6)) << "pasted also after forelen";
  // One paste for each of the two renders.
  EXPECT_EQ(effect->pastedFrames(), 2);
}

// alphaAt gives the share of the first texture, falling in a straight line from 1 at the range's
// start to 0 at its end and held at those values outside it.
TEST_F(LayeringEffects, CrossFade) {
  auto fade = RVLExtObj::make<RVLTransObj>();
  fade->timeRange = CMTimeRangeMake(CMTimeMake(1, 1), kCMTimeZero);
  EXPECT_FLOAT_EQ(fade->alphaAt(0.5f), 1) << "before the start: the first only";
  EXPECT_NEAR(fade->alphaAt(1.05f), 0.5f, 1e-5) << "a zero duration lasts 0.1 s";
  EXPECT_FLOAT_EQ(fade->alphaAt(1.1f), 0);
  fade->timeRange = CMTimeRangeMake(kCMTimeZero, CMTimeMake(2, 1));
  EXPECT_FLOAT_EQ(fade->alphaAt(1), 0.5f);
  EXPECT_FLOAT_EQ(fade->alphaAt(3), 0) << "after the end: the second only";
  RVLGLLock lock;
  const std::uint32_t one[1] = {texture(solid(8, 8, {1, 2, 3}))};
  // A lone texture is handed straight back and none at all gives 0; both work before start, as
  // nothing has to be drawn.
  EXPECT_EQ(fade->render(one, 1, 0), one[0]);
  EXPECT_EQ(fade->render(nullptr, 0, 0), 0u);
  fade->start(8, 8);
  // Blending two textures draws into the effect's own frame, so start comes first. The check is
  // only that a texture comes out, not what it shows.
  const std::uint32_t two[2] = {one[0], texture(solid(8, 8, {200, 200, 200}))};
  EXPECT_NE(fade->render(two, 2, 1), 0u);
}

// The effects paste on the CPU only the part of the frame a paste can change and leave the
// rest on the GPU. Whatever the placement (inside, over an edge, larger than the frame, outside
// it, past the clone budget), clone mode and budget, the frame is the whole-frame paste's.
TEST_F(LayeringEffects, WindowedPasteEqualsTheWholeFramePaste) {
  RVLGLLock lock;
  constexpr int W = 320, H = 192;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * W + x) * 4;
      // The formulas stay within a byte: red runs from 60 to 179, green is 90 or 150 in a 5 x 3
      // check, and blue runs from 30 to 126. Neighbouring pixels differ, so a paste shifted by one
      // pixel would show up.
      p[0] = static_cast<std::uint8_t>(60 + (x * 7 + y * 3) % 120);
      p[1] = static_cast<std::uint8_t>(90 + (x / 5 + y / 3) % 2 * 60);
      p[2] = static_cast<std::uint8_t>(30 + y % 97);
      p[3] = 255;
    }
  const std::uint32_t picture = texture(UIImage::imageWithRGBA(rgba.data(), W, H));
  CopyProgram* copy = createCopyProgram();
  FrameBufferObject* background = createFrameBuffer(W, H);
  FrameBufferObject* output = createFrameBuffer(W, H);
  drawCroppedPicture(copy, background, picture, CGRectMake(0, 0, W, H), CGSizeMake(W, H));
  // The reference starts from the pixels read back from the frame buffer, not from the array
  // above, so both ways of pasting work on the same background and drawing it cannot add a
  // difference.
  const UIImagePtr whole = imageFromFrameBuffer(background, 0);
  const UIImagePtr patch = stripes(90, 70);
  // Among them are a fractional origin, corners cut off at the top left and bottom right, a
  // rectangle larger than the 320 x 192 frame, one starting at column 330 and so wholly outside,
  // and slivers of 3 x 2 and half a pixel's width. The patch is 90 x 70, so only the first keeps
  // its size.
  const CGRect placements[] = {
      CGRectMake(30.6, 20.2, 90, 70), CGRectMake(-10, -5, 60, 40), CGRectMake(290, 170, 50, 40),
      CGRectMake(-20, -20, 400, 260), CGRectMake(330, 10, 20, 20), CGRectMake(10, 8, 290, 170),
      CGRectMake(1, 2, 3, 2),         CGRectMake(5, 5, 0.5, 30),
  };
  for (int mode : {kCloneModePlain, kCloneModeNormal, kCloneModeMixed}) {
    setCloneMode(mode);
    for (int fast : {0, 1}) {
      for (const CGRect& d : placements) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << mode << " fast " << fast << " at " << d.origin.x << ","
                     << d.origin.y << " " << d.size.width << "x" << d.size.height);
        const UIImagePtr expected = pasteImagePatch(whole, patch, fast, d.origin.x, d.origin.y,
                                                    d.size.width, d.size.height);
        // The output's texture must come back for every placement, even where the patch misses the
        // frame and only the background is left to show.
        ASSERT_EQ(pasteIntoFrameBuffer(background, patch, fast, d, output), output->texture);
        const UIImagePtr got = imageFromFrameBuffer(output, 0);
        ASSERT_TRUE(expected && got);
        int worst = 0;
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            const Rgb a = at(expected, x, y), b = at(got, x, y);
            worst =
                std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
          }
        // No tolerance: one channel off by 1 in one pixel means the window left out something the
        // paste changes.
        EXPECT_EQ(worst, 0);
      }
    }
  }
  // The fixture deletes only the textures it made, so the frame buffers and the copy program are
  // freed here, while the lock is still held.
  freeFrameBuffer(output);
  freeFrameBuffer(background);
  freeCopyProgram(copy);
}
