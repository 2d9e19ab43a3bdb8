/*
 * Runs transferFace from pictures and outlines to a result image, and checks the pixels, the
 * colour offset and the report it leaves. Pictures are made by makeImage or flat, outlines come
 * from synthetic landmarks through outlineOf, and pixelsOf turns a result back into plain bytes.
 * Where a test needs the warped base as a reference, it gets it from the same call with blendFace
 * off. Drawing the mask into a window and converting a picture to an OpenCV matrix are also tested
 * on their own.
 */
#include "faceswap/FaceTransfer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "faceswap/FaceAlign.h"
#include "faceswap/FaceMask.h"
#include "faceswap/FaceOutline.h"
#include "faceswap/PathInterpolation.h"
#include "faceswap/RGBABuffer.h"
#include "platform/graphics/CGContext.h"
#include "tests/faceswap/SyntheticFace.h"

namespace {

// A picture as tightly packed rows, four bytes to a pixel. at() does no bounds check, so width and
// height, or a status that implies them, have to be checked first.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(int x, int y) const {
    return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  }
};

// A null image or a failed conversion gives a Pixels of size 0 by 0 and not a test failure, so
// callers assert the status or the width before they index into it.
Pixels pixelsOf(const UIImagePtr& image) {
  Pixels p;
  RGBABuffer buffer;
  if (!image || imageToRGBA(image, &buffer, 0) != 0) return p;
  p.width = buffer.width;
  p.height = buffer.height;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.pixels);
  p.rgba.assign(bytes, bytes + static_cast<std::size_t>(p.width) * p.height * 4);
  // The bytes were copied into p just above, so the buffer can be released here; returning
  // earlier, between the conversion and this line, would leak it.
  freeRGBAData(nullptr, buffer.pixels);
  return p;
}

// colour is called once per pixel, row by row, and returns red, green and blue; alpha is fixed at
// 255, so the pictures are opaque.
template <typename Fn>
UIImagePtr makeImage(int w, int h, Fn colour) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto c = colour(x, y);
      std::uint8_t* p = &bytes[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 255;
    }
  return UIImage::imageWithRGBA(bytes.data(), w, h);
}

UIImagePtr flat(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return makeImage(w, h, [=](int, int) { return std::array<std::uint8_t, 3>{r, g, b}; });
}

// The outline starts zeroed, so entries past the 27 that are built hold 0. By default the top edge
// follows the eye points; brows switches it to the brow points.
mm outlineOf(const mm& face, bool brows = false) {
  mm o{};
  buildFaceOutline(face, o, brows);
  return o;
}

TEST(TransferFace, FlatFaceOnFlatBaseGivesTheExactColourOffset) {
  const UIImagePtr base = flat(240, 260, 100, 120, 140);
  const UIImagePtr face = flat(200, 220, 130, 100, 141);
  const mm baseOutline = outlineOf(syntheticFace(120, 140, 60, 70));
  const mm faceOutline = outlineOf(syntheticFace(100, 115, 50, 60));
  // None of the expected offsets is -1, so a fix that was not written shows up. The offset is face
  // minus base: 130 - 100 = 30, 100 - 120 = -20 and 141 - 140 = 1.
  rgbfix fix{-1, -1, -1};
  TransferReport report;
  const UIImagePtr result = transferFace(base, baseOutline, face, faceOutline, 0, 16, fix, &report);
  ASSERT_TRUE(result) << report.message;
  EXPECT_EQ(report.status, TransferStatus::Blended) << report.message;
  EXPECT_EQ(fix.r, 30);
  EXPECT_EQ(fix.g, -20);
  EXPECT_EQ(fix.b, 1);
  EXPECT_EQ(result->size().width, 240);
  EXPECT_EQ(result->size().height, 260);

  // Same colours: no offset.
  const UIImagePtr same = flat(200, 220, 100, 120, 140);
  // fix still holds 30, -20, 1 from the first call, so the zeros below also prove that the call
  // overwrites it and does not add to it.
  ASSERT_TRUE(transferFace(base, baseOutline, same, faceOutline, 0, 16, fix, &report));
  EXPECT_EQ(fix.r, 0);
  EXPECT_EQ(fix.g, 0);
  EXPECT_EQ(fix.b, 0);
}

