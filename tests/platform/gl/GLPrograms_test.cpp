/*
 * Draws small known textures through the copy, mask, luma, chroma, YUV, transform and fade
 * programs and checks the pixels that come out. The first four kinds draw into whatever frame
 * buffer is bound, here a Target; the other three render into a frame buffer of their own and
 * return its texture, which texturePixel reads back. The fixture holds the GL lock for the whole
 * test, so objects must be made, read and freed before its TearDown ends. Results that involve
 * arithmetic are compared through near, which allows for rounding.
 */
#include "platform/gl/GLPrograms.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/gl/GLTestSupport.h"

namespace {

// A texture of w x h RGBA pixels given first row (t = 0) first.
std::uint32_t makeTexture(int w, int h, const std::vector<std::uint8_t>& rgba) {
  const std::uint32_t texture = createTexture();
  uploadTexture(texture, w, h, rgba.data());
  return texture;
}

// One texel looks the same wherever it is sampled, so neither filtering nor coordinates can affect
// the expected colour. Channels must lie within 0-255, since the casts would wrap other values.
std::uint32_t solidTexture(const Rgba& c) {
  return makeTexture(1, 1,
                     {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                      static_cast<std::uint8_t>(c[2]), static_cast<std::uint8_t>(c[3])});
}

// The whole texture over the whole viewport, both measured in 0-1 units.
// A frame buffer kept bound for the draw, holding `fill` everywhere.
class Target {
 public:
  Target(std::uint32_t w, std::uint32_t h, const Rgba& fill = {0, 0, 0, 0})
      : frameBuffer_(createFrameBuffer(w, h)) {
    // glClear acts on whichever frame buffer is bound, so this comes first; the binding then stays
    // in force for the next draw.
    bindFrameBuffer(frameBuffer_);
    glClearColor(fill[0] / 255.0f, fill[1] / 255.0f, fill[2] / 255.0f, fill[3] / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Runs when the scope ends, before the fixture's TearDown gives up the context the deletion
  // needs.
  ~Target() { freeFrameBuffer(frameBuffer_); }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // The draws unbind it afterwards; reading binds it again.
  Rgba at(int x, int y) {
    bindFrameBuffer(frameBuffer_);
    return readPixel(x, y);
  }
  FrameBufferObject* frameBuffer() { return frameBuffer_; }

 private:
  FrameBufferObject* frameBuffer_;
};

// Reads pixel (x, y) of a texture by attaching it to a scratch frame buffer.
Rgba texturePixel(std::uint32_t texture, int x, int y) {
  // Serves the programs that return a texture. The binding ends at 0, not at the earlier frame
  // buffer, so a Target in use would have to be bound again.
  GLuint name = 0;
  glGenFramebuffers(1, &name);
  glBindFramebuffer(GL_FRAMEBUFFER, name);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const Rgba pixel = readPixel(x, y);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &name);
  return pixel;
}

class GLProgramsTest : public GLTest {
 protected:
  // Deletes before calling the base class, which checks for GL errors and then releases the
  // context. After a skipped set-up the list is empty, so nothing is deleted.
  void TearDown() override {
    for (std::uint32_t texture : textures_) deleteTexture(texture);
    GLTest::TearDown();
  }
  std::uint32_t keep(std::uint32_t texture) {
    textures_.push_back(texture);
    return texture;
  }

