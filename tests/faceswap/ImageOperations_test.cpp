/*
 * Checks the image helpers pixel by pixel: straightening, limiting, cropping, scaling, merging,
 * flipping, alpha handling and the answers to bad input. colourOf gives pixels colours that can be
 * told apart, imageFrom turns a colour function into an image, and at reads the raw result back.
 * For rotated camera pictures, cameraImage places upright pixels where storedPosition says they
 * are stored and flags the image through orientationForExif. A test can then state its expectation
 * in upright coordinates, whatever the stored orientation.
 */
#include "faceswap/ImageOperations.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Colour = std::array<std::uint8_t, 4>;

// Distinct opaque colours per pixel index.
Colour colourOf(int index) {
  // The product is taken before the remainder, so red is 20 + (37 * index) % 230 and stays within
  // 20..249; the other two channels stay in a byte as well. Index 1 gives (57, 177, 113). As 37
  // and 230 share no factor, red alone differs for the first 230 indices.
  return {static_cast<std::uint8_t>(20 + 37 * index % 230),
          static_cast<std::uint8_t>(200 - 23 * index % 190),
          static_cast<std::uint8_t>(60 + 53 * index % 190), 255};
}

// Collects the pixels row by row in raw order. The orientation is just a flag on the image, so a
// caller who wants a turned picture has to supply pixels that are already turned.
UIImagePtr imageFrom(int w, int h, const std::function<Colour(int, int)>& pixel,
                     UIImageOrientation orientation = UIImageOrientationUp, CGFloat scale = 1) {
  std::vector<std::uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Colour c = pixel(x, y);
      px.insert(px.end(), c.begin(), c.end());
    }
  return UIImage::imageWithRGBA(px.data(), w, h, 0, true, scale, orientation);
}

// Reads the stored grid and ignores the orientation flag, so x and y are upright coordinates only
// for an image flagged up. Alpha is included.
Colour at(const UIImagePtr& image, int x, int y) {
  const std::uint8_t* p = image->CGImage()->row(static_cast<std::size_t>(y)) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// Pixels of the stored grid, unlike size(), which follows orientation and scale.
int rawWidth(const UIImagePtr& image) { return static_cast<int>(image->CGImage()->width()); }
int rawHeight(const UIImagePtr& image) { return static_cast<int>(image->CGImage()->height()); }

// Where upright pixel (x, y) of a W x H picture is stored in the raw grid of a camera image
// with the given EXIF orientation (1..8): the stored row and column.
struct Stored {
  int column, row;
};
// For 5 to 8 the raw grid is H wide and W high, so upright y picks the column and x the row. With
// W = 3, H = 2 and orientation 6, the upright corner (0, 0) lands in column 0, row 3 - 1 - 0 = 2,
// the bottom left of a 2 x 3 grid.
Stored storedPosition(int exif, int x, int y, int W, int H) {
  switch (exif) {
    case 2:
      return {W - 1 - x, y};
    case 3:
      return {W - 1 - x, H - 1 - y};
    case 4:
      return {x, H - 1 - y};
    case 5:
      return {y, x};
    case 6:
      return {y, W - 1 - x};
    case 7:
      return {H - 1 - y, W - 1 - x};
    case 8:
      return {H - 1 - y, x};
    default:
      return {x, y};
  }
}

// Indexed by the EXIF number itself, because the UIImageOrientation values are numbered in another
// order. Entry 0 only fills the gap before 1, and a number outside 0..8 would read past the table.
UIImageOrientation orientationForExif(int exif) {
  static const UIImageOrientation table[9] = {
      UIImageOrientationUp,           UIImageOrientationUp,
      UIImageOrientationUpMirrored,   UIImageOrientationDown,
      UIImageOrientationDownMirrored, UIImageOrientationLeftMirrored,
      UIImageOrientationRight,        UIImageOrientationRightMirrored,
      UIImageOrientationLeft};
  return table[exif];
}

// The raw grid a camera stores for an upright W x H picture `upright`.
UIImagePtr cameraImage(int exif, int W, int H, const std::function<Colour(int, int)>& upright) {
  // Orientations 5 to 8 exchange rows and columns, so the raw grid has its sides swapped.
  const bool transposed = exif >= 5;
  const int rw = transposed ? H : W, rh = transposed ? W : H;
  std::vector<Colour> grid(static_cast<std::size_t>(rw * rh));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const Stored s = storedPosition(exif, x, y, W, H);
      // storedPosition maps upright pixels one to one onto raw cells, so the loops fill the whole
      // grid with no cell written twice.
      grid[static_cast<std::size_t>(s.row * rw + s.column)] = upright(x, y);
    }
  return imageFrom(
      rw, rh, [&](int c, int r) { return grid[static_cast<std::size_t>(r * rw + c)]; },
      orientationForExif(exif));
}