// A face cut by its photo's left edge: the jaw points beyond the photo have no face colour, so
// the offset is measured on the rest alone and equals the whole face's.
TEST(TransferFace, FaceCutByItsPhotosEdgeKeepsTheColourOffset) {
  const UIImagePtr base = flat(240, 260, 100, 120, 140);
  const UIImagePtr face = flat(200, 220, 130, 100, 141);
  const mm baseOutline = outlineOf(syntheticFace(120, 140, 60, 70));
  const mm cutOutline = outlineOf(syntheticFace(20, 115, 50, 60));
  // Guards the set-up: if the synthetic face ever changed so that its jaw fitted inside the photo,
  // the test would still pass but no longer cover the cut edge.
  ASSERT_LT(cutOutline.x[0], 0) << "the jaw must run off the face's photo";
  rgbfix fix{-1, -1, -1};
  TransferReport report;
  ASSERT_TRUE(transferFace(base, baseOutline, face, cutOutline, 0, 16, fix, &report))
      << report.message;
  EXPECT_EQ(fix.r, 30);
  EXPECT_EQ(fix.g, -20);
  EXPECT_EQ(fix.b, 1);
}

TEST(TransferFace, OutsideTheRegionTheResultIsTheWarpedBase) {
  // The pattern changes from pixel to pixel, so a shift by even one pixel outside the region would
  // show; a flat base would hide it.
  const UIImagePtr base = makeImage(300, 280, [](int x, int y) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x * 7 % 256),
                                       static_cast<std::uint8_t>(y * 3 % 256),
                                       static_cast<std::uint8_t>((x * y) % 256)};
  });
  const UIImagePtr face = makeImage(220, 240, [](int x, int y) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(200 - x / 4),
                                       static_cast<std::uint8_t>(150 + y / 8), 90};
  });
  const mm baseOutline = outlineOf(syntheticFace(150, 150, 70, 80));
  const mm faceOutline = outlineOf(syntheticFace(110, 125, 60, 70));
  rgbfix fix{};
  // The warp itself moves base pixels, so the original picture cannot serve as the reference. The
  // run without blending gives the same warped base with no face on it.
  TransferOptions warpOnly;
  warpOnly.blendFace = false;
  TransferReport report;
  const Pixels warped =
      pixelsOf(transferFace(base, baseOutline, face, faceOutline, 0, 16, fix, &report, warpOnly));
  // The same report is filled again by the next call, so this status has to be checked before
  // that. The region used below belongs to the second, blended run.
  EXPECT_EQ(report.status, TransferStatus::WarpedBaseOnly);
  const Pixels result =
      pixelsOf(transferFace(base, baseOutline, face, faceOutline, 0, 16, fix, &report));
  ASSERT_EQ(report.status, TransferStatus::Blended) << report.message;
  ASSERT_EQ(result.width, 300);
  ASSERT_EQ(result.height, 280);
  ASSERT_EQ(warped.width, 300);
  int changedInside = 0;
  for (int y = 0; y < result.height; ++y)
    for (int x = 0; x < result.width; ++x) {
      // The region is half open: with regionX = 50 and regionWidth = 100, columns 50 to 149 are
      // inside and 150 is not.
      const bool inside = x >= report.regionX && x < report.regionX + report.regionWidth &&
                          y >= report.regionY && y < report.regionY + report.regionHeight;
      const bool same = std::equal(result.at(x, y), result.at(x, y) + 4, warped.at(x, y));
      if (!inside)
        ASSERT_TRUE(same) << x << "," << y;
      else if (!same)
        ++changedInside;
    }
  // Without this the test would also pass if the blend changed nothing; more than a quarter of the
  // region must differ from the warped base.
  EXPECT_GT(changedInside, report.regionWidth * report.regionHeight / 4);
  // The region is the mask's box plus its margins, inside the image.
  EXPECT_GE(report.regionX, 0);
  EXPECT_LE(report.regionX + report.regionWidth, 300);
}

