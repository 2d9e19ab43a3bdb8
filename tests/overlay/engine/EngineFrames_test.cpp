// A key-framed crop of a turned phone clip, exported and decoded back, against a reference
// computed on the CPU from the decoded source frame: the upright picture, the key rectangle
// interpolated for the frame's time, reaching past the picture's edge (clamped), stretched
// over the render size with bilinear sampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "overlay/engine/CropItem.h"
#include "overlay/engine/VideoItem.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/gl/GLContext.h"
#include "platform/media/AVAssetImageGenerator.h"
#include "tests/platform/media/MediaTestSupport.h"

namespace {

CGImageRef frameAt(const AVAssetPtr& asset, int index, bool upright) {
  AVAssetImageGenerator generator(asset);
  generator.appliesPreferredTrackTransform = upright;
  generator.requestedTimeToleranceBefore = kCMTimeZero;
  generator.requestedTimeToleranceAfter = kCMTimeZero;
  std::string why;
  CGImageRef image = generator.copyCGImageAtTime(CMTimeMake(index * 20, 600), nullptr, &why);
  EXPECT_TRUE(image) << why;
  return image;
}

// Channel c of the picture at (x, y), clamped to its edges.
double channelAt(const CGImage& image, int x, int y, int c) {
  x = std::clamp(x, 0, static_cast<int>(image.width()) - 1);
  y = std::clamp(y, 0, static_cast<int>(image.height()) - 1);
  return image.row(static_cast<std::size_t>(y))[x * 4 + c];
}

double bilinear(const CGImage& image, double x, double y, int c) {
  const double fx = std::floor(x), fy = std::floor(y);
  const double ax = x - fx, ay = y - fy;
  const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
  return (channelAt(image, x0, y0, c) * (1 - ax) + channelAt(image, x0 + 1, y0, c) * ax) *
             (1 - ay) +
         (channelAt(image, x0, y0 + 1, c) * (1 - ax) + channelAt(image, x0 + 1, y0 + 1, c) * ax) *
             ay;
}

struct Difference {
  double mean = 0;
  int largest = 0;
  int compared = 0;
};

// Differences of the output from the reference over pixels away from the picture's edges
// (where the reference changes sharply, compression and chroma sharing smear by design).
Difference compare(const CGImage& output, const CGImage& upright, CGRect rc) {
  const int w = static_cast<int>(output.width()), h = static_cast<int>(output.height());
  std::vector<double> reference(static_cast<std::size_t>(w) * h * 3);
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u)
      for (int c = 0; c < 3; ++c) {
        const double x = rc.origin.x + (u + 0.5) * rc.size.width / w - 0.5;
        const double y = rc.origin.y + (v + 0.5) * rc.size.height / h - 0.5;
        reference[(static_cast<std::size_t>(v) * w + u) * 3 + c] = bilinear(upright, x, y, c);
      }
  auto ref = [&](int u, int v, int c) {
    u = std::clamp(u, 0, w - 1);
    v = std::clamp(v, 0, h - 1);
    return reference[(static_cast<std::size_t>(v) * w + u) * 3 + c];
  };
  // Colour is shared by 2 x 2 pixels twice on the way (source and output) and the encoder's
  // chroma blocks ring a little further: four pixels from a sharp change it has settled.
  constexpr int kEdgeReach = 4;
  constexpr double kSharpChange = 24;
  Difference d;
  double sum = 0;
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u) {
      bool nearEdge = false;
      for (int c = 0; c < 3 && !nearEdge; ++c) {
        double lo = 255, hi = 0;
        for (int dv = -kEdgeReach; dv <= kEdgeReach; ++dv)
          for (int du = -kEdgeReach; du <= kEdgeReach; ++du) {
            lo = std::min(lo, ref(u + du, v + dv, c));
            hi = std::max(hi, ref(u + du, v + dv, c));
          }
        nearEdge = hi - lo > kSharpChange;
      }
      if (nearEdge) continue;
      for (int c = 0; c < 3; ++c) {
        const double diff = std::fabs(channelAt(output, u, v, c) - ref(u, v, c));
        sum += diff;
        d.largest = std::max(d.largest, static_cast<int>(std::lround(diff)));
        ++d.compared;
      }
    }
  d.mean = d.compared > 0 ? sum / d.compared : 0;
  return d;
}

}  // namespace

TEST(EngineFrames, ExportedCropMatchesTheCpuReference) {
  if (!createGLContexts()) GTEST_SKIP() << "no OpenGL ES here: " << glContextError();
  movie_fixtures::MovieSpec spec;
  spec.width = 160;
  spec.height = 96;
  spec.frames = 30;
  spec.displayMatrix = CGAffineTransformMake(0, 1, -1, 0, 96, 0);  // a phone held upright
  auto source = AVURLAsset::URLAssetWithURL(media_test::movie("portrait-crop.mp4", spec));
  // In the upright 96 x 160 picture; the last key reaches past its right and bottom edges.
  const std::vector<CropItem> keys = {{0, CGRectMake(4, 10, 60.5, 90.7)},
                                      {0.5f, CGRectMake(30, 40, 50, 50)},
                                      {0.9f, CGRectMake(60, 100, 70, 80)}};
  VideoItemPtr item = makeCropVideoItem(source, keys);
  ASSERT_TRUE(item);
  ASSERT_EQ(item->renderSize.width, 60);
  ASSERT_EQ(item->renderSize.height, 88);

  const std::string path = media_test::scratchFolder() + "/cropped.mp4";
  {
    TestRunLoop loop;
    int outcome = 0;
    std::string error;
    exportVideoItem(item, path, [&](int type, const std::string& why, float) {
      if (type >= 2) outcome = type, error = why;
    });
    for (int i = 0; i < 60000 && outcome == 0; ++i) {
      loop.advance(0.1);
      if (outcome == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(outcome, 2) << error;
  }
  auto exported = AVURLAsset::URLAssetWithURL(path);
  ASSERT_EQ(exported->tracksWithMediaType(AVMediaTypeVideo).size(), 1u);
  const CGSize size = exported->tracksWithMediaType(AVMediaTypeVideo)[0]->naturalSize();
  EXPECT_EQ(size.width, 60);
  EXPECT_EQ(size.height, 88);

  for (int index : {0, 8, 15, 22, 29}) {
    SCOPED_TRACE(index);
    const CGImageRef output = frameAt(exported, index, false);
    const CGImageRef upright = frameAt(source, index, true);
    ASSERT_TRUE(output && upright);
    ASSERT_EQ(upright->width(), 96u);
    const float t = static_cast<float>(index * 20) / 600.0f;
    const CGRect rc = cropItemAtTime(keys, t, CGSizeMake(96, 160)).rc;
    const Difference d = compare(*output, *upright, rc);
    EXPECT_GT(d.compared, 60 * 88 * 3 / 3) << "too few pixels away from edges";
    EXPECT_LE(d.mean, 3.0);
    EXPECT_LE(d.largest, 12);
  }
}
