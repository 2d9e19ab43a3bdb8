/*
 * Draws attributed text into offscreen image contexts and judges the pixels, either by where the
 * ink lies and how strong it is or by the largest difference between two pictures. The ink helper
 * starts from a clear context, so any alpha comes from the text; the comparison helper first
 * paints a backdrop. The cache tests draw the same text with and without a CachedTextLayer, and
 * read the layer's count of fresh drawings to tell a reused picture from a new one. Both helpers
 * take the image before ending their context, because the getter works on the current one.
 */
#include "platform/graphics/NSStringDrawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/graphics/UIGraphics.h"
#include "tests/support/PictureDifference.h"

namespace {

using testsupport::largestDifference;

// The bounding box of the drawn pixels, both ends inclusive, and their highest alpha. It starts
// inside out so that the first pixel sets all four sides; if nothing was drawn, x1 and y1 stay -1
// and maxAlpha 0.
struct Ink {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, maxAlpha = 0;
};

// At scale 1 a point is a pixel, so the box can be compared with the points the text was drawn at.
// Ink beyond 400 x 200 is cut off and not seen.
Ink draw(const std::function<void(const CGContextRef&)>& steps) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(400, 200), false, 1);
  steps(UIGraphicsGetCurrentContext());
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  Ink ink;
  for (int y = 0; y < 200; ++y) {
    const std::uint8_t* row = image->CGImage()->row(static_cast<std::size_t>(y));
    for (int x = 0; x < 400; ++x) {
      const int a = row[x * 4 + 3];
      // Even the faintest edge pixel counts, so the box includes antialiasing.
      if (a == 0) continue;
      ink.x0 = std::min(ink.x0, x);
      ink.x1 = std::max(ink.x1, x);
      ink.y0 = std::min(ink.y0, y);
      ink.y1 = std::max(ink.y1, y);
      ink.maxAlpha = std::max(ink.maxAlpha, a);
    }
  }
  return ink;
}

NSTextAttributes attributes() {
  NSTextAttributes attrs;
  attrs.font = UIFont::boldSystemFontOfSize(30);
  attrs.foregroundColor = UIColor::whiteColor();
  return attrs;
}

TEST(NSStringDrawing, MeasuresWrappedLines) {
  const NSTextAttributes attrs = attributes();
  const CGRect one = NSStringBoundingRect("Short", {400, 0}, attrs);
  const CGRect wrapped = NSStringBoundingRect("Several words that wrap", {120, 0}, attrs);
  EXPECT_GT(one.size.width, 40);
  // The given height of 0 sets no limit, since the wrapped text comes out about three lines high.
  // One point is allowed for rounding.
  EXPECT_GE(wrapped.size.height, 3 * one.size.height - 1);
  EXPECT_LE(wrapped.size.width, 120);
  EXPECT_EQ(NSStringBoundingRect("", {100, 0}, attrs).size.height, 0);
}

TEST(NSStringDrawing, SlantUnderlineAndGroupAlpha) {
  NSTextAttributes attrs = attributes();
  const Ink plain = draw(
      [&](const CGContextRef&) { NSStringDrawInRect("Hl", CGRectMake(20, 20, 300, 60), attrs); });
  // Each effect is switched on alone and reset before the next, so a change in the ink has one
  // cause.
  attrs.obliqueness = 1;
  const Ink slanted = draw(
      [&](const CGContextRef&) { NSStringDrawInRect("Hl", CGRectMake(20, 20, 300, 60), attrs); });
  EXPECT_GT(slanted.x1, plain.x1 + 10);  // the tops lean right
  attrs.obliqueness = 0;
  attrs.underline = true;
  const Ink underlined = draw(
      [&](const CGContextRef&) { NSStringDrawInRect("Hl", CGRectMake(20, 20, 300, 60), attrs); });
  EXPECT_GT(underlined.y1, plain.y1);
  // Fill and outline overlap; at half alpha they are one layer, not two.
  attrs.underline = false;
  // A negative stroke width asks for fill and outline together; a positive one would draw the
  // outline alone.
  attrs.strokeWidth = -8;
  attrs.strokeColor = UIColor::colorWithRed(1, 0, 0, 1);
  const Ink faded = draw([&](const CGContextRef& c) {
    CGContextSetAlpha(c, 0.5);
    NSStringDrawInRect("Hl", CGRectMake(20, 20, 300, 60), attrs);
  });
  // Half alpha is 127.5 of 255. Painted as two layers, the overlap would reach 0.75 * 255, about
  // 191.
  EXPECT_LE(faded.maxAlpha, 129);
  EXPECT_GE(faded.maxAlpha, 126);
  // Without a current context nothing happens.
  NSStringDrawInRect("Hl", CGRectMake(0, 0, 100, 100), attrs);
}