TEST(TransferFace, ATexturedFaceAppearsAtItsAlignedPosition) {
  // A dark marker on the face's nose; after the swap it sits where the alignment maps it.
  const mm facePoints = syntheticFace(110, 120, 55, 65);
  const float noseX = facePoints.x[30], noseY = facePoints.y[30];
  const UIImagePtr face = makeImage(220, 240, [&](int x, int y) {
    // At most 3 pixels from the nose point on either axis, which makes a square up to 7 pixels
    // wide.
    const bool marker = std::abs(x - noseX) <= 3 && std::abs(y - noseY) <= 3;
    return marker ? std::array<std::uint8_t, 3>{20, 20, 20}
                  : std::array<std::uint8_t, 3>{200, 170, 150};
  });
  const UIImagePtr base = flat(320, 300, 190, 160, 140);
  const mm basePoints = syntheticFace(170, 150, 80, 90);  // larger and elsewhere
  const mm baseOutline = outlineOf(basePoints), faceOutline = outlineOf(facePoints);
  rgbfix fix{};
  TransferReport report;
  const Pixels result =
      pixelsOf(transferFace(base, baseOutline, face, faceOutline, 0, 16, fix, &report));
  ASSERT_EQ(report.status, TransferStatus::Blended) << report.message;
  FaceAlign align;
  // Has to use the same pair, entries 0 and 16, that is passed to transferFace as alignment
  // indices; another pair would predict another position.
  computeFaceAlign(align, baseOutline.x[0], baseOutline.y[0], baseOutline.x[16], baseOutline.y[16],
                   faceOutline.x[0], faceOutline.y[0], faceOutline.x[16], faceOutline.y[16]);
  float ex, ey;
  faceAlignMapPoint(align, noseX, noseY, ex, ey);
  double sum = 0, sx = 0, sy = 0;
  for (int y = 0; y < result.height; ++y)
    for (int x = 0; x < result.width; ++x) {
      // Only dark pixels count. The base's red of 190 and the face's 200 weigh nothing, while a
      // marker pixel near 20 weighs about 80, so the weighted mean below is the marker's centre.
      const double weight = std::max(0, 100 - result.at(x, y)[0]);
      sum += weight;
      sx += weight * x;
      sy += weight * y;
    }
  // With no dark pixel left the sum is 0 and the divisions below would give NaN, so the test stops
  // here.
  ASSERT_GT(sum, 0);
  EXPECT_NEAR(sx / sum, ex, 1.0);
  EXPECT_NEAR(sy / sum, ey, 1.0);
}

