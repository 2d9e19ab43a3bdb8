// Stretchable images, pattern colours and a button's adjusted and tinted pictures, read back
// from rendered pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/ViewRenderer.h"

namespace {

// Draws pictures with known pixels and reads the result back, so that scaling, tiling and tinting
// are checked by exact colour. Source pictures encode each pixel's position in its channels, which
// lets a test tell which source pixel ended up at a given place. Rendered views are read through
// the renderer, while button pictures are read straight from the image the button says it shows.
// Each reading becomes the same four-number value, so comparison and failure text are shared.
struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

std::string text(const Rgba& p) {
  return std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," +
         std::to_string(p.a);
}

// An opaque picture whose every pixel says where it is.
std::vector<std::uint8_t> positionPixels(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      // Red gives the column and green the row, in steps of 5. For the largest picture here that
      // is 49 x 5 = 245, which still fits a byte.
      p[0] = static_cast<std::uint8_t>(x * 5);
      p[1] = static_cast<std::uint8_t>(y * 5);
      // Blue mixes both coordinates and may wrap past 255, so it serves as a further check and not
      // as a position by itself.
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 3) & 255);
      p[3] = 255;
    }
  return pixels;
}

Rgba sourceAt(const std::vector<std::uint8_t>& pixels, int width, int x, int y) {
  const std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

Rgba renderedAt(const ViewRenderer& renderer, int x, int y) {
  RGBAPixel p = renderer.pixelAt(x, y);
  return {p.r, p.g, p.b, p.a};
}

Rgba imagePixel(const UIImage& image, int x, int y) {
  const std::uint8_t* p = image.CGImage()->row(static_cast<std::size_t>(y)) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(StretchableImage, CornersStayPixelExactWhateverTheSize) {
  // A 50 x 50 border picture with caps of 23 on every side, as the crop rectangle's border.
  const auto pixels = positionPixels(50, 50);
  auto border = UIImage::imageWithRGBA(pixels.data(), 50, 50)
                    ->resizableImageWithCapInsets(UIEdgeInsetsMake(23, 23, 23, 23));
  ASSERT_TRUE(border && border->isResizable());
  struct Case {
    int width, height;
  };
  // Wider than the picture, and lower than its two caps together (the corners then meet in the
  // middle, trimmed, never squeezed).
  for (const Case c : {Case{100, 40}, Case{160, 120}, Case{60, 60}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    auto view = std::make_shared<UIImageView>(CGRectMake(0, 0, c.width, c.height));
    view->setImage(border);
    ViewRenderer renderer(1);
    renderer.renderFull(*view);
    // A cap can take up no more than half the side. At 100 x 40 the vertical caps shrink from 23
    // to 20, while the horizontal ones stay at 23.
    const int capX = std::min(23, c.width / 2), capY = std::min(23, c.height / 2);
    int mismatches = 0;
    for (int y = 0; y < capY; ++y)
      for (int x = 0; x < capX; ++x) {
        // Pairs an output pixel with the source pixel at the same distance from the same corner.
        // In the 50-pixel source the last index is 49, so x = 2 from the right compares column 47.
        const struct {
          int outX, outY, inX, inY;
        } corners[] = {{x, y, x, y},
                       {c.width - 1 - x, y, 49 - x, y},
                       {x, c.height - 1 - y, x, 49 - y},
                       {c.width - 1 - x, c.height - 1 - y, 49 - x, 49 - y}};
        for (const auto& k : corners) {
          const Rgba want = sourceAt(pixels, 50, k.inX, k.inY);
          const Rgba got = renderedAt(renderer, k.outX, k.outY);
          // The count goes up for each wrong pixel, but only the first three are described, so a
          // broken picture does not flood the output.
          if (!(want == got) && mismatches++ < 3) {
            ADD_FAILURE() << "at " << k.outX << "," << k.outY << " got " << text(got) << " want "
                          << text(want);
          }
        }
      }
    EXPECT_EQ(mismatches, 0);
    // The top edge between the corners repeats the picture's middle column band.
    if (c.width > 46) {
      // Green depends on the row alone, so row 2 must read 10 whichever of the middle columns 23
      // to 26 was repeated there.
      EXPECT_EQ(renderedAt(renderer, c.width / 2, 2).g, sourceAt(pixels, 50, 24, 2).g);
    }
  }
}

TEST(StretchableImage, CapsAreKeptSaneAndTheCopySharesThePixels) {
  const auto pixels = positionPixels(10, 10);
  auto image = UIImage::imageWithRGBA(pixels.data(), 10, 10, 0, true, 2);  // 5 x 5 points
  // A negative top and an infinite left are both replaced by 0, as the checks below require.
  auto sane = image->resizableImageWithCapInsets(UIEdgeInsetsMake(-1, 1.0 / 0.0, 4, 4));
  // Compares the pointers, so an equal copy of the pixels would not pass.
  EXPECT_EQ(sane->CGImage(), image->CGImage());
  EXPECT_EQ(sane->capInsets().top, 0);
  EXPECT_EQ(sane->capInsets().left, 0);
  // 4 + 4 on a 5-point side leaves at least a pixel (half a point) between them.
  EXPECT_LE(sane->capInsets().left + sane->capInsets().right, 4.5);
  EXPECT_LE(sane->capInsets().top + sane->capInsets().bottom, 4.5 + 1e-9);
  // The caps belong to the returned image, and the one it was made from stays as it was.
  EXPECT_FALSE(image->isResizable());
}

TEST(PatternColour, TheImageRepeatsFromTheViewsTopLeftBothWays) {
  const auto pixels = positionPixels(8, 6);
  auto tile = UIImage::imageWithRGBA(pixels.data(), 8, 6);
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 60, 50));
  root->setBackgroundColor(UIColor::whiteColor());
  // 13 and 7 are not multiples of the 8 x 6 tile. A pattern anchored at the root's corner would be
  // shifted by 5 and 1 pixels and fail.
  auto view = std::make_shared<UIView>(CGRectMake(13, 7, 40, 30));
  view->setBackgroundColor(UIColor::colorWithPatternImage(tile));
  root->addSubview(view);
  ViewRenderer renderer(1);
  renderer.renderFull(*root);
  int mismatches = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      // The remainder picks the tile pixel, so x = 10, y = 7 must show source pixel 2, 1. The view
      // holds five whole tiles each way.
      const Rgba want = sourceAt(pixels, 8, x % 8, y % 6);
      const Rgba got = renderedAt(renderer, 13 + x, 7 + y);
      if (!(want == got) && mismatches++ < 3) {
        ADD_FAILURE() << "at " << x << "," << y << " got " << text(got) << " want " << text(want);
      }
    }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(renderedAt(renderer, 5, 5), (Rgba{255, 255, 255, 255}));
  // Without an image there is no colour object at all, so callers can get null back.
  EXPECT_EQ(UIColor::colorWithPatternImage(nullptr), nullptr);
}

