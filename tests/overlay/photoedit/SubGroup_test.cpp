/*
 * Draws captions into off-screen bitmaps and judges them by their pixels, since text rasterising
 * is too variable to compare with stored pictures. The usual path is a TextStyle, a SubGroup made
 * from it, drawText inside an image context, then inkOf, which reduces the picture to the bounds
 * and count of the pixels that match a colour test. Placement, typed text and font names are also
 * checked directly through the free functions in the caption namespace. One test instead compares
 * whole frames, drawn by a long-lived group and by a new one, to prove that reusing finished text
 * changes nothing.
 */
#include "overlay/photoedit/SubGroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/graphics/UIGraphics.h"
#include "tests/support/CaptionStyles.h"
#include "tests/support/PictureDifference.h"

namespace {

using testsupport::boxedOutlinedShadowedCaption;
using testsupport::largestDifference;

using caption::SubGroup;
using caption::TextStyle;

// The other style fields keep their defaults, so a test switches on just the box, outline or
// shadow it needs. The font size is the canvas width divided by fsize, 1280 / 20 = 64, and margins
// count in font sizes, so 0.5 means 32 points.
TextStyle plainStyle(int alignment) {
  TextStyle style;
  style.alignment = alignment;
  style.margin = 0.5f;
  style.fsize = 20;  // 64 points at 1280
  style.color = {1, 1, 1};
  return style;
}

// Bounds of the matched pixels, both ends included. They start inside out so that the first match
// sets all four. The centres add 1 because a pixel has width: columns 10 to 19 give (10 + 19 + 1)
// / 2 = 15. With no match the centres are meaningless, so check empty() first.
struct Ink {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  int count = 0;
  bool empty() const { return count == 0; }
  double centreX() const { return (x0 + x1 + 1) / 2.0; }
  double centreY() const { return (y0 + y1 + 1) / 2.0; }
};

// Draws with `draw` on a transparent 1280 x 720 canvas and returns the picture.
UIImagePtr render(const std::function<void(const CGContextRef&)>& draw) {
  // The canvas is not opaque, so untouched pixels keep alpha 0 and can be told from drawn ones.
  // Scale 1 makes a point equal a pixel, which lets the tests compare pixel columns with layout
  // coordinates.
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(1280, 720), false, 1);
  draw(UIGraphicsGetCurrentContext());
  // The picture has to be taken before the context ends, and each begin needs its end or later
  // drawing would land in a stale context.
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

// The pixels for which `match` holds (R, G, B, A bytes, premultiplied).
Ink inkOf(const UIImagePtr& image, const std::function<bool(const std::uint8_t*)>& match) {
  Ink ink;
  const CGImageRef& cg = image->CGImage();
  for (std::size_t y = 0; y < cg->height(); ++y) {
    // Rows are fetched through row(y) rather than computed from the width, as a bitmap's rows may
    // carry padding.
    const std::uint8_t* row = cg->row(y);
    for (std::size_t x = 0; x < cg->width(); ++x) {
      if (!match(row + x * 4)) continue;
      ++ink.count;
      ink.x0 = std::min(ink.x0, static_cast<int>(x));
      ink.x1 = std::max(ink.x1, static_cast<int>(x));
      ink.y0 = std::min(ink.y0, static_cast<int>(y));
      ink.y1 = std::max(ink.y1, static_cast<int>(y));
    }
  }
  return ink;
}

// In premultiplied pixels no colour exceeds alpha, so channels above 200 already mean nearly solid
// white. Faded text and soft glyph edges do not count.
bool white(const std::uint8_t* p) { return p[3] > 128 && p[0] > 200 && p[1] > 200 && p[2] > 200; }
bool anything(const std::uint8_t* p) { return p[3] > 0; }

TEST(Captions, PlacesTheTextByItsCode) {
  // Code 6 is centred both ways; 1 centred at the bottom; 3 at the top left; 5 top right.
  struct Case {
    int code;
    double cx, cy;  // where the text block's middle should be, within a font size
    const char* name;
  };
  const Case cases[] = {{6, 640, 360, "middle"},
                        {1, 640, 720 - 32 - 40, "bottom centre"},
                        {4, 640, 32 + 40, "top centre"}};
  for (const Case& c : cases) {
    auto group = SubGroup::initWithStyle({1280, 720}, plainStyle(c.code));
    ASSERT_NE(group, nullptr);
    EXPECT_FLOAT_EQ(group->ftsize(), 64);
    // At ratio 1 the slide from the left is over, so the text is measured at rest.
    const Ink ink = inkOf(render([&](const CGContextRef& con) {
                            group->drawText("Caption", con, caption::kCaptionFromLeft, 1);
                          }),
                          white);
    // This has to stop the test, since the centres of an empty Ink would only add misleading
    // failures.
    ASSERT_FALSE(ink.empty()) << c.name;
    EXPECT_NEAR(ink.centreX(), c.cx, 32) << c.name;
    EXPECT_NEAR(ink.centreY(), c.cy, 32) << c.name;
  }
  // The places' boxes, by code: left 0.5 f from the edge, right 1.5 f from it.
  const CGRect text = CGRectMake(0, 0, 300, 80);
  const auto left = caption::captionPlacement(3, 0.5f, {1280, 720}, 64, text, -1, 1);
  EXPECT_DOUBLE_EQ(left.box.origin.x, 32);
  EXPECT_DOUBLE_EQ(left.box.origin.y, 0);
  EXPECT_DOUBLE_EQ(left.text.size.width, 1280 - 128);
  const auto right = caption::captionPlacement(2, 0.5f, {1280, 720}, 64, text, -1, 1);
  // Worked from the right edge: one font size of 64, the text's 300 and the margin of 32 leave
  // 884.
  EXPECT_DOUBLE_EQ(right.box.origin.x, 1280 - 64 - 300 - 32);
  EXPECT_DOUBLE_EQ(right.box.origin.y, 720 - 80 - 32 - 32);
  // Sliding: half way in from the right is half a width to the right.
  const auto sliding = caption::captionPlacement(6, 0, {1280, 720}, 64, text, 2, 0.5f);
  EXPECT_DOUBLE_EQ(sliding.text.origin.x, 64 + 640);
  // The resting top is 360 - 40 = 320. With a quarter of the way done, three quarters of the
  // height, 540, is still to fall, so the text starts at -220, above the canvas.
  const auto falling = caption::captionPlacement(6, 0, {1280, 720}, 64, text, 3, 0.25f);
  EXPECT_DOUBLE_EQ(falling.text.origin.y, 360 - 40 - 0.75 * 720);
}

TEST(Captions, TypingAtZeroDrawsOnlyTheBoxAndZoomAtZeroUsesSizeOne) {
  TextStyle style = plainStyle(6);
  style.isbackground = 1;
  style.backcolor = {0, 0, 1};
  style.backalpha = 1;
  auto group = SubGroup::initWithStyle({1280, 720}, style);
  const UIImagePtr typed = render([&](const CGContextRef& con) {
    group->drawText("Hello there", con, caption::kCaptionTyping, 0);
  });
  EXPECT_TRUE(inkOf(typed, white).empty());
  // Strong blue with little red picks out the box and leaves out white text, which is high in all
  // three channels.
  const Ink box = inkOf(typed, [](const std::uint8_t* p) { return p[2] > 200 && p[0] < 50; });
  EXPECT_FALSE(box.empty());
  EXPECT_NEAR(box.centreX(), 640, 2);

  auto plain = SubGroup::initWithStyle({1280, 720}, plainStyle(6));
  const Ink zoomed = inkOf(render([&](const CGContextRef& con) {
                             plain->drawText("Hello there", con, caption::kCaptionZoom, 0);
                           }),
                           anything);
  ASSERT_FALSE(zoomed.empty());
  EXPECT_LT(zoomed.x1 - zoomed.x0, 12);  // eleven characters at one point
  const Ink full = inkOf(render([&](const CGContextRef& con) {
                           plain->drawText("Hello there", con, caption::kCaptionZoom, 1);
                         }),
                         anything);
  EXPECT_GT(full.x1 - full.x0, 250);
}

TEST(Captions, FadeLeavesTheContextOpaqueAfterwards) {
  auto group = SubGroup::initWithStyle({1280, 720}, plainStyle(6));
  const UIImagePtr image = render([&](const CGContextRef& con) {
    group->drawText("Fade", con, caption::kCaptionFade, 0.5f);
    // This square is drawn after the caption with full alpha. If drawText left its fade of 0.5 set
    // on the context, the square's alpha would come out near 128 instead of 255.
    CGContextSetRGBFillColor(con, 0, 1, 0, 1);
    CGContextFillRect(con, CGRectMake(0, 0, 10, 10));
  });
  // White at half opacity is stored as about 128 in every channel, so it passes this test and
  // fails the one for alpha above 200. The green square has no red and counts in neither.
  const Ink text = inkOf(image, [](const std::uint8_t* p) { return p[0] > 100 && p[1] > 100; });
  ASSERT_FALSE(text.empty());
  const Ink faded = inkOf(image, [](const std::uint8_t* p) { return p[3] > 200 && p[0] > 100; });
  EXPECT_TRUE(faded.empty());  // the text at half opacity
  const std::uint8_t* corner = image->CGImage()->row(5) + 5 * 4;
  EXPECT_EQ(corner[3], 255);
  EXPECT_EQ(corner[1], 255);
}

TEST(Captions, OutlinesOnlyWithAWidthAndShadowsBlurred) {
  // The stroke is switched on in both calls and only its width differs, so the width alone must
  // decide whether red appears. Low green keeps the white fill out of the count.
  auto redOutlined = [](float width) {
    TextStyle style = plainStyle(6);
    style.isstroke = 1;
    style.fstroke = width;
    style.strokecolor = {1, 0, 0};
    auto group = SubGroup::initWithStyle({1280, 720}, style);
    return inkOf(render([&](const CGContextRef& con) {
                   group->drawText("Outline", con, caption::kCaptionFromLeft, 1);
                 }),
                 [](const std::uint8_t* p) { return p[3] > 200 && p[0] > 200 && p[1] < 60; });
  };
  EXPECT_TRUE(redOutlined(0).empty());
  EXPECT_FALSE(redOutlined(10).empty());

  TextStyle shadowed = plainStyle(6);
  shadowed.ishadow = 1;
  shadowed.fshadow = 10;
  shadowed.shadowoffx = 10;
  shadowed.shadowoffy = 10;
  shadowed.shadowcolor = {0, 0, 0};
  auto group = SubGroup::initWithStyle({1280, 720}, shadowed);
  const UIImagePtr image = render([&](const CGContextRef& con) {
    group->drawText("Shadow", con, caption::kCaptionFromLeft, 1);
  });
  const Ink text = inkOf(image, white);
  const Ink shade = inkOf(image, [](const std::uint8_t* p) { return p[3] > 10 && p[0] < 30; });
  ASSERT_FALSE(shade.empty());
  // Offset down and right, and blurred: the shadow reaches past the text's far edges.
  EXPECT_GT(shade.x1, text.x1 + 4);
  EXPECT_GT(shade.y1, text.y1 + 4);
  // Partly transparent pixels at its rim: a blur, not a hard copy.
  const Ink soft = inkOf(image, [](const std::uint8_t* p) { return p[3] > 5 && p[3] < 120; });
  EXPECT_GT(soft.count, 200);
}

// One frame of a caption over a two-tone backdrop, the context at `scale`.
UIImagePtr captionFrame(SubGroup& group, const std::string& text, int kind, float ratio,
                        CGFloat scale = 1) {
  // The opaque two-tone backdrop makes blending visible: a wrong alpha in a reused picture would
  // shift the colours under it. At scale 2 the same layout is drawn on 2560 x 1440 pixels.
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(1280, 720), false, scale);
  const CGContextRef con = UIGraphicsGetCurrentContext();
  CGContextSetRGBFillColor(con, 0.3, 0.5, 0.4, 1);
  CGContextFillRect(con, CGRectMake(0, 0, 1280, 720));
  CGContextSetRGBFillColor(con, 0.9, 0.8, 0.2, 1);
  CGContextFillRect(con, CGRectMake(0, 560, 640, 160));
  group.drawText(text, con, kind, ratio);
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

// A caption fading or typing keeps its finished text between frames: each frame equals the one
// a new group draws, and the text is drawn afresh only when what it shows changed.
TEST(Captions, KeepTheirFinishedTextBetweenFrames) {
  const std::string line = "A caption over the video, two lines when it runs long enough to wrap";
  TextStyle moved = boxedOutlinedShadowedCaption();
  moved.margin = 2;
  struct Frame {
    const char* name;
    std::string text;
    int kind;
    float ratio;
    bool moveDown;  // the style's margin changed before this frame
    CGFloat scale;
    // Running total of text drawings the kept group counts once this frame is done, not the number
    // for this frame.
    int freshAfter;
  };
  // The order matters, as one group lives through all the frames. Fading changes opacity alone, so
  // three ratios share one drawing. The line has 68 characters: 0.3 gives 20.4 and 0.295 gives
  // 20.06, both showing 20, so nothing is redrawn, while 0.6 shows 40. Sliding leaves the count
  // alone. New text, margin or scale each add one.
  const Frame frames[] = {
      {"fading in", line, caption::kCaptionFade, 0.1f, false, 1, 1},
      {"fading", line, caption::kCaptionFade, 0.55f, false, 1, 1},
      {"shown", line, caption::kCaptionFade, 1, false, 1, 1},
      {"typing", line, caption::kCaptionTyping, 0.3f, false, 1, 2},
      {"typing, same characters", line, caption::kCaptionTyping, 0.295f, false, 1, 2},
      {"typing on", line, caption::kCaptionTyping, 0.6f, false, 1, 3},
      {"sliding in (not kept)", line, caption::kCaptionFromLeft, 0.5f, false, 1, 3},
      {"other text", "Another caption", caption::kCaptionFade, 0.7f, false, 1, 4},
      {"other margin", "Another caption", caption::kCaptionFade, 0.7f, true, 1, 5},
      {"same again", "Another caption", caption::kCaptionFade, 0.2f, true, 1, 5},
      {"scale 2", "Another caption", caption::kCaptionFade, 0.7f, true, 2, 6},
  };
  auto kept = SubGroup::initWithStyle({1280, 720}, boxedOutlinedShadowedCaption());
  ASSERT_NE(kept, nullptr);
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.name);
    // This runs again for each later frame with the same values, so setting an equal style must
    // not cost a new drawing.
    if (f.moveDown) kept->setStyle(moved);
    // Taking the kept group's current style gives both groups the same margin, so a difference can
    // come only from reuse.
    auto fresh = SubGroup::initWithStyle({1280, 720}, kept->style());
    const UIImagePtr expected = captionFrame(*fresh, f.text, f.kind, f.ratio, f.scale);
    const UIImagePtr shown = captionFrame(*kept, f.text, f.kind, f.ratio, f.scale);
    EXPECT_EQ(largestDifference(expected, shown), 0);
    EXPECT_EQ(kept->freshTextDrawings(), f.freshAfter);
  }
}

