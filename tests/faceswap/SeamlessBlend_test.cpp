#include "faceswap/SeamlessBlend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <thread>
#include <vector>

#include "faceswap/PoissonClone.h"
#include "tests/support/RGBAPixel.h"

namespace {

using testsupport::rgba;
int channel(std::uint32_t p, int c) { return (p >> (8 * c)) & 0xFF; }

// A face crop: a disc of `colour` (opaque) with a dark 3x3 dot at its centre, transparent
// elsewhere.
std::vector<std::uint32_t> discFace(int w, int h, int cx, int cy, int radius,
                                    std::uint32_t colour) {
  std::vector<std::uint32_t> face(static_cast<std::size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) face[y * w + x] = colour;
  for (int y = cy - 1; y <= cy + 1; ++y)
    for (int x = cx - 1; x <= cx + 1; ++x) face[y * w + x] = rgba(0, 0, 0);
  return face;
}

TEST(SeamlessBlend, TinyOrEmptyRegionsReportInsteadOfThrowing) {
  const struct {
    int w, h;
    bool opaque;
    BlendStatus expected;
  } cases[] = {
      {4, 40, true, BlendStatus::RegionTooSmall}, {40, 4, true, BlendStatus::RegionTooSmall},
      {1, 1, true, BlendStatus::RegionTooSmall},  {5, 5, true, BlendStatus::Blended},
      {6, 6, true, BlendStatus::Blended},         {40, 40, false, BlendStatus::EmptyMask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    std::vector<std::uint32_t> base(static_cast<std::size_t>(c.w) * c.h, rgba(90, 90, 90));
    std::vector<std::uint32_t> face(base.size(), c.opaque ? rgba(200, 10, 10) : 0u);
    const BlendResult r = seamlessBlendPixels(base.data(), face.data(), c.w, c.h);
    EXPECT_EQ(r.status, c.expected) << r.message;
    EXPECT_EQ(r.pixels.size(), r.status == BlendStatus::Blended ? base.size() : 0u);
    if (r.status != BlendStatus::Blended) {
      EXPECT_FALSE(r.message.empty());
    }
  }
}

TEST(SeamlessBlend, FlatFaceOnFlatBaseOfTheSameColourChangesNothing) {
  const int w = 60, h = 50;
  std::vector<std::uint32_t> base(static_cast<std::size_t>(w) * h, rgba(120, 80, 40));
  std::vector<std::uint32_t> face = base;
  for (int x = 0; x < w; ++x) face[x] = face[(h - 1) * w + x] = 0;
  const BlendResult r = seamlessBlendPixels(base.data(), face.data(), w, h);
  ASSERT_EQ(r.status, BlendStatus::Blended);
  // The solver's float round trip may move a channel by one step.
  for (std::size_t i = 0; i < base.size(); ++i)
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(channel(r.pixels[i], c), channel(base[i], c), 1) << i;
}

TEST(SeamlessBlend, FaceLandsWhereItsMaskIsEvenOffCentre) {
  // The disc sits near the crop's top-left corner; its dark dot must come out at the same
  // pixel, not shifted by the distance between the crop's and the mask's centres.
  const int w = 90, h = 70, cx = 22, cy = 19, radius = 15;
  std::vector<std::uint32_t> base(static_cast<std::size_t>(w) * h, rgba(180, 180, 180));
  const auto face = discFace(w, h, cx, cy, radius, rgba(170, 170, 170));
  const BlendResult r = seamlessBlendPixels(base.data(), face.data(), w, h);
  ASSERT_EQ(r.status, BlendStatus::Blended) << r.message;
  // Centroid of the darkness below the surrounding level.
  double sum = 0, sx = 0, sy = 0;
  int darkest = 256;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = channel(r.pixels[y * w + x], 0);
      darkest = std::min(darkest, v);
      const double weight = std::max(0, 120 - v);
      sum += weight;
      sx += weight * x;
      sy += weight * y;
    }
  ASSERT_GT(sum, 0);
  EXPECT_NEAR(sx / sum, cx, 0.1);
  EXPECT_NEAR(sy / sum, cy, 0.1);
  EXPECT_LT(darkest, 100);
  // Far from the disc the base is untouched.
  EXPECT_EQ(r.pixels[(h - 2) * w + (w - 2)], base[(h - 2) * w + (w - 2)]);
}

// Our solver must give what OpenCV's normal clone gives on the same crop, over region sizes
// and masks of several shapes: an off-centre ellipse, the whole crop (the mask then touches the
// crop's edge rows), two separate blobs, a ring with a hole, a bar too thin to keep any guidance
// after the erosion, and a jagged outline. The sizes cover the solver's cases: grids of at most
// 64 x 64 inner pixels (every mode on OpenCV's eigenvalues) and larger ones (only the lowest);
// row transform lengths (the box width less one) of small primes only, taken by FFTW directly
// (the whole 259- and 515-wide crops: 256 and 512), and of a large prime factor, taken through
// the chirp (the whole 746-wide crop: 743, prime; the 770 ellipse: 614 = 2 x 307).
enum class MaskShape { Ellipse, Whole, TwoBlobs, Ring, ThinBar, Jagged };

bool insideShape(MaskShape shape, int x, int y, int w, int h) {
  const double u = (x + 0.5) / w - 0.5, v = (y + 0.5) / h - 0.5;  // -0.5 .. 0.5
  switch (shape) {
    case MaskShape::Ellipse:
      return (u - 0.05) * (u - 0.05) / 0.16 + (v + 0.03) * (v + 0.03) / 0.18 <= 1;
    case MaskShape::Whole:
      return true;
    case MaskShape::TwoBlobs:
      return (u + 0.22) * (u + 0.22) + v * v < 0.06 ||
             (u - 0.25) * (u - 0.25) + (v - 0.2) * (v - 0.2) < 0.04;
    case MaskShape::Ring: {
      const double r = u * u + v * v;
      return r < 0.2 && r > 0.04;
    }
    case MaskShape::ThinBar:
      return std::abs(y - h / 2) <= 1 && x > 2 && x < w - 3;
    case MaskShape::Jagged:
      return std::abs(u) + std::abs(v) < 0.42 + 0.05 * std::sin(x * 0.9) * std::cos(y * 0.7);
  }
  return false;
}

TEST(SeamlessBlend, MatchesOpenCVsNormalClone) {
  const struct {
    int w, h;
    MaskShape shape;
  } cases[] = {
      {5, 5, MaskShape::Whole},
      {7, 9, MaskShape::Whole},
      {31, 17, MaskShape::Ellipse},
      {97, 83, MaskShape::Ellipse},
      {120, 90, MaskShape::Whole},
      {131, 127, MaskShape::TwoBlobs},
      {150, 140, MaskShape::Ring},
      {200, 60, MaskShape::ThinBar},
      {257, 263, MaskShape::Jagged},
      {259, 101, MaskShape::Whole},
      {515, 70, MaskShape::Whole},
      {746, 722, MaskShape::Whole},
      {770, 770, MaskShape::Ellipse},
      // Past 64 x 64 inner pixels every other row is eliminated first, and from eight inner
      // rows every other of those kept: inner row counts of each remainder by four (whole
      // crops 104, 107, 90 and 101 high leave 100, 103, 86 and 97: the last row kept, or a
      // short row or the border after it), down to five (two odd rows kept, once), and one-
      // and two-pixel wide inner columns.
      {300, 20, MaskShape::Jagged},
      {301, 9, MaskShape::Whole},
      {5, 150, MaskShape::Jagged},
      {6, 97, MaskShape::Whole},
      {200, 104, MaskShape::Whole},
      {200, 107, MaskShape::Whole},
      {150, 67, MaskShape::Ellipse},
      {401, 390, MaskShape::Jagged},
      // Row transforms of length N = width - 1 with both a part FFTW is quick on and a part
      // taken by the chirp: 655 = 5 x 131 and 1088 = 64 x 17 (746, 515, 300 and 120 above
      // are such lengths too; 770 and 200 give primes, taken by the chirp whole).
      {656, 120, MaskShape::Ellipse},
      {1089, 40, MaskShape::Whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " shape " << static_cast<int>(c.shape));
    std::vector<std::uint32_t> base(static_cast<std::size_t>(c.w) * c.h), face(base.size(), 0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        base[y * c.w + x] = rgba((60 + x) % 256, (200 + 3 * c.h - y) % 256, 90 + (x * y) % 50);
        if (!insideShape(c.shape, x, y, c.w, c.h)) continue;
        const int t = static_cast<int>(40 * std::sin(x * 0.37) * std::cos(y * 0.23));
        face[y * c.w + x] = rgba(150 + t, 120 - t, 100 + (x + y) % 30);
      }
    const BlendResult ours = seamlessBlendPixels(base.data(), face.data(), c.w, c.h);
    ASSERT_EQ(ours.status, BlendStatus::Blended) << ours.message;

    cv::Mat baseBGR, faceBGR, reference;
    cv::cvtColor(cv::Mat(c.h, c.w, CV_8UC4, base.data()), baseBGR, cv::COLOR_RGBA2BGR);
    cv::cvtColor(cv::Mat(c.h, c.w, CV_8UC4, face.data()), faceBGR, cv::COLOR_RGBA2BGR);
    const cv::Mat mask = cloneMaskFromAlpha(face.data(), c.w, c.h);
    const cv::Rect box = cv::boundingRect(mask);
    cv::seamlessClone(faceBGR, baseBGR, mask,
                      cv::Point(box.x + box.width / 2, box.y + box.height / 2), reference,
                      cv::NORMAL_CLONE);
    cv::cvtColor(reference, reference, cv::COLOR_BGR2RGBA);
    const auto* expected = reinterpret_cast<const std::uint32_t*>(reference.data);

    double sum = 0;
    int largest = 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
      ASSERT_EQ(ours.pixels[i] >> 24, 255u) << i;
      for (int ch = 0; ch < 3; ++ch) {
        const int d = std::abs(channel(ours.pixels[i], ch) - channel(expected[i], ch));
        sum += d;
        largest = std::max(largest, d);
      }
    }
    EXPECT_LE(sum / (3.0 * base.size()), 0.1);
    EXPECT_LE(largest, 2) << "only the truncation of nearly whole values may differ";
  }
}

