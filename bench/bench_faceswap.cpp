// Swap engine speed: the full transfer of two 2048 x 1536 photos per face width, direction and
// brow flag, the cached and Fix paths, the warp at three sizes and the blend over region sizes
// 600..768. Goals on 8 cores: a full transfer in at most 250 ms median over the face widths,
// no width slower than 1.3 times that median; the blend of a 768 x 768 region in 40 ms.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

#include "faceswap/AreaResize.h"
#include "faceswap/FaceOutline.h"
#include "faceswap/FaceTransfer.h"
#include "faceswap/LinearResize.h"
#include "faceswap/MLSWarp.h"
#include "faceswap/RGBABuffer.h"
#include "faceswap/SeamlessBlend.h"
#include "faceswap/Swapvex.h"
#include "faceswap/TransferRegion.h"
#include "tools/LandmarkFile.h"

namespace {

struct Photo {
  UIImagePtr image;
  mm points{};
};

// A portrait of the data folder scaled so that its face (jaw end to jaw end) is `faceWidth`
// pixels wide, centred on a 2048 x 1536 photo; a textured stand-in when the data folder is
// absent.
Photo largePhoto(const char* name, int shiftX, int faceWidth) {
  Photo photo;
  const std::filesystem::path dir = std::filesystem::path(FACESWAP_DATA_DIR) / "portraits";
  const UIImagePtr portrait =
      UIImage::imageWithContentsOfFile((dir / (std::string(name) + ".jpg")).string());
  const LandmarkFileResult pts = readLandmarkFile((dir / (std::string(name) + ".pts")).string());
  cv::Mat canvas(1536, 2048, CV_8UC4, cv::Scalar(90, 110, 130, 255));
  RGBABuffer buffer;
  if (portrait && pts.points && imageToRGBA(portrait, &buffer, 0) == 0) {
    const cv::Mat source(buffer.height, buffer.width, CV_8UC4, buffer.pixels);
    const mm& p = *pts.points;
    const double jaw = std::hypot(p.x[16] - p.x[0], p.y[16] - p.y[0]);
    const double scale = faceWidth / jaw;
    double cx = 0, cy = 0;
    for (int i = 0; i < 68; ++i) {
      cx += p.x[i] / 68.0;
      cy += p.y[i] / 68.0;
    }
    // source (x, y) lands on canvas (x * scale + ox, y * scale + oy), the face centre on the
    // canvas centre.
    const double ox = 1024 + shiftX - cx * scale, oy = 768 - cy * scale;
    const cv::Matx23d map(scale, 0, ox, 0, scale, oy);
    cv::warpAffine(source, canvas, map, canvas.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    freeRGBAData(nullptr, buffer.pixels);
    photo.points = p;
    for (int i = 0; i < 68; ++i) {
      photo.points.x[i] = static_cast<float>(p.x[i] * scale + ox);
      photo.points.y[i] = static_cast<float>(p.y[i] * scale + oy);
    }
  } else {
    const double r = faceWidth / 2.0;
    for (int y = 0; y < canvas.rows; ++y)
      for (int x = 0; x < canvas.cols; ++x)
        canvas.at<cv::Vec4b>(y, x) =
            cv::Vec4b(static_cast<std::uint8_t>(128 + 60 * std::sin(x * 0.05)),
                      static_cast<std::uint8_t>(128 + 60 * std::cos(y * 0.07)), 120, 255);
    photo.points.np = 68;
    for (int i = 0; i <= 16; ++i) {
      const double a = M_PI - M_PI * i / 16.0;
      photo.points.x[i] = static_cast<float>(1024 + shiftX + r * std::cos(a));
      photo.points.y[i] = static_cast<float>(700 + 1.2 * r * std::sin(a));
    }
    for (int i = 17; i < 68; ++i) {
      photo.points.x[i] = static_cast<float>(1024 + shiftX + 0.75 * r * std::cos(i * 0.4));
      photo.points.y[i] = static_cast<float>(450 + 0.25 * r * std::sin(i * 0.4));
    }
  }
  photo.image = UIImage::imageWithRGBA(canvas.data, canvas.cols, canvas.rows);
  return photo;
}

// The two photos of a benchmark, made once per face width.
const Photo& benchPhoto(int which, int faceWidth) {
  static std::map<std::pair<int, int>, Photo> photos;
  auto found = photos.find({which, faceWidth});
  if (found == photos.end())
    found = photos
                .emplace(std::make_pair(which, faceWidth), which == 1
                                                               ? largePhoto("001", 0, faceWidth)
                                                               : largePhoto("006", 60, faceWidth))
                .first;
  return found->second;
}
constexpr int kDefaultFaceWidth = 480;
const Photo& photo1() { return benchPhoto(1, kDefaultFaceWidth); }
const Photo& photo2() { return benchPhoto(2, kDefaultFaceWidth); }

// The swap as a tap on Swap runs it, over face widths 300..900: compare the median over the
// widths and the slowest width.
void BM_TransferFace(benchmark::State& state) {
  const int faceWidth = static_cast<int>(state.range(0));
  const bool reverse = state.range(1) != 0, brow = state.range(2) != 0;
  const Photo& base = benchPhoto(reverse ? 2 : 1, faceWidth);
  const Photo& face = benchPhoto(reverse ? 1 : 2, faceWidth);
  mm baseOutline{}, faceOutline{};
  buildFaceOutline(base.points, baseOutline, brow);
  buildFaceOutline(face.points, faceOutline, brow);
  TransferReport report;
  TransferTimings sum;
  for (auto _ : state) {
    rgbfix fix{};
    UIImagePtr result =
        transferFace(base.image, baseOutline, face.image, faceOutline, 0, 16, fix, &report);
    benchmark::DoNotOptimize(result);
    sum.warpMs += report.timings.warpMs;
    sum.drawMs += report.timings.drawMs;
    sum.maskMs += report.timings.maskMs;
    sum.blendMs += report.timings.blendMs;
    sum.pasteMs += report.timings.pasteMs;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["region_w"] = report.regionWidth;
  state.counters["region_h"] = report.regionHeight;
  state.counters["warp_ms"] = sum.warpMs / n;
  state.counters["draw_ms"] = sum.drawMs / n;
  state.counters["mask_ms"] = sum.maskMs / n;
  state.counters["blend_ms"] = sum.blendMs / n;
  state.counters["paste_ms"] = sum.pasteMs / n;
  if (report.status != TransferStatus::Blended) state.SkipWithError(report.message.c_str());
}
void transferCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"face", "reverse", "brow"});
  for (int reverse : {0, 1})
    for (int brow : {0, 1})
      for (int face = 300; face <= 900; face += 100) b->Args({face, reverse, brow});
}
// The CPU column sums every thread's time: on a machine shared with other work the wall time
// says how busy the machine was, the CPU time what a swap costs.
BENCHMARK(BM_TransferFace)
    ->Apply(transferCases)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The transfer's face drawing alone: a window of the size the face 900 region needs, drawn from