// A 300 x 160 point picture at `scale` over a grey and blue backdrop (so that painting over it
// shows any difference in the text's own alpha), the text drawn by `text`.
UIImagePtr onBackdrop(CGFloat scale, const std::function<void(const CGContextRef&)>& text) {
  // The grey is opaque, so the blue band from y = 40 to 90 leaves the backdrop opaque as well.
  // Differences between two pictures then show up in the colours.
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(300, 160), false, scale);
  const CGContextRef c = UIGraphicsGetCurrentContext();
  CGContextSetRGBFillColor(c, 0.5, 0.5, 0.5, 1);
  CGContextFillRect(c, CGRectMake(0, 0, 300, 160));
  CGContextSetRGBFillColor(c, 0.1, 0.2, 0.9, 0.6);
  CGContextFillRect(c, CGRectMake(0, 40, 300, 50));
  text(c);
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

// Fill, outline and shadow overlap, so fading them one by one would differ visibly from fading
// them as a group.
NSTextAttributes outlinedWithShadow() {
  NSTextAttributes attrs = attributes();
  attrs.strokeWidth = -8;
  attrs.strokeColor = UIColor::colorWithRed(0.8, 0.1, 0.1, 1);
  NSShadow shadow;
  shadow.shadowBlurRadius = 3;
  shadow.shadowOffset = CGSizeMake(2, 2);
  shadow.shadowColor = UIColor::colorWithRed(0, 0, 0, 1);
  attrs.shadow = shadow;
  return attrs;
}

// The kept picture, composited again in a new context, against the text drawn without it. Below
// full alpha both are the same group painted with the same alpha: no pixel may differ. At full
// alpha the kept picture is painted whole where the plain drawing paints shadow then text, which
// rounds differently by at most one level.
TEST(NSStringDrawing, KeptTextPaintsAsTheTextDrawnAfresh) {
  NSTextAttributes slanted = attributes();
  slanted.obliqueness = 0.3;
  slanted.underline = true;
  struct Case {
    const char* name;
    NSTextAttributes attrs;
    double alpha;
    CGFloat scale;
    // The largest channel difference accepted between plain and kept drawing.
    int allowed;
  };
  const Case cases[] = {
      {"outline and shadow, faded", outlinedWithShadow(), 0.8, 1, 0},
      {"outline and shadow, faded at scale 2", outlinedWithShadow(), 0.35, 2, 0},
      {"outline and shadow, opaque", outlinedWithShadow(), 1, 1, 1},
      {"slanted and underlined, faded at scale 2", slanted, 0.5, 2, 0},
      {"plain, opaque at scale 2", attributes(), 1, 2, 1},
  };
  const std::string text = "Kept text, wrapped over two lines";
  // The fractional origin lies off the pixel grid: 12.25 is 24.5 pixels at scale 2. A kept picture
  // put back at a rounded position would differ from the plain one.
  const CGRect rect = CGRectMake(12.25, 30.5, 270, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The alpha is set before the text and put back after it, so it applies to the text and not to
    // the backdrop.
    auto withAlpha = [&](const std::function<void()>& drawText) {
      return onBackdrop(c.scale, [&](const CGContextRef& con) {
        CGContextSetAlpha(con, c.alpha);
        drawText();
        CGContextSetAlpha(con, 1);
      });
    };
    const UIImagePtr fresh = withAlpha([&] { NSStringDrawInRect(text, rect, c.attrs); });
    // A new layer for each case, so its count starts at 0 and nothing is left from the case
    // before.
    CachedTextLayer layer;
    const UIImagePtr first = withAlpha([&] { NSStringDrawInRect(text, rect, c.attrs, layer); });
    const UIImagePtr again = withAlpha([&] { NSStringDrawInRect(text, rect, c.attrs, layer); });
    // Two drawings, one of them fresh: the second reused the picture. Without this, equal pixels
    // alone would not prove any reuse.
    EXPECT_EQ(layer.freshDrawings(), 1);
    EXPECT_EQ(largestDifference(first, again), 0);
    EXPECT_LE(largestDifference(fresh, again), c.allowed);
  }
}