 private:
  std::vector<std::uint32_t> textures_;
};

// Any two of these differ by a full channel, so a swapped or mirrored texel cannot pass for
// another.
const Rgba kA = {255, 0, 0, 255}, kB = {0, 255, 0, 255}, kC = {0, 0, 255, 255},
           kD = {255, 255, 255, 255};
// 2 x 2: A B on the first row (t = 0), C D on the second.
std::vector<std::uint8_t> quadrants() {
  std::vector<std::uint8_t> rgba;
  for (const Rgba& c : {kA, kB, kC, kD})
    for (int v : c) rgba.push_back(static_cast<std::uint8_t>(v));
  return rgba;
}

TEST_F(GLProgramsTest, CopyOfUnitRectanglesDrawsTheWholeTextureOverTheViewport) {
  CopyProgram* copy = createCopyProgram();
  ASSERT_NE(copy->program, 0u);
  const std::uint32_t texture = keep(makeTexture(2, 2, quadrants()));
  Target target(2, 2);
  // With two texels over two pixels, pixel centres sample at 0.25 and 0.75, which are texel
  // centres. Linear filtering then blends nothing and the bytes must match exactly.
  drawCopyProgram(copy, wholeTexture(texture));
  EXPECT_EQ(target.at(0, 0), kA);
  EXPECT_EQ(target.at(1, 0), kB);
  EXPECT_EQ(target.at(0, 1), kC);
  EXPECT_EQ(target.at(1, 1), kD);
  freeCopyProgram(copy);
  freeCopyProgram(nullptr);
}

// The source covers the left half of a target already holding `fill`; the right half shows
// whether the mode cleared first.
TEST_F(GLProgramsTest, CopyBlendModes) {
  CopyProgram* copy = createCopyProgram();
  const Rgba fill = {100, 150, 50, 200};
  struct Case {
    std::int32_t mode;
    Rgba source, drawn, untouched;
  };
  // Each row gives the mode, the source, then the expected left and right pixels. In the
  // half-transparent row the factor is 127/255, about 0.498: blue is 128 + 50 * 0.498 = 153 and
  // alpha 128 + 200 * 0.498 = 228.
  const Case cases[] = {
      {0, {10, 20, 30, 40}, {10, 20, 30, 40}, {0, 0, 0, 0}},  // clear, then copy
      {4, {10, 20, 30, 40}, {10, 20, 30, 40}, fill},          // copy over, no blend
      {3, {0, 0, 0, 0}, fill, fill},                          // transparent over: no change
      {3, {255, 0, 0, 255}, {255, 0, 0, 255}, fill},          // opaque over replaces
      {3, {0, 0, 128, 128}, {50, 75, 153, 228}, fill},        // s + d (1 - 128/255)
      {1, {200, 10, 60, 100}, {200, 150, 60, 200}, fill},     // maximum
      {2, {200, 10, 60, 100}, {100, 10, 50, 100}, fill},      // minimum
  };
  // One program serves all rows in turn, so blend state left over from one mode would show in the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    const std::uint32_t texture = keep(solidTexture(c.source));
    Target target(2, 1, fill);
    TextureDrawInfo info = wholeTexture(texture, c.mode);
    // Half of a viewport of width 1: the draw covers pixel 0 and leaves pixel 1 to show the fill
    // or the clear.
    info.dstW = 0.5f;
    drawCopyProgram(copy, info);
    EXPECT_TRUE(near(target.at(0, 0), c.drawn));
    EXPECT_TRUE(near(target.at(1, 0), c.untouched));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
  }
  freeCopyProgram(copy);
}

TEST_F(GLProgramsTest, CopyModeTenTurnsTheSourceAQuarterTurn) {
  CopyProgram* copy = createCopyProgram();
  const std::uint32_t texture = keep(makeTexture(2, 2, quadrants()));
  Target target(2, 2, {9, 9, 9, 9});
  drawCopyProgram(copy, wholeTexture(texture, 10));
  // The source's bottom row (A B) runs up the left edge, its left column (A C) along the top.
  EXPECT_EQ(target.at(0, 1), kA);
  // Source (x, y) lands at (y, 1 - x), a clockwise turn with y up, so B from (1, 0) comes out at
  // (0, 0).
  EXPECT_EQ(target.at(0, 0), kB);
  EXPECT_EQ(target.at(1, 1), kC);
  EXPECT_EQ(target.at(1, 0), kD);
  freeCopyProgram(copy);
}

TEST_F(GLProgramsTest, CopyMapsPixelRectangles) {
  CopyProgram* copy = createCopyProgram();
  // 4 x 4: D in the 2 x 2 block at (2, 2), A elsewhere.
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (int v : (x >= 2 && y >= 2 ? kD : kA)) rgba.push_back(static_cast<std::uint8_t>(v));
  const std::uint32_t texture = keep(makeTexture(4, 4, rgba));
  Target target(4, 4);
  TextureDrawInfo info;
  info.texture = texture;
  info.texWidth = info.texHeight = 4;
  info.viewWidth = info.viewHeight = 4;
  // Rectangles are in pixels because the texture and viewport sizes are 4. Target pixel (2, 0),
  // centre (2.5, 0.5), samples the source at (2.5, 2.5), the centre of a D texel, so no A bleeds
  // in.
  info.srcX = 2, info.srcY = 2, info.srcW = 2, info.srcH = 2;  // the D block
  info.dstX = 2, info.dstY = 0, info.dstW = 2, info.dstH = 2;  // bottom-right quarter
  drawCopyProgram(copy, info);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(target.at(x, y), (x >= 2 && y < 2 ? kD : Rgba{0, 0, 0, 0})) << x << ", " << y;
  freeCopyProgram(copy);
}

TEST_F(GLProgramsTest, MaskCutsBelowOneHalfAndScalesAbove) {
  MaskProgram* mask = createMaskProgram();
  ASSERT_NE(mask->program, 0u);
  const std::uint32_t white = keep(solidTexture({255, 255, 255, 255}));
  struct Case {
    int maskAlpha;
    Rgba expected;
  };
  // 125/255 = 0.49; 128/255 is the first byte at or above one half.
  for (const Case& c : {Case{125, {0, 0, 0, 0}}, Case{128, {128, 128, 128, 128}},
                        Case{255, {255, 255, 255, 255}}}) {
    SCOPED_TRACE(c.maskAlpha);
    const std::uint32_t maskTexture = keep(solidTexture({0, 0, 0, c.maskAlpha}));
    // A cut pixel is expected to be transparent, so a 7 left behind would fall outside the
    // tolerance. A kept one is white scaled by the mask: 255 * 128/255 = 128.
    Target target(2, 2, {7, 7, 7, 7});
    TextureDrawInfo info = wholeTexture(white, 0);
    info.maskTexture = maskTexture;
    info.maskW = info.maskH = 1;
    drawMaskProgram(mask, info);
    EXPECT_TRUE(near(target.at(1, 1), c.expected));
  }
  freeMaskProgram(mask);
}

// The mask rectangle places the mask texture in destination units: a mask whose left texel
// keeps and right texel cuts, laid over the right half of the destination, keeps only the
// third quarter.
TEST_F(GLProgramsTest, MaskRectanglePlacesTheMask) {
  MaskProgram* mask = createMaskProgram();
  const std::uint32_t white = keep(solidTexture({255, 255, 255, 255}));
  const std::uint32_t maskTexture = keep(makeTexture(2, 1, {0, 0, 0, 255, 0, 0, 0, 0}));
  Target target(4, 1);
  TextureDrawInfo info = wholeTexture(white, 0);
  info.texWidth = info.texHeight = 1;
  info.viewWidth = 4, info.viewHeight = 1;
  info.dstW = 4, info.dstH = 1;
  info.maskTexture = maskTexture;
  info.maskX = 2, info.maskY = 0, info.maskW = 2, info.maskH = 1;
  // The mask coordinate at a pixel centre is (x - 2) / 2: pixel 2 gives 0.25, the keeping texel,
  // and pixel 3 gives 0.75, the cutting one. Pixel 0 gives -0.75.
  drawMaskProgram(mask, info);
  // Outside the mask rectangle clamp-to-edge repeats the mask's edge texels.
  const Rgba kept = {255, 255, 255, 255}, cut = {0, 0, 0, 0};
  EXPECT_EQ(target.at(0, 0), kept);
  EXPECT_EQ(target.at(2, 0), kept);
  EXPECT_EQ(target.at(3, 0), cut);
  freeMaskProgram(mask);
}

TEST_F(GLProgramsTest, LumaAndChroma) {
  LumaProgram* luma = createLumaProgram();
  ChromaProgram* chroma = createChromaProgram();
  ASSERT_NE(luma->program, 0u);
  ASSERT_NE(chroma->program, 0u);
  const std::uint32_t white = keep(solidTexture({255, 255, 255, 255}));
  const std::uint32_t grey = keep(solidTexture({128, 128, 128, 255}));
  const std::uint32_t red = keep(solidTexture({255, 0, 0, 255}));
  struct Case {
    const char* what;
    bool isLuma;
    std::uint32_t texture;
    float alpha;
    Rgba expected;
  };
  // Luma fills all three colour channels; chroma puts U in red and V in green. White gives (0.859
  // + 0.0627) * 255 = 235, and alpha 0.5 halves every channel, 235 to 118 and 255 to 128.
  const Case cases[] = {
      {"luma of white", true, white, 1, {235, 235, 235, 255}},  // 0.859 + 0.0627
      {"luma of white at half", true, white, 0.5f, {118, 118, 118, 128}},
      {"chroma of grey", false, grey, 1, {128, 128, 0, 255}},
      {"chroma of red", false, red, 1, {90, 240, 0, 255}},  // U 0.352, V 0.939
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Target target(2, 2, {9, 9, 9, 9});
    if (c.isLuma)
      drawLumaProgram(luma, wholeTexture(c.texture), c.alpha);
    else
      drawChromaProgram(chroma, wholeTexture(c.texture), c.alpha);
    // Unlike the copy draw, these must leave the target bound, which is why readPixel is called
    // below without binding again.
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<std::uint32_t>(bound), target.frameBuffer()->framebuffer);
    EXPECT_TRUE(near(readPixel(0, 1), c.expected));
  }
  freeLumaProgram(luma);
  freeChromaProgram(chroma);
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST_F(GLProgramsTest, YuvBlackAndWhite) {
  YuvProgram* yuv = createYuvProgram(3, 2);
  ASSERT_NE(yuv, nullptr);
  ASSERT_NE(yuv->program, 0u);
  const std::uint32_t neutral = keep(solidTexture({128, 128, 0, 255}));
  struct Case {
    int y;
    Rgba expected;
  };
  // Luma is limited range: (16 - 16) / 219 gives 0 and (235 - 16) / 219 gives 1, while chroma at
  // 128 adds no colour.
  for (const Case& c : {Case{16, {0, 0, 0, 255}}, Case{235, {255, 255, 255, 255}}}) {
    SCOPED_TRACE(c.y);
    const std::uint32_t luma = keep(solidTexture({c.y, 0, 0, 255}));
    const std::uint32_t result = drawYuvProgram(yuv, luma, neutral, kIdentity);
    EXPECT_EQ(result, yuv->frameBuffer->texture);
    EXPECT_TRUE(near(texturePixel(result, 2, 1), c.expected));
  }
  freeYuvProgram(yuv);
}

TEST_F(GLProgramsTest, TransformIdentityAndTranslation) {
  TransformProgram* transform = createTransformProgram(4, 1);
  ASSERT_NE(transform, nullptr);
  ASSERT_NE(transform->program, 0u);
  const Rgba kE = {10, 20, 30, 255};
  std::vector<std::uint8_t> rgba;
  for (const Rgba& c : {kA, kB, kC, kE})
    for (int v : c) rgba.push_back(static_cast<std::uint8_t>(v));
  const std::uint32_t texture = keep(makeTexture(4, 1, rgba));

  const CGAffineTransform identity;
  std::uint32_t result = drawTransformProgram(transform, texture, &identity);
  EXPECT_EQ(result, transform->frameBuffer->texture);
  EXPECT_EQ(texturePixel(result, 0, 0), kA);
  EXPECT_EQ(texturePixel(result, 3, 0), kE);

  CGAffineTransform right;
  right.tx = 1;  // half the frame, in normalised device units
  // Device units run from -1 to 1, so the four-pixel frame is two units wide and the picture moves
  // two pixels. A and B land in columns 2 and 3, C and E fall outside, and the uncovered columns
  // are opaque black rather than transparent.
  result = drawTransformProgram(transform, texture, &right);
  const Rgba black = {0, 0, 0, 255};
  EXPECT_EQ(texturePixel(result, 0, 0), black);
  EXPECT_EQ(texturePixel(result, 1, 0), black);
  EXPECT_EQ(texturePixel(result, 2, 0), kA);
  EXPECT_EQ(texturePixel(result, 3, 0), kB);
  EXPECT_EQ(drawTransformProgram(nullptr, texture, &right), 0u);
  freeTransformProgram(transform);
}

TEST_F(GLProgramsTest, FadeMixesForeAndBack) {
  FadeProgram* fade = createFadeProgram(2, 2);
  ASSERT_NE(fade, nullptr);
  ASSERT_NE(fade->program, 0u);
  const std::uint32_t fore = keep(solidTexture({200, 0, 100, 255}));
  // This alpha differs from the fore's, so the test also shows alpha being mixed like colour: at
  // 0.5, (255 + 51) / 2 = 153.
  const std::uint32_t back = keep(solidTexture({0, 100, 0, 51}));
  struct Case {
    float alpha;
    Rgba expected;
  };
  for (const Case& c :
       {Case{1, {200, 0, 100, 255}}, Case{0, {0, 100, 0, 51}}, Case{0.5f, {100, 50, 50, 153}}}) {
    SCOPED_TRACE(c.alpha);
    const std::uint32_t result = drawFadeProgram(fade, fore, back, c.alpha);
    EXPECT_TRUE(near(texturePixel(result, 1, 1), c.expected));
  }
  // The returned texture outlives the program, as callers that still hold it expect.
  const std::uint32_t result = drawFadeProgram(fade, fore, back, 1);
  freeFadeProgram(fade);
  EXPECT_TRUE(glIsTexture(result));
  EXPECT_TRUE(near(texturePixel(result, 0, 0), {200, 0, 100, 255}));
  deleteTexture(result);
}

TEST_F(GLProgramsTest, YuvConverterRemakesItsProgramOnlyWhenTheSizeChanges) {
  YuvConverter* converter = createYuvConverter();
  EXPECT_EQ(converter->program, nullptr);
  EXPECT_EQ(converter->created, 0);
  const std::uint32_t luma = keep(solidTexture({235, 0, 0, 255}));
  const std::uint32_t chroma = keep(solidTexture({128, 128, 0, 255}));

  std::uint32_t result = yuvConverterDraw(converter, luma, chroma, 1280, 720, kIdentity);
  ASSERT_NE(converter->program, nullptr);
  // The frame buffer's address stands for the program's identity. It is compared only before the
  // size changes, since the remake may free the record.
  const FrameBufferObject* first = converter->program->frameBuffer;
  EXPECT_EQ(first->width, 1280u);
  EXPECT_TRUE(near(texturePixel(result, 1279, 719), {255, 255, 255, 255}));

  yuvConverterDraw(converter, luma, chroma, 1280, 720, kIdentity);
  EXPECT_EQ(converter->program->frameBuffer, first);

  // Swapping width and height keeps the pixel count the same, so the converter has to compare the
  // dimensions themselves.
  result = yuvConverterDraw(converter, luma, chroma, 720, 1280, kIdentity);
  // Still 1 after a second program was made, so this is a flag and not a count.
  EXPECT_EQ(converter->created, 1);
  EXPECT_EQ(converter->width, 720);
  EXPECT_EQ(converter->height, 1280);
  EXPECT_EQ(converter->program->frameBuffer->width, 720u);
  EXPECT_EQ(converter->program->frameBuffer->height, 1280u);
  EXPECT_TRUE(near(texturePixel(result, 719, 1279), {255, 255, 255, 255}));
  freeYuvConverter(converter);
}

// A zero in either dimension makes creation fail. The base TearDown also demands that no GL error
// is pending, so failed attempts must not leave one behind.
TEST_F(GLProgramsTest, ProgramsWithOwnFrameBuffersFailWhenItCannotBeMade) {
  EXPECT_EQ(createFadeProgram(0, 0), nullptr);
  EXPECT_EQ(createYuvProgram(0, 4), nullptr);
  EXPECT_EQ(createTransformProgram(4, 0), nullptr);
  YuvConverter* converter = createYuvConverter();
  EXPECT_EQ(yuvConverterDraw(converter, 0, 0, 0, 0, kIdentity), 0u);
  EXPECT_EQ(converter->created, 0);
  freeYuvConverter(converter);
}

}  // namespace