TEST(TransferFace, DegenerateInputsReportInsteadOfCrashing) {
  const UIImagePtr base = flat(160, 150, 90, 90, 90);
  const UIImagePtr face = flat(140, 130, 150, 120, 100);
  const mm good = outlineOf(syntheticFace(80, 70, 40, 45));
  const float nan = std::numeric_limits<float>::quiet_NaN();

  mm zeroWidth = good;
  zeroWidth.x[16] = zeroWidth.x[0];
  zeroWidth.y[16] = zeroWidth.y[0];
  mm nonFinite = good;
  // Entry 20 is not one of the alignment ends, so the alignment alone would not notice it; the
  // whole outline has to be checked for finite values.
  nonFinite.y[20] = nan;
  mm collapsed = good;
  for (int i = 0; i < 27; ++i) {
    collapsed.x[i] = 70;
    collapsed.y[i] = 60;
  }
  // The half pixel keeps the jaw from having zero length, so an alignment exists and the warped
  // base comes back. With both ends equal, as in zeroWidth, there is no result at all.
  collapsed.x[16] = 70.5f;  // a jaw of half a pixel: a face that covers nothing
  mm tiny = outlineOf(syntheticFace(80, 70, 0.4f, 0.4f));
  mm tinyInTheCorner = outlineOf(syntheticFace(0.6f, 0.6f, 0.5f, 0.5f));
  mm atTheEdge = outlineOf(syntheticFace(10, 12, 40, 45));
  mm shortOutline = good;
  // The coordinates are all still there; only the count is lowered, so np alone decides that the
  // outline is too short.
  shortOutline.np = 20;
  mm hugeJawEnd = good;
  hugeJawEnd.x[16] = 1e8f;
  mm farLeft = good;
  // Finite, yet beyond the range of a 32-bit int (about 2.1e9), so a check for finite values alone
  // lets it through. Entry 5 is not an alignment end either.
  farLeft.x[5] = -1.66e12f;
  mm scaledBy1e27 = good;
  for (int i = 0; i < 27; ++i) {
    // The coordinates stay finite, since a float reaches about 3.4e38, but their squares do not
    // fit in a float. The case must end in the message about the outline's position, not in a NaN
    // or an infinity.
    scaledBy1e27.x[i] *= 1e27f;
    scaledBy1e27.y[i] *= 1e27f;
  }
  // Jaw ends a pixel apart under a face of normal size: the alignment blows the face up a
  // hundredfold, far beyond the base.
  mm narrowJaw = good;
  narrowJaw.x[16] = narrowJaw.x[0] + 1;
  narrowJaw.y[16] = narrowJaw.y[0];
  const UIImagePtr onePixel = flat(1, 1, 90, 90, 90);

  const struct {
    const char* name;
    UIImagePtr base, face;
    mm baseOutline, faceOutline;
    // Entries of the outline that serve as alignment ends. An outline has entries 0 to 26, so the
    // case with 27 is one past the last.
    int i0, i1;
    TransferStatus expected;
    const char* says = "";
  } cases[] = {
      {"no base image", nullptr, face, good, good, 0, 16, TransferStatus::NoResult},
      {"no face image", base, nullptr, good, good, 0, 16, TransferStatus::NoResult},
      {"zero jaw width of the face", base, face, good, zeroWidth, 0, 16, TransferStatus::NoResult},
      {"zero jaw width of the base", base, face, zeroWidth, good, 0, 16, TransferStatus::NoResult},
      {"non-finite face point", base, face, good, nonFinite, 0, 16, TransferStatus::NoResult},
      {"non-finite base point", base, face, nonFinite, good, 0, 16, TransferStatus::NoResult},
      {"alignment index off the outline", base, face, good, good, 0, 27, TransferStatus::NoResult},
      {"outline too short", base, face, good, shortOutline, 0, 16, TransferStatus::NoResult},
      {"collapsed face outline", base, face, good, collapsed, 0, 16,
       TransferStatus::WarpedBaseOnly},
      {"tiny face", base, face, tiny, tiny, 0, 16, TransferStatus::WarpedBaseOnly},
      {"tiny face in the corner", base, face, tinyInTheCorner, tinyInTheCorner, 0, 16,
       TransferStatus::WarpedBaseOnly},
      {"face over the image corner", base, face, atTheEdge, good, 0, 16, TransferStatus::Blended},
      {"huge but finite jaw end", base, face, good, hugeJawEnd, 0, 16, TransferStatus::NoResult,
       "face outline lies far outside"},
      {"base point at -1.66e12", base, face, farLeft, good, 0, 16, TransferStatus::NoResult,
       "base outline lies far outside"},
      {"points scaled by 1e27", base, face, good, scaledBy1e27, 0, 16, TransferStatus::NoResult,
       "face outline lies far outside"},
      {"narrow jaw maps the face far off", base, face, good, narrowJaw, 0, 16,
       TransferStatus::NoResult, "aligned face lies far outside"},
      {"one-pixel base", onePixel, face, good, good, 0, 16, TransferStatus::NoResult,
       "base outline lies far outside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The preset 7s show whether the call touched the offset: when there is no result they must
    // still be there.
    rgbfix fix{7, 7, 7};
    TransferReport report;
    const UIImagePtr result =
        transferFace(c.base, c.baseOutline, c.face, c.faceOutline, c.i0, c.i1, fix, &report);
    EXPECT_EQ(report.status, c.expected) << report.message;
    EXPECT_NE(report.message.find(c.says), std::string::npos) << report.message;
    // Ties the two ways of reporting together: the returned pointer is null exactly when the
    // status is NoResult, so a caller may test either.
    EXPECT_EQ(result != nullptr, c.expected != TransferStatus::NoResult);
    if (c.expected != TransferStatus::Blended) {
      EXPECT_FALSE(report.message.empty());
    }
    if (c.expected == TransferStatus::NoResult) {
      EXPECT_EQ(fix.r, 7) << "no result leaves the offset alone";
    }
    // Only the shared 160 by 150 base has the size expected here; the cases with another base or
    // none are left out by comparing the pointers.
    if (result && c.base == base) {
      EXPECT_EQ(result->size().width, 160);
      EXPECT_EQ(result->size().height, 150);
    }
  }
}

TEST(TransferFace, LargeRegionsAreBlendedLimitedAndScaledBack) {
  // A face region beyond 768 pixels is blended at the limited size and scaled back over the
  // whole region: the face's dark nose disc shows where the alignment puts it.
  const mm facePoints = syntheticFace(550, 500, 500, 450);
  const float noseX = facePoints.x[30], noseY = facePoints.y[30];
  const UIImagePtr face = makeImage(1100, 1100, [&](int x, int y) {
    const bool disc = std::hypot(x - noseX, y - noseY) < 40;
    return disc ? std::array<std::uint8_t, 3>{10, 10, 10}
                : std::array<std::uint8_t, 3>{200, 180, 160};
  });
  const UIImagePtr base = flat(1400, 1200, 160, 160, 160);
  const mm baseOutline = outlineOf(syntheticFace(700, 560, 600, 520));
  const mm faceOutline = outlineOf(facePoints);
  rgbfix fix{};
  TransferReport report;
  const Pixels result =
      pixelsOf(transferFace(base, baseOutline, face, faceOutline, 0, 16, fix, &report));
  ASSERT_EQ(report.status, TransferStatus::Blended) << report.message;
  // Guards the set-up: with a region at or under the limit, the blend would run at full size and
  // the scaling back would go untested.
  EXPECT_GT(std::max(report.regionWidth, report.regionHeight), kMaxBlendSide);
  ASSERT_EQ(result.width, 1400);
  ASSERT_EQ(result.height, 1200);
  FaceAlign align;
  computeFaceAlign(align, baseOutline.x[0], baseOutline.y[0], baseOutline.x[16], baseOutline.y[16],
                   faceOutline.x[0], faceOutline.y[0], faceOutline.x[16], faceOutline.y[16]);
  float ex, ey;
  faceAlignMapPoint(align, noseX, noseY, ex, ey);
  EXPECT_LT(result.at(static_cast<int>(ex), static_cast<int>(ey))[0], 60);
  // The disc has a radius of 40 in the face's photo, so 80 pixels to the side is past its edge as
  // long as the alignment scales by less than 2. Light pixels there show that the disc was not
  // smeared when scaled back up.
  EXPECT_GT(result.at(static_cast<int>(ex) + 80, static_cast<int>(ey))[0], 120);
  // The corner lies far from the face, and warping a flat picture leaves its colour alone, so the
  // base's 160 must survive exactly.
  EXPECT_EQ(result.at(2, 2)[0], 160);
}

// The mask is drawn into its window only, through a context whose origin is moved by whole
// pixels: it must set exactly the pixels the fill sets over the whole picture, and the window
// the transfer makes for it must hold all of them.
TEST(FaceMask, AWindowFillsTheSamePixelsAsTheWholePicture) {
  const int W = 320, H = 290;
  // Each trial moves and enlarges the face by fractional steps, from (40, 30) to about (297, 262),
  // so the fill's edges fall at varying positions within a pixel. Odd trials use the brow outline.
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    const float t = static_cast<float>(trial);
    mm outline =
        outlineOf(syntheticFace(40 + 23.37f * t, 30 + 21.13f * t, 30 + 7.1f * t, 35 + 6.3f * t),
                  trial % 2 == 1);
    for (int i = 0; i < 27; ++i) outline.x[i] += 0.173f * t;
    const auto path = maskPath(outline, H);
    ASSERT_TRUE(path);
    std::vector<std::uint32_t> whole(static_cast<std::size_t>(W) * H, 0);
    // Here the window is the whole picture, which gives the reference fill. The buffer starts at
    // zero, so a pixel that is not zero was set by the fill.
    ASSERT_EQ(drawMask(RGBABuffer{whole.data(), W, H}, PixelRect{0, 0, W, H}, W, H, *path), "");
    // A window a few pixels around the outline, cut by the picture's edges where it crosses them.
    int x0 = W, y0 = H, x1 = 0, y1 = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (whole[static_cast<std::size_t>(y) * W + x]) {
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    // The bounds start inverted, at 320 and 0. If nothing was filled they stay that way and the
    // test stops here, before a window of negative size is computed.
    ASSERT_LE(x0, x1);
    // The window the transfer itself would make, with a margin of 4. Its right and bottom ends are
    // exclusive while x1 and y1 are the last filled pixels, hence the strict comparisons.
    const PixelRect reach = pathPixels(*path, W, H, 4);
    EXPECT_TRUE(reach.x <= x0 && reach.y <= y0 && reach.x + reach.width > x1 &&
                reach.y + reach.height > y1);
    x0 = std::max(0, x0 - 3), y0 = std::max(0, y0 - 3);
    x1 = std::min(W - 1, x1 + 3), y1 = std::min(H - 1, y1 + 3);
    // Both bounds are inclusive, so the size needs the extra 1: columns 10 to 20 are 11 wide.
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    std::vector<std::uint32_t> part(static_cast<std::size_t>(w) * h, 0);
    ASSERT_EQ(drawMask(RGBABuffer{part.data(), w, h}, PixelRect{x0, y0, w, h}, W, H, *path), "");
    int differ = 0, insideWindow = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const std::uint32_t expected = whole[static_cast<std::size_t>(y) * W + x];
        const bool in = x >= x0 && x <= x1 && y >= y0 && y <= y1;
        // Pixels outside the window read as 0, so a pixel of the reference fill that the window
        // misses counts as a difference too.
        const std::uint32_t got = in ? part[static_cast<std::size_t>(y - y0) * w + (x - x0)] : 0;
        differ += got != expected;
        insideWindow += in && expected != 0;
      }
    EXPECT_EQ(differ, 0);
    // Rules out an agreement between two nearly empty masks.
    EXPECT_GT(insideWindow, 100);
  }
}