// a 2048 x 1536 photo turned by a few degrees and slightly enlarged, as an alignment does, or
// only shifted; all of it or only the columns a mask would keep. Run it on one core (taskset) for
// the CPU time it takes from the warp running beside it.
void BM_WarpAffineWindow(benchmark::State& state) {
  RGBABuffer photo{};
  if (imageToRGBA(photo2().image, &photo, 0) != 0) {
    state.SkipWithError("the photo cannot be read");
    return;
  }
  const cv::Mat source(photo.height, photo.width, CV_8UC4, photo.pixels);
  const double angle = state.range(2) ? 0.07 : 0, scale = state.range(2) ? 1 / 1.04 : 1;
  const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  const cv::Matx23d map(c, -s, 180.3, s, c, -95.7);
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  cv::Mat window(height, width, CV_8UC4);
  // The transfer draws the columns of the mask, about an ellipse inside the window.
  std::vector<ColumnSpan> columns(static_cast<std::size_t>(height));
  for (int r = 0; r < height; ++r) {
    const double v = (r + 0.5) / height * 2 - 1, half = width / 2.0 * std::sqrt(1 - v * v);
    columns[static_cast<std::size_t>(r)] = {static_cast<int>(width / 2.0 - half),
                                            static_cast<int>(width / 2.0 + half)};
  }
  for (auto _ : state) {
    if (state.range(3))
      warpAffineWindow(source, window, cv::Point(610, 380), map, columns);
    else
      warpAffineWindow(source, window, cv::Point(610, 380), map);
    benchmark::DoNotOptimize(window.data);
  }
  freeRGBAData(nullptr, photo.pixels);
}
BENCHMARK(BM_WarpAffineWindow)
    ->ArgNames({"width", "height", "turned", "masked"})
    ->Args({560, 593, 1, 0})
    ->Args({837, 887, 1, 0})
    ->Args({837, 887, 0, 0})
    ->Args({837, 887, 1, 1})
    ->Unit(benchmark::kMillisecond);