TEST(ImageOperations, EveryOrientationEndsUprightPixelForPixel) {
  // Unequal sides make a forgotten swap of width and height show up, and the six pixels all have
  // different colours.
  const int W = 3, H = 2;
  auto upright = [&](int x, int y) { return colourOf(y * W + x); };
  for (int exif = 1; exif <= 8; ++exif) {
    SCOPED_TRACE(testing::Message() << "EXIF orientation " << exif);
    const UIImagePtr camera = cameraImage(exif, W, H, upright);
    ASSERT_TRUE(camera);
    // The reported size is already the upright one, 3 x 2, even when the raw grid is 2 x 3.
    EXPECT_EQ(camera->size().width, W);
    EXPECT_EQ(camera->size().height, H);
    for (auto fix : {fixOrientation, fixrotation}) {
      const UIImagePtr fixed = fix(camera);
      ASSERT_TRUE(fixed);
      EXPECT_EQ(fixed->imageOrientation(), UIImageOrientationUp);
      ASSERT_EQ(rawWidth(fixed), W);
      ASSERT_EQ(rawHeight(fixed), H);
      // Exact equality is required, so straightening may move pixels but not blend them.
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) EXPECT_EQ(at(fixed, x, y), upright(x, y)) << x << "," << y;
    }
  }
}

TEST(ImageOperations, FixOrientationKeepsTheSourceFormat) {
  const UIImagePtr up = imageFrom(2, 2, [](int x, int y) { return colourOf(x + 2 * y); });
  EXPECT_EQ(fixOrientation(up), up);  // upright: the receiver itself
  // An opaque (decoded-JPEG-like) image stays without alpha after straightening.
  auto opaque = std::make_shared<const CGImage>(up->CGImage()->width(), up->CGImage()->height(),
                                                up->CGImage()->bytesPerRow(), up->CGImage(),
                                                up->CGImage()->pixels(), kCGImageAlphaNoneSkipLast);
  // Scale 2 and a turned orientation give both functions work to do and a scale they could lose.
  const UIImagePtr turned = UIImage::imageWithCGImage(opaque, 2, UIImageOrientationLeft);
  const UIImagePtr fixed = fixOrientation(turned);
  ASSERT_TRUE(fixed);
  // The two straighteners differ here: fixOrientation keeps the image without alpha but returns
  // scale 1, while fixrotation adds alpha and keeps scale 2. They cannot be exchanged blindly.
  EXPECT_FALSE(hasAlpha(fixed));
  EXPECT_EQ(fixed->scale(), 1);
  EXPECT_TRUE(hasAlpha(fixrotation(turned)));
  EXPECT_EQ(fixrotation(turned)->scale(), 2);
}

