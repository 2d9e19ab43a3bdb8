/*
 * Draws small view trees with a ViewRenderer and compares chosen pixels with colours worked out by
 * hand. The number given to the renderer is its scale, so points are multiplied by it to find
 * pixels. renderFull paints the whole tree again, while renderDirty paints what has changed,
 * returns the rectangles it touched and builds on the pixels of the call before. The last part of
 * the path, from pixels to a PNG file and back, is checked by decoding what writePNG wrote.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/TestRunLoop.h"
#include "platform/graphics/UIFont.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"

namespace {

// Colour distance in 0..255 per channel, premultiplied pixel against a straight colour.
::testing::AssertionResult near(RGBAPixel p, int r, int g, int b, int a, int tolerance = 3) {
  // The expected values are int, so each difference can go negative before std::abs. A difference
  // equal to the tolerance passes.
  if (std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance &&
      std::abs(p.b - b) <= tolerance && std::abs(p.a - a) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "pixel (" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a)
         << ") expected (" << r << "," << g << "," << b << "," << a << ")";
}

UIColorPtr rgb(int r, int g, int b) {
  return UIColor::colorWithRed(r / 255.0, g / 255.0, b / 255.0, 1);
}

// The process id keeps test processes that run at the same time off each other's files, as in
// /tmp/render_test_1234.png when TMPDIR is unset. One test uses the result as a directory name.
std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/" + name + "_" + std::to_string(::getpid()) + ".png";
}

}  // namespace

TEST(ViewRenderer, RoundedBorderedShadowedViewHasTheExpectedPixels) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 200, 200));
  window->setBackgroundColor(UIColor::whiteColor());
  auto card = std::make_shared<UIView>(CGRectMake(40, 40, 100, 100));
  card->setBackgroundColor(rgb(200, 0, 0));
  card->layer().setCornerRadius(20);
  card->layer().setBorderWidth(4);
  card->layer().setBorderColor(rgb(0, 0, 255));
  card->layer().setShadowColor(UIColor::blackColor());
  card->layer().setShadowOpacity(0.8f);
  card->layer().setShadowOffset(CGSizeMake(10, 10));
  card->layer().setShadowRadius(2);
  window->addSubview(card);

  ViewRenderer renderer(2);
  renderer.renderFull(*window);
  ASSERT_EQ(renderer.pixelWidth(), 400);
  ASSERT_EQ(renderer.pixelHeight(), 400);
  // Points (x, y) are pixels (2x, 2y).
  auto at = [&](double x, double y) { return renderer.pixelAt(int(x * 2), int(y * 2)); };
  EXPECT_TRUE(near(at(90, 90), 200, 0, 0, 255)) << "inside the fill";
  EXPECT_TRUE(near(at(90, 41), 0, 0, 255, 255)) << "top border";
  EXPECT_TRUE(near(at(41.5, 90), 0, 0, 255, 255)) << "left border";
  // The corner's arc is centred on (60, 60) with radius 20. This point is 18 away on each axis,
  // about 25.5 in all, so it is outside the card, and the shadow starts further in, near 50.
  EXPECT_TRUE(near(at(42, 42), 255, 255, 255, 255)) << "cut-off corner shows the background";
  EXPECT_TRUE(near(at(20, 20), 255, 255, 255, 255)) << "far outside";
  // The shadow falls 10 points right and down: darker than the background there.
  RGBAPixel shadow = at(145, 120);
  // The shadow spans 50 to 150, so x = 145 is past the card's edge at 140 and still under the
  // shadow. Black at 0.8 over white leaves about 255 * 0.2 = 51, and 110 allows for blur.
  EXPECT_LT(shadow.r, 110);
  EXPECT_EQ(shadow.r, shadow.g);
  EXPECT_TRUE(near(at(30, 120), 255, 255, 255, 255)) << "no shadow on the left";

  // Opacity composites the whole view: half-transparent red over white.
  card->layer().setShadowOpacity(0);
  card->setAlpha(0.5);
  renderer.renderFull(*window);
  // Half of each colour: 200 * 0.5 + 255 * 0.5 = 227.5 for red, 127.5 for green and blue. Alpha
  // stays 255 because the window beneath is opaque.
  EXPECT_TRUE(near(at(90, 90), 228, 128, 128, 255, 4));
  // Hidden views paint nothing.
  card->setHidden(true);
  renderer.renderFull(*window);
  EXPECT_TRUE(near(at(90, 90), 255, 255, 255, 255));
}

TEST(ViewRenderer, ClippingToBoundsCutsSubviewsToTheRoundedShape) {
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  auto clip = std::make_shared<UIView>(CGRectMake(10, 10, 50, 50));
  // The negative origin cancels the clip view's own (10, 10), so the child covers the whole root,
  // 0 to 100.
  auto child = std::make_shared<UIView>(CGRectMake(-10, -10, 100, 100));
  child->setBackgroundColor(rgb(0, 200, 0));
  root->addSubview(clip);
  clip->addSubview(child);
  ViewRenderer renderer(1);
  renderer.renderFull(*root);
  EXPECT_TRUE(near(renderer.pixelAt(5, 5), 0, 200, 0, 255)) << "unclipped child spills out";
  clip->setClipsToBounds(true);
  clip->layer().setCornerRadius(10);
  renderer.renderFull(*root);
  // The root has no background, so a pixel that nothing paints has alpha 0. The green of the first
  // render must be cleared as well.
  EXPECT_EQ(renderer.pixelAt(5, 5).a, 0);
  // Inside the clip view's square but outside its arc: the arc is centred on (20, 20) with radius
  // 10, and this pixel's middle is about 12 away.
  EXPECT_EQ(renderer.pixelAt(11, 11).a, 0) << "rounded corner clipped";
  EXPECT_TRUE(near(renderer.pixelAt(35, 35), 0, 200, 0, 255));
}

TEST(ViewRenderer, LabelTextLiesInsideItsFrame) {
  EXPECT_EQ(resolvedFontFamily("Liberation Sans"), "Liberation Sans");
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 300, 100));
  root->setBackgroundColor(UIColor::whiteColor());
  auto label = std::make_shared<UILabel>(CGRectMake(50, 30, 200, 40));
  label->setText("Swap faces");
  label->setFont(UIFont::fontWithName("Helvetica-Bold", 24));
  label->setTextColor(UIColor::blackColor());
  label->setTextAlignment(NSTextAlignmentCenter);
  root->addSubview(label);
  ViewRenderer renderer(1);
  renderer.renderFull(*root);

  int inkInside = 0, inkOutside = 0;
  // Starting values beyond the image let the first ink pixel replace them. With no ink the middle
  // would be 499.5 and fail too.
  int minX = 1000, maxX = -1, minY = 1000, maxY = -1;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 300; ++x) {
      RGBAPixel p = renderer.pixelAt(x, y);
      if (p.r > 128) continue;
      bool inside = x >= 50 && x < 250 && y >= 30 && y < 70;
      (inside ? inkInside : inkOutside)++;
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  }
  EXPECT_GT(inkInside, 200);
  EXPECT_EQ(inkOutside, 0);
  // Centred: the ink's middle is near the label's middle on both axes.
  EXPECT_NEAR((minX + maxX) / 2.0, 150, 4);
  EXPECT_NEAR((minY + maxY) / 2.0, 50, 5);
  // A zero size sets no limit here: the label reports its natural one-line size, wider than the
  // ink yet narrower than the 200-point frame.
  CGSize fit = label->sizeThatFits(CGSizeZero);
  EXPECT_GT(fit.width, maxX - minX);
  EXPECT_LT(fit.width, 200);
  EXPECT_NEAR(fit.height, UIFont::fontWithName("Helvetica-Bold", 24)->lineHeight(), 1.5);

  // Too long for one line: truncated, still inside the frame.
  label->setText("A very long title that cannot fit in two hundred points at all");
  renderer.renderFull(*root);
  inkOutside = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 300; ++x) {
      bool inside = x >= 50 && x < 250 && y >= 30 && y < 70;
      if (!inside && renderer.pixelAt(x, y).r <= 128) ++inkOutside;
    }
  EXPECT_EQ(inkOutside, 0);
}

TEST(ViewRenderer, ImageViewPlacesItsImageByContentMode) {
  // A 4 x 2 pixel image: left half red, right half blue.
  std::uint8_t pixels[4 * 2 * 4];
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      std::uint8_t* p = pixels + (y * 4 + x) * 4;
      p[0] = x < 2 ? 255 : 0, p[1] = 0, p[2] = x < 2 ? 0 : 255, p[3] = 255;
    }
  UIImagePtr image = UIImage::imageWithRGBA(pixels, 4, 2);
  ASSERT_TRUE(image);
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  auto view = std::make_shared<UIImageView>(CGRectMake(0, 0, 100, 100));
  view->setImage(image);
  view->setContentMode(UIViewContentModeScaleAspectFit);
  root->addSubview(view);
  // The smaller of 100 / 4 and 100 / 2 is 25, giving 100 x 50 points, and the spare 50 is split
  // above and below.
  EXPECT_TRUE(CGRectEqualToRect(view->imageRect(), CGRectMake(0, 25, 100, 50)));
  ViewRenderer renderer(1);
  renderer.renderFull(*root);
  EXPECT_EQ(renderer.pixelAt(50, 10).a, 0) << "letterbox stays empty";
  EXPECT_TRUE(near(renderer.pixelAt(20, 50), 255, 0, 0, 255));
  EXPECT_TRUE(near(renderer.pixelAt(80, 50), 0, 0, 255, 255));
  // Turned a quarter: the red half is now on top.
  view->setImage(UIImage::imageWithRGBA(pixels, 4, 2, 0, true, 1, UIImageOrientationRight));
  // The turned image is 2 wide and 4 high. Stretched over the square, its colours meet at y = 50,
  // between the two samples.
  view->setContentMode(UIViewContentModeScaleToFill);
  renderer.renderFull(*root);
  EXPECT_TRUE(near(renderer.pixelAt(50, 20), 255, 0, 0, 255));
  EXPECT_TRUE(near(renderer.pixelAt(50, 80), 0, 0, 255, 255));
}

TEST(ViewRenderer, RepaintsOnlyTheDirtyRegionAndWritesPNG) {
  TestRunLoop loop;
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 100, 100));
  window->setBackgroundColor(UIColor::whiteColor());
  auto a = std::make_shared<UIView>(CGRectMake(10, 10, 20, 20));
  auto b = std::make_shared<UIView>(CGRectMake(60, 60, 20, 20));
  a->setBackgroundColor(rgb(255, 0, 0));
  b->setBackgroundColor(rgb(0, 0, 255));
  window->addSubview(a);
  window->addSubview(b);
  ViewRenderer renderer(1);
  auto first = renderer.renderDirty(*window);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(near(renderer.pixelAt(15, 15), 255, 0, 0, 255));

  b->setBackgroundColor(rgb(0, 255, 0));
  auto second = renderer.renderDirty(*window);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(CGRectEqualToRect(second[0], CGRectMake(60, 60, 20, 20)));
  EXPECT_TRUE(near(renderer.pixelAt(70, 70), 0, 255, 0, 255));
  EXPECT_TRUE(near(renderer.pixelAt(15, 15), 255, 0, 0, 255));
  // Rendering uses up the dirty region, so a call with no change in between finds nothing.
  EXPECT_TRUE(renderer.renderDirty(*window).empty());

  // An animation repaints where it is on screen at each frame.
  UIView::animateWithDuration(
      1, 0, UIViewAnimationOptionCurveLinear, [&] { a->setCenter(CGPointMake(70, 20)); }, nullptr);
  loop.advance(0.5);
  renderer.renderDirty(*window);
  // Halfway through the linear second the centre has moved from x = 20 to 45, so the view covers
  // 35 to 55. The place it left must be repainted too, or red would stay at (15, 15).
  EXPECT_TRUE(near(renderer.pixelAt(45, 15), 255, 0, 0, 255));
  EXPECT_TRUE(near(renderer.pixelAt(15, 15), 255, 255, 255, 255));
  // 0.5 + 0.6 passes the one-second duration, so the view rests at centre 70, covering 60 to 80.
  loop.advance(0.6);
  renderer.renderDirty(*window);
  EXPECT_TRUE(near(renderer.pixelAt(75, 15), 255, 0, 0, 255));
  EXPECT_TRUE(near(renderer.pixelAt(45, 15), 255, 255, 255, 255));

  std::string path = tempPath("render_test");
  ASSERT_TRUE(renderer.writePNG(path));
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
  UIImagePtr decoded =
      UIImage::imageWithData(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // Deleted before the next ASSERT, which on failure would return from the test and leave the
  // file.
  std::remove(path.c_str());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size().width, 100);
  const std::uint8_t* px = decoded->CGImage()->row(70) + 70 * 4;
  EXPECT_EQ(px[1], 255);
}

// A snapshot goes through the platform's atomic writer: it replaces an older file whole, and
// where it cannot be written no temporary file is left behind.
TEST(ViewRenderer, WritesPNGAtomically) {
  TestRunLoop loop;
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 8, 6));
  window->setBackgroundColor(rgb(0, 0, 255));
  ViewRenderer renderer(1);
  renderer.renderDirty(*window);
  const std::filesystem::path dir = tempPath("render_atomic");
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "shot.png").string();
  {
    // The block closes the stream, so the old text is in the file before writePNG replaces it.
    // That text is no image, so decoding succeeds only once the new content has taken its place.
    std::ofstream old(path, std::ios::binary);
    old << "an older snapshot";
  }
  ASSERT_TRUE(renderer.writePNG(path));
  const UIImagePtr written = UIImage::imageWithContentsOfFile(path);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size().width, 8);
  EXPECT_FALSE(renderer.writePNG((dir / "missing" / "shot.png").string()));
  int files = 0;
  // Counts shot.png and whatever was left beside it: a temporary file or a created "missing"
  // directory would make it 2.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1);
  std::filesystem::remove_all(dir);
}

TEST(ViewRenderer, CustomViewsDrawWithCoreGraphicsInTheirOwnCoordinates) {
  // Draws a filled square at (10, 5) of its bounds, y down, and a line through the middle.
  struct Custom : UIView {
    using UIView::UIView;
    void drawContent(ViewPainter& painter) override {
      painter.drawWithCoreGraphics([](const CGContextRef& c) {
        CGContextSetRGBFillColor(c, 0, 0, 1, 1);
        CGContextFillRect(c, CGRectMake(10, 5, 10, 10));
      });
    }
  };
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  root->setBackgroundColor(UIColor::whiteColor());
  auto custom = std::make_shared<Custom>(CGRectMake(20, 30, 50, 50));
  root->addSubview(custom);
  ViewRenderer renderer(2);
  renderer.renderFull(*root);
  // (20 + 10, 30 + 5) points to (35, 45) in the root; pixels twice that.
  EXPECT_TRUE(near(renderer.pixelAt(61, 71), 0, 0, 255, 255));
  // The square covers pixels 60 to 80 across and 70 to 90 down, and the samples sit just inside
  // and outside its edges. With y flipped it would start at 130.
  EXPECT_TRUE(near(renderer.pixelAt(69, 89), 0, 0, 255, 255));
  EXPECT_TRUE(near(renderer.pixelAt(59, 71), 255, 255, 255, 255));
  EXPECT_TRUE(near(renderer.pixelAt(61, 69), 255, 255, 255, 255));
  // Inside a half-transparent parent the drawing is composited with it.
  root->setAlpha(0.5);
  renderer.renderFull(*root);
  // Pixels are premultiplied and nothing lies beneath the root, so blue and alpha both halve to
  // 128. Red stays 0 because blue covers the white before the alpha applies; fading each view
  // separately would let white through.
  EXPECT_TRUE(near(renderer.pixelAt(61, 71), 0, 0, 128, 128, 2));
}