TEST(Captions, FontsFallBackAndNamesAreReadWithinTheRecord) {
  TextStyle style = plainStyle(6);
  std::strcpy(style.fontname, "No Such Font Family");
  auto missing = SubGroup::initWithStyle({1280, 720}, style);
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->dict().font->isBold());
  EXPECT_EQ(missing->dict().font->renderFamily(), "Liberation Sans");
  EXPECT_DOUBLE_EQ(missing->dict().font->pointSize(), 64);

  // The longer name before it leaves "ly" behind this one's NUL, so the family is found only if
  // reading stops at the NUL.
  std::strcpy(style.fontname, "Liberation Serif");
  auto serif = SubGroup::initWithStyle({1280, 720}, style);
  EXPECT_EQ(serif->dict().font->renderFamily(), "Liberation Serif");
  EXPECT_FALSE(serif->dict().font->isBold());

  // A name filling all 128 bytes with no NUL is read to its end and no further; a character
  // cut by the end is dropped.
  std::memset(style.fontname, 'a', sizeof style.fontname);
  EXPECT_EQ(caption::captionFontName(style), std::string(128, 'a'));
  // The two bytes of é fill the last two places exactly, so all 128 stay. Below, the final byte
  // opens a character that has no room to finish, which leaves 127.
  std::memcpy(style.fontname + 126, "\xC3\xA9", 2);
  EXPECT_EQ(caption::captionFontName(style).size(), 128u);
  std::memcpy(style.fontname + 126, "a\xC3", 2);
  EXPECT_EQ(caption::captionFontName(style).size(), 127u);
  EXPECT_NE(SubGroup::initWithStyle({1280, 720}, style), nullptr);
}