TEST(ImageOperations, LimitSizeTable) {
  // The longer side becomes n and the other follows in proportion. For 500 x 1003 that is 500 *
  // 768 / 1003, about 382.9, and 380 is expected, the next multiple of 4 below; 3000 x 7 gives
  // 4.78 and so 4. Smaller results are not taken down to 0: 3000 x 3 gives 2.05 and keeps 2, and
  // 3000 x 1 gives 0.68 and keeps 1.
  struct Case {
    int w, h;
    CGFloat scale;
    UIImageOrientation orientation;
    int n;
    int expectW, expectH;  // pixels of the result; 0: the receiver (straightened) itself
  } cases[] = {
      {1000, 500, 1, UIImageOrientationUp, 768, 768, 384},
      {500, 1003, 1, UIImageOrientationUp, 768, 380, 768},
      {768, 768, 1, UIImageOrientationUp, 768, 0, 0},
      {300, 200, 1, UIImageOrientationUp, 768, 0, 0},
      {1000, 1000, 1, UIImageOrientationUp, 768, 768, 768},
      {2000, 1000, 2, UIImageOrientationUp, 768, 768, 384},  // 1000 x 500 points at scale 2
      {3000, 3, 1, UIImageOrientationUp, 2048, 2048, 2},     // never a side of 0
      {3, 3000, 1, UIImageOrientationUp, 2048, 2, 2048},
      {3000, 1, 1, UIImageOrientationUp, 2048, 2048, 1},
      {3000, 7, 1, UIImageOrientationUp, 2048, 2048, 4},
      {500, 1000, 1, UIImageOrientationRight, 768, 768, 384},  // raw portrait shown landscape
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " scale " << c.scale << " n " << c.n);
    const UIImagePtr image = imageFrom(
        c.w, c.h, [](int x, int y) { return colourOf((x / 7 + y / 5) % 9); }, c.orientation,
        c.scale);
    const UIImagePtr limited = limitSize(image, c.n);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->imageOrientation(), UIImageOrientationUp);
    if (c.expectW == 0) {
      // The same pointer is expected, not an equal copy. This covers a side exactly at the limit,
      // 768, and a smaller picture, which is not enlarged.
      EXPECT_EQ(limited, image);
    } else {
      EXPECT_EQ(rawWidth(limited), c.expectW);
      EXPECT_EQ(rawHeight(limited), c.expectH);
      // The result counts one pixel per point, even when the source had scale 2.
      EXPECT_EQ(limited->scale(), 1);
    }
  }
}

// The centred square of a 300 x 200 picture is columns 50..249, exactly the green ones. A square
// one column off would take in red or blue.
TEST(ImageOperations, LimitSqTakesTheCentredSquare) {
  // 300 x 200: 50 red columns, 200 green, 50 blue.
  auto stripes = [](int x, int) -> Colour {
    if (x < 50) return {255, 0, 0, 255};
    if (x >= 250) return {0, 0, 255, 255};
    return {0, 255, 0, 255};
  };
  struct Case {
    int w, h;
    UIImageOrientation orientation;
  } cases[] = {{300, 200, UIImageOrientationUp}, {200, 300, UIImageOrientationLeft}};
  for (const Case& c : cases) {
    UIImagePtr image;
    if (c.orientation == UIImageOrientationUp) {
      image = imageFrom(c.w, c.h, [&](int x, int y) { return stripes(x, y); });
    } else {
      // Raw 200 x 300 flagged left: the upright picture is the 300 x 200 stripes.
      image = cameraImage(8, 300, 200, stripes);
    }
    const UIImagePtr square = limitSq(image, 100);
    ASSERT_TRUE(square);
    EXPECT_EQ(rawWidth(square), 100);
    EXPECT_EQ(rawHeight(square), 100);
    // Steps of 9 run 0, 9, ... 99, so the first and last rows and columns are among the samples,
    // where colour from beyond the crop would bleed in.
    for (int y = 0; y < 100; y += 9)
      for (int x = 0; x < 100; x += 9) EXPECT_EQ(at(square, x, y), (Colour{0, 255, 0, 255}));
  }
}