// A mask that cannot be drawn (no context, no memory, even after part of it was filled) ends
// the transfer with the warped base and its own reason: it is neither blended through half a
// mask nor passed off as an empty one.
TEST(TransferFace, AMaskThatCannotBeDrawnKeepsItsReason) {
  const UIImagePtr base = flat(240, 260, 100, 120, 140);
  const UIImagePtr face = flat(200, 220, 130, 100, 141);
  const mm baseOutline = outlineOf(syntheticFace(120, 140, 60, 70));
  const mm faceOutline = outlineOf(syntheticFace(100, 115, 50, 60));
  rgbfix fix{};
  TransferOptions warpOnly;
  warpOnly.blendFace = false;
  const Pixels warped =
      pixelsOf(transferFace(base, baseOutline, face, faceOutline, 0, 16, fix, nullptr, warpOnly));
  // pixelsOf gives an empty picture on failure, and two empty pictures would compare equal below;
  // this makes sure the reference is real.
  ASSERT_EQ(warped.width, 240);
  const struct {
    const char* name;
    // Stands in for the mask drawing step through TransferOptions. A fill can fail in two ways, by
    // returning a reason or by throwing, and both must end in the same status and message form.
    MaskFill fill;
    const char* reason;
  } cases[] = {
      {"no context",
       [](const RGBABuffer&, const PixelRect&, int, int, const BezierPath&) {
         return std::string("no drawing context for the face mask");
       },
       "no drawing context for the face mask"},
      {"throws",
       [](const RGBABuffer&, const PixelRect&, int, int, const BezierPath&) -> std::string {
         throw std::runtime_error("out of memory for the path");
       },
       "out of memory for the path"},
      {"throws after filling",
       [](const RGBABuffer& window, const PixelRect& rect, int width, int height,
          const BezierPath& path) -> std::string {
         // Fills the complete mask before throwing, so the buffer looks usable afterwards; the
         // transfer has to go by the failure and not by what the mask holds.
         EXPECT_EQ(drawMask(window, rect, width, height, path), "");
         throw std::runtime_error("out of memory halfway");
       },
       "out of memory halfway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh options keep blendFace at its default, so the transfer gets as far as calling the
    // fill; reusing warpOnly would skip the blend.
    TransferOptions options;
    options.fillMask = c.fill;
    TransferReport report;
    const Pixels result =
        pixelsOf(transferFace(base, baseOutline, face, faceOutline, 0, 16, fix, &report, options));
    EXPECT_EQ(report.status, TransferStatus::WarpedBaseOnly);
    EXPECT_EQ(report.message, std::string("the face mask could not be drawn: ") + c.reason);
    // No region is reported, because no pixel of the warped base was replaced.
    EXPECT_EQ(report.regionWidth, 0);
    EXPECT_TRUE(result.rgba == warped.rgba);
  }
}

}  // namespace

namespace {

TEST(BgrMat, ChannelsInBlueGreenRedOrder) {
  const UIImagePtr image = flat(3, 2, 10, 20, 30);
  const cv::Mat m = bgrMatFromUIImage(image);
  ASSERT_EQ(m.type(), CV_8UC3);
  ASSERT_EQ(m.cols, 3);
  ASSERT_EQ(m.rows, 2);
  // OpenCV takes the row first, so (1, 2) is the last pixel of a picture 3 wide and 2 high. Red
  // 10, green 20, blue 30 must come out as 30, 20, 10.
  EXPECT_EQ(m.at<cv::Vec3b>(1, 2), cv::Vec3b(30, 20, 10));
  EXPECT_TRUE(bgrMatFromUIImage(nullptr).empty());
}

}  // namespace
