/*
 * Checks the look and the touch behaviour of the tab bar's buttons, together with the image
 * helpers that recolour their icons. Tiny hand-made icons go through the helpers, and single
 * result pixels are compared with values worked out by hand. Button tests build an item, change
 * its type and mode and read borders, shadows and images back: a changed mode redraws at once,
 * while a changed type waits for updateMode. Touches are sent through a window, with a small
 * delegate deciding the resulting mode, and the last test compares pixels of the drawn button.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"
#include "ui/BRNButtonItem.h"
#include "ui/IconRecolouring.h"
#include "ui/TintedImage.h"

namespace {

// Vectors of this type are handed over as raw RGBA bytes, so it has to stay four single bytes in
// exactly this order, with no further member.
struct Pixel {
  std::uint8_t r, g, b, a;
};

// A 2 x 2 icon, premultiplied RGBA, rows top to bottom.
UIImagePtr icon(const std::vector<Pixel>& pixels, int width = 2, int height = 2) {
  // The vector must hold at least width x height pixels; a shorter one would be read past its end,
  // since nothing compares the two.
  return UIImage::imageWithRGBA(reinterpret_cast<const std::uint8_t*>(pixels.data()), width,
                                height);
}

// Coordinates are pixels, not points, counted from the top left: an image of 35 points at scale 2
// accepts 0 to 69. There is no range check.
Pixel pixelOf(const UIImagePtr& image, int x, int y) {
  const std::uint8_t* p = image->CGImage()->row(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

::testing::AssertionResult same(Pixel p, Pixel q) {
  if (p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a) return ::testing::AssertionSuccess();
  // The casts to int matter because a uint8_t goes to a stream as a character, which would make
  // the failure message unreadable.
  return ::testing::AssertionFailure()
         << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ") vs ("
         << int(q.r) << "," << int(q.g) << "," << int(q.b) << "," << int(q.a) << ")";
}

const Pixel kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255}, kGrey{128, 128, 128, 255},
    kClear{0, 0, 0, 0};

// A delegate with adjustable answers. The value returned from buttonClicked becomes the item's
// mode, and clicks adds up act, so a total of 1 after one tap confirms both a single call and an
// act of 1. The pure green tint is easy to tell from the sky blue used by other looks.
struct Bar : BRNButtonItemDelegate {
  int answer = 1;
  int clicks = 0;
  UIColorPtr tint = UIColor::colorWithRed(0, 1, 0, 1);
  int buttonClicked(BRNButtonItem&, int act) override {
    clicks += act;
    return answer;
  }
  UIColorPtr tintColor() const override { return tint; }
};

}  // namespace

TEST(IconRecolouring, PixelRulesKeepOrientation) {
  // Top row black then white; bottom row grey then transparent.
  UIImagePtr source = icon({kBlack, kWhite, kGrey, kClear});
  struct Case {
    const char* name;
    UIImagePtr result;
    Pixel expected[4];
  };
  // Inverting uses 255 minus the grey value: 128 gives 127, and the transparent pixel, whose
  // colour bytes are 0, becomes opaque white. The mask uses that 127 as alpha and scales the
  // colour by it: 165 * 127 / 255 is 82. Multiplying gives 128 * 52 / 255 = 26 and 128 * 219 / 255
  // = 109.9, expected as 109, so fractions are cut off and not rounded.
  const Case cases[] = {
      {"invert: black to opaque white, white to transparent",
       invertIconGray(source),
       {{255, 255, 255, 255}, {0, 0, 0, 0}, {127, 127, 127, 127}, {255, 255, 255, 255}}},
      {"tint mask orange: black to opaque orange, white to transparent",
       tintIconMask(source, 255, 165, 0),
       {{255, 165, 0, 255}, {0, 0, 0, 0}, {127, 82, 0, 127}, {255, 165, 0, 255}}},
      {"multiply by sky blue: keeps alpha",
       multiplyIconColor(source, 52, 152, 219),
       {{0, 0, 0, 255}, {52, 152, 219, 255}, {26, 76, 109, 255}, {0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.result) << c.name;
    EXPECT_EQ(c.result->size().width, 2) << c.name;
    for (int i = 0; i < 4; ++i) {
      // Index 0 to 3 walks the rows from the top: 2 becomes column 0 of row 1, the grey pixel. A
      // flipped image would therefore fail here.
      EXPECT_TRUE(same(pixelOf(c.result, i % 2, i / 2), c.expected[i])) << c.name << " pixel " << i;
    }
  }
  // A missing icon gives no image rather than a crash.
  EXPECT_FALSE(invertIconGray(nullptr));
  EXPECT_FALSE(tintIconMask(nullptr, 1, 2, 3));
  EXPECT_FALSE(multiplyIconColor(nullptr, 1, 2, 3));
}

TEST(IconRecolouring, IconOnCircleIsCentredOnAPurpleDiscAtScaleTwo) {
  std::vector<Pixel> white(30 * 30, kWhite);
  // 70 x 70 pixels at scale 2 make 35 points. The centre is (35, 35) and the radius 70 / 2 - 5 =
  // 30. The icon covers 20 to 50, so (35, 10) is outside it but 25 from the centre and within the
  // disc, while (35, 1) is 34 away and stays clear.
  UIImagePtr result = drawIconOnCircle(icon(white, 30, 30), 70, 70, 30, 30);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size().width, 35);
  EXPECT_EQ(result->size().height, 35);
  EXPECT_EQ(result->scale(), 2);
  EXPECT_TRUE(same(pixelOf(result, 35, 35), kWhite)) << "the icon in the middle";
  EXPECT_TRUE(same(pixelOf(result, 35, 10), Pixel{148, 0, 211, 255})) << "disc above the icon";
  EXPECT_EQ(pixelOf(result, 2, 2).a, 0) << "corner outside the disc";
  EXPECT_EQ(pixelOf(result, 35, 1).a, 0) << "radius is width / 2 - 5";
}

TEST(TintedImage, FillsTheShapeWithTheColour) {
  // The shape's colour does not matter, its alpha does: the black pixels turn red, the empty ones
  // stay empty, and the half-transparent one keeps its alpha of 128, give or take one for
  // rounding.
  UIImagePtr shape = icon({kBlack, kClear, Pixel{0, 0, 0, 128}, kClear});
  UIImagePtr tinted = PQF_createTintedImage(shape, UIColor::colorWithRed(1, 0, 0, 1));
  ASSERT_TRUE(tinted);
  EXPECT_TRUE(same(pixelOf(tinted, 0, 0), Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixelOf(tinted, 1, 0).a, 0);
  EXPECT_NEAR(pixelOf(tinted, 0, 1).a, 128, 1);
  EXPECT_FALSE(PQF_createTintedImage(nullptr, UIColor::whiteColor()));
  // Same point size and scale as the receiver.
  std::vector<Pixel> grid(16, kBlack);
  // 4 x 4 pixels at scale 2, so 2 points wide. Checking the pixel width as well catches a result
  // that has the right point size but was drawn at scale 1 with half the detail.
  UIImagePtr retina =
      UIImage::imageWithRGBA(reinterpret_cast<const std::uint8_t*>(grid.data()), 4, 4, 0, true, 2);
  UIImagePtr tintedRetina = PQF_createTintedImage(retina, UIColor::whiteColor());
  ASSERT_TRUE(tintedRetina);
  EXPECT_EQ(tintedRetina->scale(), 2);
  EXPECT_EQ(tintedRetina->size().width, 2);
  EXPECT_EQ(tintedRetina->CGImage()->width(), 4u);
}

TEST(BRNButtonItem, BuildsIconFrameTitleAndStartsWithTheType2Look) {
  UIView parent(CGRectMake(0, 0, 375, 100));
  auto item =
      BRNButtonItem::createButton2(parent, CGRectMake(0, 0, 75, 80), CGRectMake(25, 5, 25, 25), 10,
                                   3, icon({kBlack, kWhite, kWhite, kBlack}), "Fix", 2);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->superview(), &parent);
  EXPECT_EQ(item->ptr(), 3);
  EXPECT_EQ(item->type(), 2);
  EXPECT_EQ(item->mode(), 0);
  auto frameView = item->outview();
  auto iconView = item->imageview();
  auto title = item->label();
  ASSERT_TRUE(frameView && iconView && title);
  EXPECT_TRUE(CGRectEqualToRect(frameView->frame(), CGRectMake(25, 5, 25, 25)));
  EXPECT_FALSE(frameView->isUserInteractionEnabled());
  // The image view sits inside the icon frame with 2 points left free on each side: 25 - 2 * 2 =
  // 21.
  EXPECT_TRUE(CGRectEqualToRect(iconView->frame(), CGRectMake(2, 2, 21, 21)));
  EXPECT_EQ(iconView->contentMode(), UIViewContentModeScaleAspectFit);
  // The title starts where the icon frame ends, 5 + 25 = 30, and leaves 5 points at both sides of
  // the 75-point item, giving a width of 65.
  EXPECT_TRUE(CGRectEqualToRect(title->frame(), CGRectMake(5, 30, 65, 30)));
  EXPECT_EQ(title->text(), "Fix");
  EXPECT_EQ(title->font()->pointSize(), 10);
  EXPECT_EQ(iconView->layer().cornerRadius(), 3);
  EXPECT_TRUE(iconView->layer().masksToBounds());
  EXPECT_EQ(iconView->layer().borderWidth(), 0);

  // A font size of 0.1 or less means no title; the short form uses a 5-point inset icon.
  auto bare = BRNButtonItem::createButton2(parent, CGRectMake(0, 0, 75, 80),
                                           CGRectMake(25, 5, 25, 25), 0.1f, 4, nullptr, "X", 0);
  EXPECT_FALSE(bare->label());
  auto small = BRNButtonItem::createButton(parent, CGRectMake(0, 0, 50, 70), 5, nullptr, "S");
  // The icon frame is derived from the item's width: 50 - 2 * 5 = 40, used for the height too, and
  // placed 3 points from the top.
  EXPECT_TRUE(CGRectEqualToRect(small->outview()->frame(), CGRectMake(5, 3, 40, 40)));
  EXPECT_EQ(small->label()->font()->pointSize(), 8);
}

TEST(BRNButtonItem, LooksFollowTypeAndMode) {
  UIView parent(CGRectMake(0, 0, 375, 100));
  auto bar = std::make_shared<Bar>();
  auto item =
      BRNButtonItem::createButton2(parent, CGRectMake(0, 0, 75, 80), CGRectMake(25, 5, 25, 25), 10,
                                   1, icon({kBlack, kWhite, kWhite, kBlack}), "Swap", 0);
  // The delegate is needed before type 30 is applied further down, because that look takes its
  // border colour from the delegate's tint.
  item->setDelegate(bar);
  auto iconView = item->imageview();

  // The counter separates a real redraw from a call that found the mode unchanged and did nothing,
  // which the layer values alone could not show.
  int before = item->redrawCount();
  item->setMode(0);  // unchanged: no redraw
  EXPECT_EQ(item->redrawCount(), before);
  item->setMode(1);
  EXPECT_EQ(item->redrawCount(), before + 1);
  EXPECT_EQ(iconView->layer().borderWidth(), 2);
  UIColorPtr sky = flatSkyBlueColor();
  EXPECT_EQ(int(sky->red() * 255), 52);
  EXPECT_EQ(int(sky->green() * 255), 152);
  EXPECT_EQ(int(sky->blue() * 255), 219);
  EXPECT_DOUBLE_EQ(iconView->layer().borderColor()->blue(), sky->blue());

  // setType alone changes nothing visible; updateMode applies the new look.
  item->setType(30);
  EXPECT_DOUBLE_EQ(iconView->layer().borderColor()->blue(), sky->blue());
  item->updateMode();
  EXPECT_DOUBLE_EQ(iconView->layer().borderColor()->green(), 1) << "the bar's tint";

  item->setType(3);
  item->updateMode();
  // The mode is still 1 from above, so this and the next type show their active look once
  // updateMode applies them.
  EXPECT_EQ(iconView->layer().cornerRadius(), 18);
  EXPECT_DOUBLE_EQ(iconView->layer().borderColor()->red(), 0.5);

  item->setType(0);
  item->updateMode();
  // For type 0 the border read here belongs to the item's own layer, not to the icon view's as in
  // the looks before.
  EXPECT_EQ(item->layer().borderWidth(), 1);
  EXPECT_TRUE(item->layer().masksToBounds());
  item->setMode(0);
  EXPECT_EQ(item->layer().borderWidth(), 0);

  item->setType(1);
  // The mode changes from 0 to 1, so setMode redraws by itself and the type set just before takes
  // effect without updateMode.
  item->setMode(1);
  EXPECT_DOUBLE_EQ(item->label()->textColor()->red(), 1);
  EXPECT_DOUBLE_EQ(item->label()->backgroundColor()->red(), 0.1);

  item->setType(4);
  item->updateMode();
  EXPECT_FLOAT_EQ(item->outview()->layer().shadowOpacity(), 0.7f);
  item->setMode(0);
  EXPECT_FLOAT_EQ(item->outview()->layer().shadowOpacity(), 0);

  // Type 6: derived icons made once and kept.
  item->setType(6);
  item->updateMode();
  // In mode 0 the icon view now shows a derived picture of 35 points in place of the 2 x 2
  // original. The pointer comparisons below show that returning to mode 0 brings back the same
  // object and does not build another.
  UIImagePtr normal = iconView->image();
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->size().width, 35);
  item->setMode(1);
  UIImagePtr active = iconView->image();
  ASSERT_TRUE(active);
  EXPECT_NE(active, normal);
  item->setMode(0);
  EXPECT_EQ(iconView->image(), normal);

  // Type 8: the original when normal, recoloured once when active.
  auto tinted =
      BRNButtonItem::createButton2(parent, CGRectMake(0, 0, 75, 80), CGRectMake(25, 5, 25, 25), 10,
                                   1, icon({kBlack, kWhite, kWhite, kBlack}), "Faces", 0);
  tinted->setType(8);
  tinted->updateMode();
  EXPECT_EQ(tinted->imageview()->image(), tinted->originimage());
  tinted->setMode(1);
  // The white pixel multiplied by sky blue becomes sky blue itself, and the black one stays black,
  // since anything times 0 is 0.
  EXPECT_TRUE(same(pixelOf(tinted->imageview()->image(), 1, 0), Pixel{52, 152, 219, 255}));
  EXPECT_TRUE(same(pixelOf(tinted->imageview()->image(), 0, 0), kBlack));

  // Unknown looks (the screens use 7) change nothing.
  item->setType(7);
  UIImagePtr shown = iconView->image();
  item->setMode(0);
  EXPECT_EQ(iconView->image(), shown);
}

TEST(BRNButtonItem, Type5LoadsTaggedImagesFromTheMainBundle) {
  // The process number keeps runs that happen at the same time apart; mkdir fails if the folder
  // already exists, and the ASSERT then stops the test.
  std::string dir = temporaryDirectory() + "bundle_" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  UIImagePtr red = icon({{255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}});
  UIImagePtr blue = icon({{0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}});
  // The file name is the item's tag filled up to three digits, 7 becoming 007, with _n for mode 0
  // and _a for mode 1. Red and blue make it plain which of the two was loaded.
  ASSERT_TRUE(writeFileAtomically(dir + "/007_n.png", UIImagePNGRepresentation(red)));
  ASSERT_TRUE(writeFileAtomically(dir + "/007_a.png", UIImagePNGRepresentation(blue)));
  // The other tests of this program read the built bundle: it comes back however this one ends.
  struct ResourcesOverride {
    std::optional<std::string> previous;
    explicit ResourcesOverride(const std::string& dir) {
      // Copied before setenv, which may invalidate the pointer that getenv returned. An empty
      // optional means that the variable was not set, and the destructor then removes it.
      if (const char* value = std::getenv("FACESWAP_RESOURCES")) previous = value;
      ::setenv("FACESWAP_RESOURCES", dir.c_str(), 1);
    }
    ~ResourcesOverride() {
      if (previous)
        ::setenv("FACESWAP_RESOURCES", previous->c_str(), 1);
      else
        ::unsetenv("FACESWAP_RESOURCES");
    }
  } resources(dir);

  UIView parent(CGRectMake(0, 0, 375, 100));
  // No icon is passed, so a picture that appears after updateMode must have come from the folder,
  // through tag 7.
  auto item = BRNButtonItem::createButton2(parent, CGRectMake(0, 0, 75, 80),
                                           CGRectMake(25, 5, 25, 25), 10, 7, nullptr, "", 0);
  item->setType(5);
  item->updateMode();
  ASSERT_TRUE(item->imageview()->image());
  EXPECT_EQ(pixelOf(item->imageview()->image(), 0, 0).r, 255);
  item->setMode(1);
  ASSERT_TRUE(item->activeimage());
  EXPECT_EQ(pixelOf(item->imageview()->image(), 0, 0).b, 255);
  // A tag with no images shows an empty icon.
  auto other = BRNButtonItem::createButton2(parent, CGRectMake(0, 0, 75, 80),
                                            CGRectMake(25, 5, 25, 25), 10, 8, nullptr, "", 0);
  other->setType(5);
  other->updateMode();
  EXPECT_FALSE(other->imageview()->image());
}

TEST(BRNButtonItem, TouchesSetTheLookTheDelegateChooses) {
  TestRunLoop loop;
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  auto bar = std::make_shared<Bar>();
  // The item covers x 100 to 175 and y 100 to 180 of the window. Its icon frame covers 125 to 150
  // and 105 to 130, so (130, 110) is on the icon, while (130, 400) is far below the item.
  auto item =
      BRNButtonItem::createButton2(*window, CGRectMake(100, 100, 75, 80), CGRectMake(25, 5, 25, 25),
                                   10, 2, icon({kBlack, kWhite, kWhite, kBlack}), "Eyebrow", 0);
  item->setDelegate(bar);

  // Press shows the active look; sliding off and releasing restores the former one.
  window->sendTouch(UITouchPhaseBegan, CGPointMake(130, 110));
  EXPECT_EQ(item->mode(), 1);
  EXPECT_EQ(item->oldmode(), 0);
  window->sendTouch(UITouchPhaseMoved, CGPointMake(130, 400));
  window->sendTouch(UITouchPhaseEnded, CGPointMake(130, 400));
  EXPECT_EQ(item->mode(), 0);
  EXPECT_EQ(bar->clicks, 0);

  // Release inside: the delegate's answer is the new mode, and the item blinks.
  bar->answer = 0;
  window->tap(CGPointMake(130, 150));  // on the title: labels let the touch through
  EXPECT_EQ(bar->clicks, 1);
  EXPECT_EQ(item->mode(), 0);
  // The item's own alpha is back at 1 at once, while the value on screen starts at 0.2 and climbs.
  // After 0.15 seconds it is in between, and after 0.35 seconds the blink is over.
  EXPECT_EQ(item->alpha(), 1);
  EXPECT_NEAR(item->presentation().alpha, 0.2, 1e-9);
  loop.advance(0.15);
  EXPECT_GT(item->presentation().alpha, 0.2);
  EXPECT_LT(item->presentation().alpha, 1);
  loop.advance(0.2);
  EXPECT_EQ(item->presentation().alpha, 1);

  // A cancelled touch restores too.
  item->setMode(1);
  window->sendTouch(UITouchPhaseBegan, CGPointMake(130, 110));
  window->sendTouch(UITouchPhaseCancelled, CGPointMake(130, 110));
  EXPECT_EQ(item->mode(), 1);

  // Without a delegate a tap toggles the mode the item had before the touch.
  item->setDelegate({});
  window->tap(CGPointMake(130, 110));
  EXPECT_EQ(item->mode(), 0);
  window->tap(CGPointMake(130, 110));
  EXPECT_EQ(item->mode(), 1);
  window->tap(CGPointMake(130, 110));
  EXPECT_EQ(item->mode(), 0);
}

TEST(BRNButtonItem, ActiveLookRendersTheSkyBlueBorder) {
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 80, 80));
  root->setBackgroundColor(UIColor::whiteColor());
  std::vector<Pixel> black(16, kBlack);
  // A font size of 0 leaves the title out. The black icon on a white root makes each outcome
  // distinct: the blue border, the black icon and the white background cannot be taken for one
  // another.
  auto item = BRNButtonItem::createButton2(
      *root, CGRectMake(0, 0, 80, 80), CGRectMake(20, 10, 40, 40), 0, 1, icon(black, 4, 4), "", 0);
  item->setMode(1);
  ViewRenderer renderer(1);
  renderer.renderFull(*root);
  RGBAPixel edge = renderer.pixelAt(40, 10);  // top edge of the icon view
  // A tolerance of 3 leaves room for rounding when the border is drawn.
  EXPECT_NEAR(edge.r, 52, 3);
  EXPECT_NEAR(edge.g, 152, 3);
  EXPECT_NEAR(edge.b, 219, 3);
  RGBAPixel middle = renderer.pixelAt(40, 30);
  EXPECT_EQ(middle.r, 0);
  item->setMode(0);
  // The picture has to be drawn again after the mode change; pixelAt reads from what the renderer
  // last drew.
  renderer.renderFull(*root);
  EXPECT_EQ(renderer.pixelAt(40, 10).r, 0) << "no border: the icon reaches the edge";
}