// Anything the picture depends on draws it afresh, and the result is the plain drawing's; a
// clip that is not rectangles is drawn without the layer.
TEST(NSStringDrawing, KeptTextIsDrawnAfreshWhenWhatItShowsChanges) {
  const CGRect rect = CGRectMake(10, 20, 280, 100);
  const NSTextAttributes base = outlinedWithShadow();
  NSTextAttributes recoloured = base;
  recoloured.strokeColor = UIColor::colorWithRed(0.1, 0.8, 0.1, 1);
  NSTextAttributes sameValues = base;
  sameValues.strokeColor = UIColor::colorWithRed(0.8, 0.1, 0.1, 1);  // a new object, same colour
  NSTextAttributes larger = base;
  larger.font = UIFont::boldSystemFontOfSize(34);
  // An alpha of 0.7 keeps plain and kept drawing on the same group path, which is why the steps
  // below can demand a difference of 0.
  auto faded = [](const std::function<void(const CGContextRef&)>& steps, CGFloat scale = 1) {
    return onBackdrop(scale, [&](const CGContextRef& con) {
      CGContextSetAlpha(con, 0.7);
      steps(con);
    });
  };
  struct Step {
    const char* name;
    std::string text;
    CGRect rect;
    NSTextAttributes attrs;
    CGFloat scale;
    CGPoint shift;  // a translation of the context before drawing
    bool roundClip;
    // The running total for the layer, not the number for this step.
    int freshDrawingsAfter;
  };
  // The order matters, because each step is judged against the picture the previous one left. A
  // step that changes something raises the total by one; a repeat, or a new object with equal
  // values, leaves it. The round clip stays at 7 because that drawing goes past the layer.
  const Step steps[] = {
      {"first drawing", "Caption", rect, base, 1, {0, 0}, false, 1},
      {"same again", "Caption", rect, base, 1, {0, 0}, false, 1},
      {"new text", "Captions", rect, base, 1, {0, 0}, false, 2},
      {"moved", "Captions", CGRectOffset(rect, 5, 7), base, 1, {0, 0}, false, 3},
      {"same colour, new object",
       "Captions",
       CGRectOffset(rect, 5, 7),
       sameValues,
       1,
       {0, 0},
       false,
       3},
      {"outline colour", "Captions", CGRectOffset(rect, 5, 7), recoloured, 1, {0, 0}, false, 4},
      {"font size", "Captions", CGRectOffset(rect, 5, 7), larger, 1, {0, 0}, false, 5},
      {"scale 2", "Captions", CGRectOffset(rect, 5, 7), larger, 2, {0, 0}, false, 6},
      {"translated context", "Captions", CGRectOffset(rect, 5, 7), larger, 2, {3, 4}, false, 7},
      {"same at scale 2", "Captions", CGRectOffset(rect, 5, 7), larger, 2, {3, 4}, false, 7},
      {"round clip", "Captions", CGRectOffset(rect, 5, 7), larger, 2, {3, 4}, true, 7},
  };
  CachedTextLayer layer;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // The translation comes first, so the ellipse moves with the text: with a shift of (3, 4) it
    // starts at (3, 4) in the picture.
    auto place = [&](const CGContextRef& con) {
      CGContextTranslateCTM(con, s.shift.x, s.shift.y);
      if (s.roundClip) {
        CGContextAddEllipseInRect(con, CGRectMake(0, 0, 300, 160));
        CGContextClip(con);
      }
    };
    // The plain drawing is made anew for each step with the same placement and scale, so it is the
    // reference for exactly this state.
    const UIImagePtr fresh = faded(
        [&](const CGContextRef& con) {
          place(con);
          NSStringDrawInRect(s.text, s.rect, s.attrs);
        },
        s.scale);
    const UIImagePtr kept = faded(
        [&](const CGContextRef& con) {
          place(con);
          NSStringDrawInRect(s.text, s.rect, s.attrs, layer);
        },
        s.scale);
    EXPECT_EQ(layer.freshDrawings(), s.freshDrawingsAfter);
    EXPECT_EQ(largestDifference(fresh, kept), 0);
  }
  // Cleared, the picture is drawn again; a copy keeps nothing.
  layer.clear();
  // The steps ended at 7, so the cleared layer must reach 8. The picture is not needed, only the
  // count.
  faded([&](const CGContextRef&) { NSStringDrawInRect("Captions", rect, base, layer); });
  EXPECT_EQ(layer.freshDrawings(), 8);
  // The copy's own count starts at 0 although its source stands at 8.
  const CachedTextLayer copy = layer;
  EXPECT_EQ(copy.freshDrawings(), 0);
}

}  // namespace