// The cut-out alone on the face 900 window: an elliptical mask, a drawn face cleared outside
// it. Each run cuts a fresh copy of the face, as the transfer does once.
void BM_CutOutWithMask(benchmark::State& state) {
  const int width = 837, height = 887;
  cv::Mat mask(height, width, CV_8UC4, cv::Scalar::all(0)), face(height, width, CV_8UC4);
  cv::randu(face, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::ellipse(mask, cv::Point(width / 2, height / 2), cv::Size(width / 2 - 6, height / 2 - 6), 0, 0,
              360, cv::Scalar(0, 0, 255, 255), -1);
  cv::Mat cut = face.clone();
  for (auto _ : state) {
    state.PauseTiming();
    face.copyTo(cut);
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        cutOutWithMask(cut.ptr<std::uint32_t>(0), mask.ptr<std::uint32_t>(0), width, height));
  }
}
BENCHMARK(BM_CutOutWithMask)->Unit(benchmark::kMicrosecond);

void BM_SwapCached(benchmark::State& state) {
  Swapvex swap;
  swap.setFace1(photo1().image, &photo1().points);
  swap.setFace2(photo2().image, &photo2().points);
  swap.doTrans2(false, false);
  for (auto _ : state) benchmark::DoNotOptimize(swap.doTrans2(false, false));
}
BENCHMARK(BM_SwapCached)->Unit(benchmark::kMicrosecond);

void BM_SwapFix(benchmark::State& state) {
  Swapvex swap;
  swap.setFace1(photo1().image, &photo1().points);
  swap.setFace2(photo2().image, &photo2().points);
  swap.doTrans2(false, false);
  for (auto _ : state) benchmark::DoNotOptimize(swap.doTrans2(true, false));
}
BENCHMARK(BM_SwapFix)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MLSWarp(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::vector<std::uint32_t> src(static_cast<std::size_t>(w) * h), dst(src.size());
  for (std::size_t i = 0; i < src.size(); ++i)
    src[i] = static_cast<std::uint32_t>(i * 2654435761u) | 0xFF000000u;
  // A resampled face outline (136 points) moved by a few pixels.
  std::vector<float> fx(136), fy(136), tx(136), ty(136);
  for (int i = 0; i < 136; ++i) {
    const float a = static_cast<float>(2 * M_PI * i / 136);
    fx[i] = w / 2.0f + w * 0.25f * std::cos(a);
    fy[i] = h / 2.0f + h * 0.3f * std::sin(a);
    tx[i] = fx[i] + 6 * std::sin(3 * a);
    ty[i] = fy[i] + 8 * std::cos(2 * a);
  }
  for (auto _ : state)
    warpPixelsByPoints(src.data(), dst.data(), w, h, fx.data(), fy.data(), tx.data(), ty.data(),
                       136);
}
BENCHMARK(BM_MLSWarp)
    ->Args({1024, 768})
    ->Args({2048, 1536})
    ->Args({2048, 2048})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A face-like crop of side `size`: the base photo's region and an elliptical cut-out of the