// Blends of sizes never solved before, started together on several threads (the first solve of
// a size makes its transform plan), come out as the same blends run one after the other.
TEST(SeamlessBlend, ConcurrentFirstSolvesAgreeWithSequentialOnes) {
  const int sizes[][2] = {{53, 71}, {61, 89}, {67, 97}, {73, 101}, {79, 59}, {83, 113}};
  auto blendOf = [](int w, int h) {
    std::vector<std::uint32_t> base(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) base[y * w + x] = rgba((3 * x) % 256, (5 * y) % 256, 100);
    const auto face = discFace(w, h, w / 2, h / 2, std::min(w, h) / 2 - 3, rgba(200, 150, 90));
    return seamlessBlendPixels(base.data(), face.data(), w, h);
  };
  std::vector<BlendResult> together(std::size(sizes));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(sizes); ++i)
    threads.emplace_back([&, i] { together[i] = blendOf(sizes[i][0], sizes[i][1]); });
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(testing::Message() << sizes[i][0] << "x" << sizes[i][1]);
    const BlendResult alone = blendOf(sizes[i][0], sizes[i][1]);
    ASSERT_EQ(together[i].status, BlendStatus::Blended) << together[i].message;
    EXPECT_EQ(together[i].pixels, alone.pixels);
  }
}