TEST(Captions, RefusesADivisorOrWrapWidthOfZeroOrLess) {
  // NaN is listed because it fails every ordered comparison, so a check written as fsize <= 0
  // would let it through.
  for (float fsize : {0.0f, -3.0f, std::nanf("")}) {
    TextStyle style = plainStyle(6);
    style.fsize = fsize;
    EXPECT_EQ(SubGroup::initWithStyle({1280, 720}, style), nullptr) << fsize;
    float size = -1;
    EXPECT_FALSE(caption::textAttributesForStyle(style, &size, 1280).has_value());
  }
  EXPECT_EQ(SubGroup::initWithStyle({0, 720}, plainStyle(6)), nullptr);
  // A divisor of 2 makes the font half the width: nothing is left to wrap in, nothing drawn.
  TextStyle wide = plainStyle(6);
  // The font is 1280 / 2 = 640 points and the wrap width 1280 - 2 * 640 = 0. Unlike a bad divisor
  // this still makes a group. The box is switched on to show that it is left out along with the
  // text.
  wide.fsize = 2;
  wide.isbackground = 1;
  wide.backalpha = 1;
  auto group = SubGroup::initWithStyle({1280, 720}, wide);
  ASSERT_NE(group, nullptr);
  const UIImagePtr image = render([&](const CGContextRef& con) {
    group->drawText("Too big", con, caption::kCaptionFromLeft, 1);
  });
  EXPECT_TRUE(inkOf(image, anything).empty());
}

