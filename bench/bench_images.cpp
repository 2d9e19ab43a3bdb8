// The photo-picking path on a phone-camera-sized picture: decode a 4032 x 3024 JPEG stored
// turned (EXIF orientation 6), straighten it, limit it to 2048 pixels, encode at 0.8.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "faceswap/ImageOperations.h"
#include "platform/graphics/UIImage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Smooth gradients with some texture, so the encoder does real work.
UIImagePtr synthesisedPhoto(int w, int h) {
  Bytes px(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      const double t = std::sin(x * 0.01) * std::cos(y * 0.013);
      // The sine product stays within -1 to 1, so red stays within 28 to 228 and the cast to a
      // byte never wraps.
      p[0] = static_cast<std::uint8_t>(128 + 100 * t);
      p[1] = static_cast<std::uint8_t>((x * 255) / w);
      p[2] = static_cast<std::uint8_t>(((y * 255) / h + (x ^ y) % 16) & 0xFF);
      // The gradient reaches at most 254 and the texture adds up to 15, so the sum can pass a
      // byte: 269 is masked to 13.
      p[3] = 255;
    }
  return UIImage::imageWithRGBA(px.data(), w, h);
}

Bytes withOrientation6(const Bytes& jpeg) {
  const Bytes exif = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0,    0,    'I', 'I',
                      42,   0,    8,    0,    0,   0,   1,   0,   0x12, 0x01, 3,   0,
                      1,    0,    0,    0,    6,   0,   0,   0,   0,    0,    0,   0};
  // A JPEG must begin with its two-byte start marker, so the orientation segment goes right behind
  // it and the rest follows unchanged. The input must hold at least those two bytes.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Built on the first call and shared by the benchmarks after that, so each fetches it before its
// timed loop to keep drawing and encoding the photo out of the figures.
const Bytes& cameraJPEG() {
  // Stored 3024 x 4032 (portrait sensor rows), shown as 4032 x 3024 after orientation 6.
  static const Bytes jpeg =
      withOrientation6(UIImageJPEGRepresentation(synthesisedPhoto(3024, 4032), 0.9));
  return jpeg;
}

void BM_Decode(benchmark::State& state) {
  const Bytes& jpeg = cameraJPEG();
  for (auto _ : state) benchmark::DoNotOptimize(UIImage::imageWithData(jpeg));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_FixOrientation(benchmark::State& state) {
  const UIImagePtr image = UIImage::imageWithData(cameraJPEG());
  for (auto _ : state) benchmark::DoNotOptimize(fixOrientation(image));
}
BENCHMARK(BM_FixOrientation)->Unit(benchmark::kMillisecond);

void BM_LimitSize2048(benchmark::State& state) {
  // Decoding and straightening happen once here, so the loop times the size limit alone, from the
  // same upright picture on each pass.
  const UIImagePtr upright = fixOrientation(UIImage::imageWithData(cameraJPEG()));
  for (auto _ : state) benchmark::DoNotOptimize(limitSize(upright, 2048));
}
BENCHMARK(BM_LimitSize2048)->Unit(benchmark::kMillisecond);

void BM_EncodeJPEG08(benchmark::State& state) {
  // The encoder gets the already limited picture, so this figure is not for the full camera size.
  const UIImagePtr limited = limitSize(fixOrientation(UIImage::imageWithData(cameraJPEG())), 2048);
  for (auto _ : state) benchmark::DoNotOptimize(UIImageJPEGRepresentation(limited, 0.8));
}
BENCHMARK(BM_EncodeJPEG08)->Unit(benchmark::kMillisecond);

void BM_WholePath(benchmark::State& state) {
  const Bytes& jpeg = cameraJPEG();
  for (auto _ : state) {
    // Decoding is inside the loop here, so each pass pays for all four steps.
    const UIImagePtr limited = limitSize(fixOrientation(UIImage::imageWithData(jpeg)), 2048);
    benchmark::DoNotOptimize(UIImageJPEGRepresentation(limited, 0.8));
  }
}
BENCHMARK(BM_WholePath)->Unit(benchmark::kMillisecond);

}  // namespace