// The mask's outermost ring never counts, as in OpenCV's clone: a mask with its ring set gives
// the result of the same mask with the ring clear, and is left as it was.
TEST(SeamlessBlend, TheMasksOuterRingDoesNotCount) {
  const int w = 150, h = 140;
  cv::Mat base(h, w, CV_8UC4), face(h, w, CV_8UC4);
  cv::randu(base, 0, 256);
  cv::randu(face, 0, 256);
  cv::Mat clear(h, w, CV_8UC1, cv::Scalar(0));
  clear(cv::Rect(1, 1, w - 2, h - 2)).setTo(255);
  cv::Mat ringed(h, w, CV_8UC1, cv::Scalar(255));
  const cv::Mat ringedBefore = ringed.clone();
  const cv::Rect domain(1, 1, w - 2, h - 2);
  cv::Mat fromClear, fromRinged;
  poissonNormalClone(base, face, clear, domain, fromClear);
  poissonNormalClone(base, face, ringed, domain, fromRinged);
  EXPECT_EQ(cv::norm(fromClear, fromRinged, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(ringed, ringedBefore, cv::NORM_INF), 0);
}

// The mask and its box, worked out together on several threads, against a plain per-pixel
// reference and cv::boundingRect: alpha on both sides of 128, set pixels at the first and last
// inner columns and rows (the border is never set), lone pixels on either side of the
// eight-byte steps the row ends are searched in, and a cut-out read from a larger picture; a
// picture that is not RGBA gives no mask.
TEST(SeamlessBlend, MaskAndBoxMatchAPlainReference) {
  const struct {
    int w, h;
    std::vector<cv::Point> set;  // pixels with alpha 128; all others 127 or 0
    int lowAlpha;
  } cases[] = {
      {40, 300, {}, 127},
      {40, 300, {{0, 0}, {39, 299}, {0, 150}, {20, 0}}, 0},
      {37, 301, {{1, 1}}, 127},
      {37, 301, {{35, 299}}, 0},
      {37, 301, {{8, 150}, {9, 151}, {15, 152}, {16, 260}}, 127},
      {64, 400, {{7, 3}, {23, 398}, {1, 200}, {62, 201}}, 0},
      {5, 5, {{2, 2}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " with " << c.set.size() << " set");
    cv::Mat whole(c.h + 6, c.w + 9, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    cv::Mat face = whole(cv::Rect(5, 2, c.w, c.h));
    face.setTo(cv::Scalar(10, 20, 30, c.lowAlpha));
    for (const cv::Point& p : c.set) face.at<cv::Vec4b>(p) = cv::Vec4b(1, 2, 3, 128);
    cv::Mat expected(c.h, c.w, CV_8UC1, cv::Scalar(0));
    for (int y = 1; y < c.h - 1; ++y)
      for (int x = 1; x < c.w - 1; ++x)
        if (face.at<cv::Vec4b>(y, x)[3] >= 128) expected.at<std::uint8_t>(y, x) = 255;
    cv::Rect box(1, 1, 1, 1);
    const cv::Mat mask = cloneMaskFromAlpha(face, box);
    ASSERT_EQ(mask.size(), expected.size());
    EXPECT_EQ(cv::norm(mask, expected, cv::NORM_INF), 0);
    EXPECT_EQ(box, cv::boundingRect(expected));
    const cv::Mat contiguous = face.clone();
    const cv::Mat fromPixels =
        cloneMaskFromAlpha(reinterpret_cast<const std::uint32_t*>(contiguous.data), c.w, c.h);
    EXPECT_EQ(cv::norm(fromPixels, expected, cv::NORM_INF), 0);
  }
  const cv::Mat grey(40, 30, CV_8UC1, cv::Scalar(255));
  cv::Rect box(1, 1, 1, 1);
  EXPECT_TRUE(cloneMaskFromAlpha(grey, box).empty());
  EXPECT_TRUE(box.empty());
}

// The blend of views into larger pictures, written into an output that starts out as noise,
// gives the pixels of the blend of contiguous copies; inputs of different sizes are a failure,
// not a crash.
TEST(SeamlessBlend, ViewsBlendAsContiguousPixels) {
  const int w = 157, h = 131;
  cv::Mat baseWhole(h + 10, w + 21, CV_8UC4), faceWhole(h + 7, w + 3, CV_8UC4, cv::Scalar::all(0));
  cv::randu(baseWhole, 0, 256);
  const cv::Mat base = baseWhole(cv::Rect(13, 4, w, h));
  cv::Mat face = faceWhole(cv::Rect(2, 5, w, h));
  const auto disc = discFace(w, h, 70, 60, 50, rgba(200, 150, 90));
  cv::Mat(h, w, CV_8UC4, const_cast<std::uint32_t*>(disc.data())).copyTo(face);
  const cv::Mat baseCopy = base.clone(), faceCopy = face.clone();
  const BlendResult expected =
      seamlessBlendPixels(reinterpret_cast<const std::uint32_t*>(baseCopy.data),
                          reinterpret_cast<const std::uint32_t*>(faceCopy.data), w, h);
  ASSERT_EQ(expected.status, BlendStatus::Blended) << expected.message;

  cv::Mat out(h, w, CV_8UC4);
  cv::randu(out, 0, 256);
  const BlendResult r = seamlessBlend(base, face, out);
  ASSERT_EQ(r.status, BlendStatus::Blended) << r.message;
  EXPECT_TRUE(r.pixels.empty());
  ASSERT_EQ(out.size(), cv::Size(w, h));
  const cv::Mat expectedMat(h, w, CV_8UC4, const_cast<std::uint32_t*>(expected.pixels.data()));
  EXPECT_EQ(cv::norm(out, expectedMat, cv::NORM_INF), 0);
  // The views were only read.
  EXPECT_EQ(cv::norm(base, baseCopy, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(face, faceCopy, cv::NORM_INF), 0);

  cv::Mat other;
  const BlendResult mismatched = seamlessBlend(base, face(cv::Rect(0, 0, w - 1, h)), other);
  EXPECT_EQ(mismatched.status, BlendStatus::CloneFailed);
  EXPECT_FALSE(mismatched.message.empty());
}

}  // namespace

// The overlay editor's mixed clone goes through our solver too: each pixel and channel takes
// the face's or the base's pair of differences as OpenCV picks them, so both textures show.
TEST(SeamlessBlend, MixedGuidanceMatchesOpenCVsMixedClone) {
  const struct {
    int w, h;
    MaskShape shape;
  } cases[] = {
      {7, 9, MaskShape::Whole},        {40, 30, MaskShape::Whole},   {97, 83, MaskShape::Ellipse},
      {131, 127, MaskShape::TwoBlobs}, {260, 150, MaskShape::Whole}, {401, 390, MaskShape::Jagged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " shape " << static_cast<int>(c.shape));
    std::vector<std::uint32_t> base(static_cast<std::size_t>(c.w) * c.h), face(base.size(), 0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // A base with stripes of its own, stronger than the face's in places, weaker elsewhere.
        const int stripe = (x / 5 + y / 7) % 2 ? 35 : 0;
        base[y * c.w + x] = rgba(80 + stripe + x % 20, 140 - stripe, 90 + (x * y) % 40);
        if (!insideShape(c.shape, x, y, c.w, c.h)) continue;
        const int t = static_cast<int>(50 * std::sin(x * 0.41) * std::cos(y * 0.29));
        face[y * c.w + x] = rgba(150 + t, 120 - t / 2, 100 + (x + 2 * y) % 25);
      }
    const BlendResult ours =
        seamlessBlendPixels(base.data(), face.data(), c.w, c.h, CloneGuidance::Mixed);
    ASSERT_EQ(ours.status, BlendStatus::Blended) << ours.message;

    cv::Mat baseBGR, faceBGR, reference;
    cv::cvtColor(cv::Mat(c.h, c.w, CV_8UC4, base.data()), baseBGR, cv::COLOR_RGBA2BGR);
    cv::cvtColor(cv::Mat(c.h, c.w, CV_8UC4, face.data()), faceBGR, cv::COLOR_RGBA2BGR);
    const cv::Mat mask = cloneMaskFromAlpha(face.data(), c.w, c.h);
    const cv::Rect box = cv::boundingRect(mask);
    cv::seamlessClone(faceBGR, baseBGR, mask,
                      cv::Point(box.x + box.width / 2, box.y + box.height / 2), reference,
                      cv::MIXED_CLONE);
    cv::cvtColor(reference, reference, cv::COLOR_BGR2RGBA);
    const auto* expected = reinterpret_cast<const std::uint32_t*>(reference.data);
    const BlendResult normal = seamlessBlendPixels(base.data(), face.data(), c.w, c.h);
    int largest = 0;
    bool differsFromNormal = false;
    for (std::size_t i = 0; i < base.size(); ++i)
      for (int ch = 0; ch < 3; ++ch) {
        largest =
            std::max(largest, std::abs(channel(ours.pixels[i], ch) - channel(expected[i], ch)));
        differsFromNormal |= channel(ours.pixels[i], ch) != channel(normal.pixels[i], ch);
      }
    EXPECT_LE(largest, 2);
    if (c.w > 20) EXPECT_TRUE(differsFromNormal) << "the base's stronger stripes must show";
  }
}
