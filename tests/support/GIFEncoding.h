#pragma once
// Animated GIF fixtures written with giflib's encoder: frames with their own rectangles,
// delays, transparent colours and disposal. Suites that include this link GIF::GIF.

#include <gif_lib.h>

#include <cstdint>
#include <vector>

namespace gif_fixtures {

struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indices;  // width x height colour indices, rows top to bottom
  int delayCentiseconds = -1;         // -1: no graphic control block at all
  int transparent = -1;               // -1: none
  int disposal = 0;
};

// A frame of one colour index covering (left, top, width, height).
inline Frame solidFrame(int left, int top, int width, int height, std::uint8_t index,
                        int delayCentiseconds = 10) {
  Frame frame;
  frame.left = left;
  frame.top = top;
  frame.width = width;
  frame.height = height;
  frame.indices.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), index);
  frame.delayCentiseconds = delayCentiseconds;
  return frame;
}

// The default palette: 0 red, 1 green, 2 blue, 3 white.
inline std::vector<GifColorType> basicPalette() {
  return {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
}

inline std::vector<std::uint8_t> encode(int screenWidth, int screenHeight,
                                        const std::vector<Frame>& frames,
                                        std::vector<GifColorType> palette = basicPalette()) {
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* file, const GifByteType* data, int length) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(file->UserData);
        bytes->insert(bytes->end(), data, data + length);
        return length;
      },
      &error);
  if (!gif) return {};
  std::size_t size = 2;
  while (size < palette.size()) size *= 2;
  palette.resize(size, GifColorType{0, 0, 0});
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(size), palette.data());
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, map);
  for (const Frame& frame : frames) {
    if (frame.delayCentiseconds >= 0 || frame.transparent >= 0 || frame.disposal != 0) {
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = frame.disposal;
      gcb.DelayTime = frame.delayCentiseconds < 0 ? 0 : frame.delayCentiseconds;
      gcb.TransparentColor = frame.transparent;
      GifByteType extension[4];
      const std::size_t n = EGifGCBToExtension(&gcb, extension);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), extension);
    }
    EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, false, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width));
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x)
        line[static_cast<std::size_t>(x)] =
            frame.indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) +
                          static_cast<std::size_t>(x)];
      EGifPutLine(gif, line.data(), frame.width);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

}  // namespace gif_fixtures