TEST(Captions, TypingCutsAtWholeCharacters) {
  // Four characters in 1 + 2 + 3 + 4 = 10 bytes, so counting bytes would cut in the wrong place.
  // Half is two characters: the first 3 bytes, or the last 7 when typing from the end. At 0.1 the
  // count is 0.4, which shows none.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, é, €, 😀
  EXPECT_EQ(caption::captionTypedText(text, 0.5f, false), "a\xC3\xA9");
  EXPECT_EQ(caption::captionTypedText(text, 0.5f, true), "\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(caption::captionTypedText(text, 0.75f, false), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(caption::captionTypedText(text, 1, false), text);
  EXPECT_EQ(caption::captionTypedText(text, 0.1f, false), "");
  // A broken sequence counts as one character, shown as the replacement character.
  EXPECT_EQ(caption::captionTypedText("ab\xC3", 1, false), "ab\xEF\xBF\xBD");
  EXPECT_EQ(caption::captionTypedText("ab\xC3", 0.34f, true), "\xEF\xBF\xBD");
  // Drawing a broken string shows its whole characters.
  auto group = SubGroup::initWithStyle({1280, 720}, plainStyle(6));
  const UIImagePtr image = render([&](const CGContextRef& con) {
    // The stray byte counts as one of four characters, so half from the end is the replacement
    // character and the bracket.
    group->drawText("ok\xC3(", con, caption::kCaptionTyping | caption::kCaptionTypingFromEnd, 0.5f);
  });
  EXPECT_FALSE(inkOf(image, white).empty());
}

}  // namespace