TEST(ImageOperations, CropsPickTheRegionOfTheUprightPicture) {
  const int W = 6, H = 4;
  auto upright = [&](int x, int y) { return colourOf(y * W + x); };
  // The upright, half-turned and two quarter-turned cases, without the mirrored ones.
  for (int exif : {1, 3, 6, 8}) {
    SCOPED_TRACE(testing::Message() << "EXIF orientation " << exif);
    const UIImagePtr camera = cameraImage(exif, W, H, upright);
    // cropToSize with mode 5: the bottom-right 2 x 1.
    const UIImagePtr corner = cropToSize(camera, CGSizeMake(2, 1), 5);
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->imageOrientation(), UIImageOrientationUp);
    ASSERT_EQ(rawWidth(corner), 2);
    ASSERT_EQ(rawHeight(corner), 1);
    // In a 6 x 4 picture the bottom-right 2 x 1 is columns 4 and 5 of row 3.
    EXPECT_EQ(at(corner, 0, 0), upright(4, 3));
    EXPECT_EQ(at(corner, 1, 0), upright(5, 3));
    // cropImage with a rectangle of the upright picture.
    const UIImagePtr part = cropImage(camera, CGRectMake(1, 2, 3, 1));
    ASSERT_TRUE(part);
    ASSERT_EQ(rawWidth(part), 3);
    // The crop starts at column 1 of row 2, so result column x is upright column 1 + x.
    for (int x = 0; x < 3; ++x) EXPECT_EQ(at(part, x, 0), upright(1 + x, 2));
  }
  // Modes outside 1..8 crop from the top-left corner.
  const UIImagePtr image = imageFrom(W, H, upright);
  for (int mode : {0, 9, -1}) {
    const UIImagePtr part = cropToSize(image, CGSizeMake(2, 2), mode);
    ASSERT_TRUE(part);
    EXPECT_EQ(at(part, 0, 0), upright(0, 0));
    EXPECT_EQ(at(part, 1, 1), upright(1, 1));
  }
}

TEST(ImageOperations, ScaleToFitSizeTurnsANonUprightImageOnce) {
  // Upright 8 x 4: left half red, right half blue; stored turned (EXIF 6).
  auto halves = [](int x, int) -> Colour {
    return x < 4 ? Colour{255, 0, 0, 255} : Colour{0, 0, 255, 255};
  };
  // Stored as 4 x 8 with the blue half above the red one, so pixels that were never turned would
  // show the halves stacked instead of side by side.
  const UIImagePtr camera = cameraImage(6, 8, 4, halves);
  const UIImagePtr fitted = scaleToFitSize(camera, CGSizeMake(4, 4));
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->imageOrientation(), UIImageOrientationUp);
  EXPECT_EQ(fitted->scale(), 2);
  // Fitting 8 x 4 into 4 x 4 keeps the proportions: the width sets the factor 4 / 8, and the
  // height becomes 2.
  ASSERT_EQ(rawWidth(fitted), 4);
  ASSERT_EQ(rawHeight(fitted), 2);
  // Both rows are checked at the left and right ends. A turn too many or too few would put red and
  // blue in different rows and fail one of the pair.
  EXPECT_EQ(at(fitted, 0, 0)[0], 255);
  EXPECT_EQ(at(fitted, 0, 1)[0], 255);
  EXPECT_EQ(at(fitted, 3, 0)[2], 255);
  EXPECT_EQ(at(fitted, 3, 1)[2], 255);
}