TEST(ButtonLooks, PicturesAreAdjustedPerStateAndTintedOnSystemButtons) {
  std::vector<std::uint8_t> grey(4 * 4 * 4, 200);
  // The fill also set alpha to 200, so every fourth byte is raised to 255 to make the picture
  // opaque.
  for (std::size_t i = 3; i < grey.size(); i += 4) grey[i] = 255;
  auto picture = UIImage::imageWithRGBA(grey.data(), 4, 4);  // opaque (200, 200, 200)
  struct Case {
    const char* name;
    UIButtonType type;
    std::function<void(UIButton&)> setup;
    Rgba shown;
  };
  // The expected values are premultiplied. Pressing halves 200 to 100 and keeps alpha. Disabling
  // scales all four channels by 0.4, giving 200 x 0.4 = 80 and 255 x 0.4 = 102. A pressed system
  // button shows its tint at 0.2, and 255 x 0.2 = 51.
  const std::vector<Case> cases = {
      {"normal", UIButtonTypeCustom, nullptr, {200, 200, 200, 255}},
      {"pressed: darker",
       UIButtonTypeCustom,
       [](UIButton& b) { b.setHighlighted(true); },
       {100, 100, 100, 255}},
      {"disabled: fainter",
       UIButtonTypeCustom,
       [](UIButton& b) { b.setEnabled(false); },
       {80, 80, 80, 102}},
      {"pressed without the adjustment",
       UIButtonTypeCustom,
       [](UIButton& b) {
         b.setAdjustsImageWhenHighlighted(false);
         b.setHighlighted(true);
       },
       {200, 200, 200, 255}},
      {"disabled without the adjustment",
       UIButtonTypeCustom,
       [](UIButton& b) {
         b.setAdjustsImageWhenDisabled(false);
         b.setEnabled(false);
       },
       {200, 200, 200, 255}},
      {"a state with its own picture shows it as it is",
       UIButtonTypeCustom,
       [&](UIButton& b) {
         std::vector<std::uint8_t> white(4 * 4 * 4, 255);
         // With a picture set for the highlighted state, the darkening is left out: white stays
         // 255 and does not become 127.
         b.setImage(UIImage::imageWithRGBA(white.data(), 4, 4), UIControlStateHighlighted);
         b.setHighlighted(true);
       },
       {255, 255, 255, 255}},
      {"system: the tint at the picture's coverage",
       UIButtonTypeSystem,
       [](UIButton& b) { b.setTintColor(UIColor::colorWithRed(1, 0, 0, 1)); },
       {255, 0, 0, 255}},
      {"system, pressed: the tint faded",
       UIButtonTypeSystem,
       [](UIButton& b) {
         b.setTintColor(UIColor::colorWithRed(1, 0, 0, 1));
         b.setHighlighted(true);
       },
       {51, 0, 0, 51}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UIButton button(CGRectMake(0, 0, 40, 40), c.type);
    button.setImage(picture, UIControlStateNormal);
    button.setBackgroundImage(picture, UIControlStateNormal);
    // The setup runs after the normal pictures are set, so it changes a button that already has
    // them. The plain case has no setup, and calling an empty function would throw.
    if (c.setup) c.setup(button);
    UIImagePtr shown = button.displayedImage();
    ASSERT_TRUE(shown);
    const Rgba got = imagePixel(*shown, 1, 1);  // premultiplied
    EXPECT_EQ(got, c.shown) << text(got);
    // The image view must hold the very object that was read above, so the check covers what is
    // really put on show.
    EXPECT_EQ(button.imageView()->image(), shown);
  }
  // The background follows the same rule, and so does a stretchable one keep its caps.
  UIButton button(CGRectMake(0, 0, 40, 40));
  button.setBackgroundImage(picture->resizableImageWithCapInsets(UIEdgeInsetsMake(1, 1, 1, 1)),
                            UIControlStateNormal);
  button.setHighlighted(true);
  // Pixel 0, 0 lies inside a cap and is halved like the rest, and the adjusted picture must still
  // be stretchable.
  EXPECT_EQ(imagePixel(*button.displayedBackgroundImage(), 0, 0), (Rgba{100, 100, 100, 255}));
  EXPECT_TRUE(button.displayedBackgroundImage()->isResizable());
}