// other face over it.
struct BlendInput {
  std::vector<std::uint32_t> base, face;
};
BlendInput blendInput(int size) {
  BlendInput in;
  RGBABuffer b{}, f{};
  cv::Mat baseMat(size, size, CV_8UC4), faceMat(size, size, CV_8UC4);
  if (imageToRGBA(photo1().image, &b, 0) == 0 && imageToRGBA(photo2().image, &f, 0) == 0) {
    const cv::Rect r(1024 - size / 2, 700 - size / 2, size, size);
    cv::Mat(b.height, b.width, CV_8UC4, b.pixels)(r).copyTo(baseMat);
    cv::Mat(f.height, f.width, CV_8UC4, f.pixels)(r + cv::Point(60, 0)).copyTo(faceMat);
  }
  freeRGBAData(nullptr, b.pixels);
  freeRGBAData(nullptr, f.pixels);
  cv::Mat cut(size, size, CV_8UC1, cv::Scalar(0));
  cv::ellipse(cut, cv::Point(size / 2, size / 2), cv::Size(size / 2 - 3, size / 2 - 3), 0, 0, 360,
              cv::Scalar(255), -1);
  faceMat.setTo(cv::Scalar::all(0), cut == 0);
  in.base.assign(reinterpret_cast<std::uint32_t*>(baseMat.data),
                 reinterpret_cast<std::uint32_t*>(baseMat.data) + size * size);
  in.face.assign(reinterpret_cast<std::uint32_t*>(faceMat.data),
                 reinterpret_cast<std::uint32_t*>(faceMat.data) + size * size);
  return in;
}

// The blend alone over region sides 600..768, with 746 (its solve length 743 is prime) and 766
// (767 = 13 x 59) among them.
void BM_Blend(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const BlendInput in = blendInput(size);
  for (auto _ : state) {
    BlendResult r = seamlessBlendPixels(in.base.data(), in.face.data(), size, size);
    benchmark::DoNotOptimize(r.pixels.data());
  }
}
void blendSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"side"});
  for (int side = 600; side <= 768; side += 12) b->Args({side});
  b->Args({746})->Args({766});
}
BENCHMARK(BM_Blend)
    ->Apply(blendSizes)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The stages around the blend of a face 900 pixels wide: the region (887 x 837 in the reverse
// direction) shrunk to the blend's 768 x 725, the base crop and the cut-out face together as
// the transfer does, the clone mask and its box of the shrunk face, and the blended crop scaled
// back.
void BM_AreaShrink(benchmark::State& state) {
  const BlendInput in = blendInput(900);
  const cv::Mat base(900, 900, CV_8UC4, const_cast<std::uint32_t*>(in.base.data()));
  const cv::Mat face(900, 900, CV_8UC4, const_cast<std::uint32_t*>(in.face.data()));
  const cv::Rect region(6, 30, 887, 837);
  cv::Mat baseOut, faceOut;
  for (auto _ : state) {
    resizeAreaDown(base(region), baseOut, face(region), faceOut, cv::Size(768, 725));
    benchmark::DoNotOptimize(baseOut.data);
    benchmark::DoNotOptimize(faceOut.data);
  }
}
BENCHMARK(BM_AreaShrink)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_CloneMask(benchmark::State& state) {
  const BlendInput in = blendInput(900);
  const cv::Mat face(900, 900, CV_8UC4, const_cast<std::uint32_t*>(in.face.data()));
  cv::Mat shrunk;
  cv::resize(face, shrunk, cv::Size(768, 725), 0, 0, cv::INTER_AREA);
  for (auto _ : state) {
    cv::Rect box;
    const cv::Mat mask = cloneMaskFromAlpha(shrunk, box);
    benchmark::DoNotOptimize(mask.data);
    benchmark::DoNotOptimize(box);
  }
}
BENCHMARK(BM_CloneMask)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_PasteBack(benchmark::State& state) {
  const BlendInput in = blendInput(900);
  const cv::Mat small(725, 768, CV_8UC4, const_cast<std::uint32_t*>(in.base.data()));
  cv::Mat photo(1536, 2048, CV_8UC4, cv::Scalar::all(255));
  cv::Mat into = photo(cv::Rect(500, 300, 887, 837));
  for (auto _ : state) {
    resizeLinearUp(small, into);
    benchmark::DoNotOptimize(photo.data);
  }
}
BENCHMARK(BM_PasteBack)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