TEST(ImageOperations, MergeCoversTheRectangleWithTheSecondImage) {
  const UIImagePtr base = imageFrom(4, 3, [](int x, int y) { return colourOf(x + 4 * y); });
  // Red 9 lies below the smallest red of colourOf, 20, so a patch pixel cannot be mistaken for one
  // of the base.
  const UIImagePtr patch = imageFrom(2, 2, [](int, int) { return Colour{9, 8, 7, 255}; });
  const UIImagePtr whole = mergeImage(base, CGRectMake(0, 0, 4, 3), patch);
  ASSERT_TRUE(whole);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at(whole, x, y), (Colour{9, 8, 7, 255}));
  // A 1 x 1 rectangle at the top-left corner (top-left origin).
  const UIImagePtr dot = mergeImage(base, CGRectMake(0, 0, 1, 1), patch);
  EXPECT_EQ(at(dot, 0, 0), (Colour{9, 8, 7, 255}));
  EXPECT_EQ(at(dot, 1, 0), colourOf(1));
  // With a bottom-left origin the rectangle would have covered this pixel instead of (0, 0).
  EXPECT_EQ(at(dot, 0, 2), colourOf(8));
  // A translucent base keeps its pixels, alpha and all, outside the rectangle.
  const UIImagePtr glass = imageFrom(4, 3, [](int x, int y) {
    const Colour c = colourOf(x + 4 * y);
    // Alpha is 40, 90, 140 and 190 across the columns.
    const int alpha = 40 + 50 * x;
    // The colours are multiplied by alpha beforehand, the form in which a bitmap context holds
    // them. Red 20 at alpha 40 becomes 20 * 40 / 255 = 3.
    auto times = [alpha](int v) { return static_cast<std::uint8_t>(v * alpha / 255); };
    return Colour{times(c[0]), times(c[1]), times(c[2]), static_cast<std::uint8_t>(alpha)};
  });
  const UIImagePtr corner = mergeImage(glass, CGRectMake(3, 2, 1, 1), patch);
  ASSERT_TRUE(corner);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      // The one pixel covered by the rectangle; it is checked after the loop and must be the
      // opaque patch.
      if (x == 3 && y == 2) continue;
      EXPECT_EQ(at(corner, x, y), at(glass, x, y)) << x << "," << y;
    }
  EXPECT_EQ(at(corner, 3, 2), (Colour{9, 8, 7, 255}));
}

TEST(ImageOperations, FlipsAndQuarterTurnsArePixelExact) {
  const UIImagePtr image = imageFrom(3, 2, [](int x, int y) { return colourOf(x + 3 * y); });
  const UIImagePtr vertical = verticalFlip(image);
  const UIImagePtr horizontal = horizontalFlip(image);
  const UIImagePtr turned = rotateInDegrees(image, 90);
  ASSERT_TRUE(vertical && horizontal && turned);
  // A quarter turn swaps the sides, 3 x 2 to 2 x 3. These checks come first because the loop below
  // reads the turned image up to row 2.
  ASSERT_EQ(rawWidth(turned), 2);
  ASSERT_EQ(rawHeight(turned), 3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // The vertical flip exchanges rows and leaves columns alone; the horizontal flip does the
      // reverse.
      EXPECT_EQ(at(vertical, x, 1 - y), colourOf(x + 3 * y));
      EXPECT_EQ(at(horizontal, 2 - x, y), colourOf(x + 3 * y));
      // Counter-clockwise: the top row becomes the left column, read bottom to top.
      EXPECT_EQ(at(turned, y, 2 - x), colourOf(x + 3 * y));
    }
}

TEST(ImageOperations, AlphaBorderCornersAndColour) {
  // JPEG has no alpha channel, so a round trip through it yields an image without one.
  const UIImagePtr opaque =
      UIImage::imageWithData(UIImageJPEGRepresentation(imageFrom(8, 8,
                                                                 [](int, int) {
                                                                   return Colour{200, 100, 50, 255};
                                                                 }),
                                                       0.9));
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(hasAlpha(opaque));
  const UIImagePtr withAlpha = imageWithAlpha(opaque);
  EXPECT_TRUE(hasAlpha(withAlpha));
  // The pixel is fully opaque and still counts: hasAlpha goes by the image's format, not by the
  // alpha values found in it.
  EXPECT_TRUE(hasAlpha(imageFrom(1, 1, [](int, int) { return Colour{1, 2, 3, 255}; })));

  const UIImagePtr bordered = transparentBorderImage(opaque, 2);
  ASSERT_TRUE(bordered);
  // A border of 2 on both sides makes 8 + 2 * 2 = 12, so columns 0, 1, 10 and 11 are transparent
  // and the picture starts at 2.
  ASSERT_EQ(rawWidth(bordered), 12);
  EXPECT_EQ(at(bordered, 0, 0)[3], 0);
  EXPECT_EQ(at(bordered, 11, 5)[3], 0);
  EXPECT_EQ(at(bordered, 6, 6)[3], 255);

  const UIImagePtr rounded = roundedCornerImage(opaque, 4, 0);
  ASSERT_TRUE(rounded);
  // The corner arc of radius 4 is centred at (4, 4). Even the nearest point of this pixel, (1, 1),
  // is about 4.24 away, so the pixel is wholly outside and fully transparent.
  EXPECT_EQ(at(rounded, 0, 0)[3], 0);
  EXPECT_EQ(at(rounded, 4, 4)[3], 255);

  const UIImagePtr dot = imageWithColor(UIColor::colorWithRed(1, 0, 0, 1));
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->size().width, 1);
  EXPECT_EQ(at(dot, 0, 0), (Colour{255, 0, 0, 255}));

  // The shape of a half-covered icon in one colour.
  const UIImagePtr icon = imageFrom(2, 1, [](int x, int) {
    return x == 0 ? Colour{10, 20, 30, 255} : Colour{0, 0, 0, 0};
  });
  const UIImagePtr tinted = imageWithColor(icon, UIColor::colorWithRed(0, 0, 1, 1));
  ASSERT_TRUE(tinted);
  // The icon lends its alpha alone: its own colour (10, 20, 30) is replaced by blue, and the clear
  // pixel stays clear.
  EXPECT_EQ(at(tinted, 0, 0), (Colour{0, 0, 255, 255}));
  EXPECT_EQ(at(tinted, 1, 0), (Colour{0, 0, 0, 0}));
}

