// Animated GIF through giflib's writer, into memory. Every frame is mapped onto one fixed
// palette (a 6 x 6 x 6 colour cube and 40 greys): the drawn pictures this writes need no
// per-frame quantiser, and one global palette keeps the file small and the output the same
// on every run.

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/graphics/detail/ImageCodecs.h"

namespace platform_detail {
namespace {

constexpr int kCubeSide = 6;
constexpr int kCubeColours = kCubeSide * kCubeSide * kCubeSide;
constexpr int kGreys = 256 - kCubeColours;

int writeToVector(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  if (count > 0) out->insert(out->end(), bytes, bytes + count);
  return count;
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int error = 0;
    if (gif) EGifCloseFile(gif, &error);
  }
};

ColorMapObject* fixedPalette() {
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  if (!map) return nullptr;
  for (int i = 0; i < kCubeColours; ++i) {
    map->Colors[i].Red = static_cast<GifByteType>(i / 36 * 51);
    map->Colors[i].Green = static_cast<GifByteType>(i / 6 % 6 * 51);
    map->Colors[i].Blue = static_cast<GifByteType>(i % 6 * 51);
  }
  for (int i = 0; i < kGreys; ++i) {
    const auto grey = static_cast<GifByteType>((i + 1) * 255 / (kGreys + 1));
    map->Colors[kCubeColours + i] = {grey, grey, grey};
  }
  return map;
}

// The palette entry for a pixel: a grey for pixels whose channels agree, else the cube, each
// channel's level chosen with a 4 x 4 ordered dither so that gradients (a drawn sky) keep their
// hue instead of breaking into bands of the cube's neighbouring colours.
GifByteType paletteIndex(int r, int g, int b, int x, int y) {
  static constexpr int kBayer[4][4] = {
      {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const int threshold = kBayer[y & 3][x & 3];  // 0..15
  const int spread = std::max({r, g, b}) - std::min({r, g, b});
  if (spread < 8) {
    const int grey = (r + g + b) / 3;
    const int index = std::clamp((grey * (kGreys + 1) + 127) / 255 - 1, 0, kGreys - 1);
    return static_cast<GifByteType>(kCubeColours + index);
  }
  // v * 5 / 255 levels, the fraction against the threshold: (v * 5 * 16 / 255) split.
  auto level = [threshold](int v) {
    const int scaled = v * (kCubeSide - 1) * 16 / 255;
    return std::min(kCubeSide - 1, scaled / 16 + (scaled % 16 > threshold ? 1 : 0));
  };
  return static_cast<GifByteType>(level(r) * 36 + level(g) * 6 + level(b));
}

bool putLoopForever(GifFileType* gif) {
  const GifByteType application[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  const GifByteType loop[] = {1, 0, 0};
  return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
         EGifPutExtensionBlock(gif, sizeof application, application) != GIF_ERROR &&
         EGifPutExtensionBlock(gif, sizeof loop, loop) != GIF_ERROR &&
         EGifPutExtensionTrailer(gif) != GIF_ERROR;
}

bool putFrame(GifFileType* gif, const std::uint8_t* rgba, int width, int height,
              int delayCentiseconds) {
  const GifByteType control[] = {0, static_cast<GifByteType>(delayCentiseconds & 0xff),
                                 static_cast<GifByteType>(delayCentiseconds >> 8), 0};
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof control, control) == GIF_ERROR)
    return false;
  if (EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_ERROR) return false;
  std::vector<GifByteType> line(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = rgba + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, p += 4) line[x] = paletteIndex(p[0], p[1], p[2], x, y);
    if (EGifPutLine(gif, line.data(), width) == GIF_ERROR) return false;
  }
  return true;
}

}  // namespace

bool encodeAnimatedGIF(const std::vector<const std::uint8_t*>& frames, int width, int height,
                       float delaySeconds, std::vector<std::uint8_t>& out) {
  out.clear();
  if (frames.empty() || width < 1 || height < 1 || width > 0xffff || height > 0xffff) return false;
  const int delay = std::isfinite(delaySeconds)
                        ? std::clamp(static_cast<int>(std::lround(delaySeconds * 100)), 2, 0xffff)
                        : 10;
  int error = 0;
  GifCloser file{EGifOpen(&out, writeToVector, &error)};
  if (!file.gif) return false;
  EGifSetGifVersion(file.gif, true);
  ColorMapObject* palette = fixedPalette();
  if (!palette) return false;
  const bool screen = EGifPutScreenDesc(file.gif, width, height, 8, 0, palette) != GIF_ERROR;
  GifFreeMapObject(palette);
  if (!screen || !putLoopForever(file.gif)) return false;
  for (const std::uint8_t* frame : frames)
    if (!frame || !putFrame(file.gif, frame, width, height, delay)) return false;
  const bool closed = EGifCloseFile(file.gif, &error) != GIF_ERROR;
  file.gif = nullptr;
  if (!closed) out.clear();
  return closed;
}

}  // namespace platform_detail