TEST(ImageOperations, ResourcesThatDoNotExistAreNull) {
  // A missing image is a null pointer and missing data an empty container, so callers have to test
  // for the two differently.
  EXPECT_FALSE(imageNamedRVL("no-such-image.png"));
  EXPECT_TRUE(dataNamedRVL("no-such-file.bin").empty());
}

TEST(ImageOperations, NullAndDegenerateInputsGiveNull) {
  const UIImagePtr image = imageFrom(4, 4, [](int x, int y) { return colourOf(x + y); });
  EXPECT_FALSE(fixOrientation(nullptr));
  EXPECT_FALSE(limitSize(nullptr, 10));
  // The rectangle starts at (10, 10), beyond the 4 x 4 picture, so nothing is left of it.
  EXPECT_FALSE(cropImage(image, CGRectMake(10, 10, 2, 2)));
  EXPECT_FALSE(scaleToFitSize(image, CGSizeMake(0, 0)));
  EXPECT_FALSE(vImageScaledImage(image, CGSizeMake(0, 5)));
  EXPECT_FALSE(createARGBBitmapContext(-1, 4, 16, 1));
  EXPECT_FALSE(limitSize(image, 0));
  EXPECT_FALSE(limitSize(image, -5));
  const double nan = std::nan("");
  // NaN needs its own test: a comparison such as width <= 0 is false for it, so a plain range
  // check would let it through.
  EXPECT_FALSE(cropImage(image, CGRectMake(nan, 0, 2, 2)));
  EXPECT_FALSE(cropToSize(image, CGSizeMake(nan, nan), 8));
  // 1e30 is finite but fits no integer type, and converting it to one is undefined in C++, so it
  // must be refused before the conversion.
  EXPECT_FALSE(resizedImage(image, CGSizeMake(1e30, 4), kCGInterpolationHigh));
  EXPECT_FALSE(resizedImage(image, CGSizeMake(nan, 4), kCGInterpolationHigh));
  EXPECT_FALSE(scaleByFactor(image, static_cast<float>(nan)));
  EXPECT_FALSE(scaleByFactor(image, 1e30f));
  EXPECT_FALSE(rotateInRadians(image, static_cast<float>(nan)));
  // A valid call through the same function, to show that it does not refuse everything. It
  // stretches 4 x 4 to exactly 8 x 2 without keeping the proportions.
  const UIImagePtr scaled = vImageScaledImage(image, CGSizeMake(8, 2));
  ASSERT_TRUE(scaled);
  EXPECT_EQ(rawWidth(scaled), 8);
  EXPECT_EQ(rawHeight(scaled), 2);
  EXPECT_TRUE(hasAlpha(scaled));
}

}  // namespace
