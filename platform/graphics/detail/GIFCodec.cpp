// The first frame of a GIF through giflib, placed on the logical screen like a viewer shows
// it: pixels outside the frame and the transparent colour are transparent.

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/graphics/detail/ImageCodecs.h"

namespace platform_detail {
namespace {

struct MemoryReader {
  const std::uint8_t* bytes;
  std::size_t length;
  std::size_t position;
};

int readFromMemory(GifFileType* gif, GifByteType* out, int wanted) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  if (wanted <= 0) return 0;
  const std::size_t n =
      std::min(static_cast<std::size_t>(wanted), reader->length - reader->position);
  std::memcpy(out, reader->bytes + reader->position, n);
  reader->position += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

std::string gifError(int code) {
  const char* text = GifErrorString(code);
  return std::string("GIF data could not be decoded: ") + (text ? text : "unknown error");
}

}  // namespace

DecodedImage decodeGIF(const std::uint8_t* bytes, std::size_t length, std::string& error) {
  MemoryReader reader{bytes, length, 0};
  int code = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, readFromMemory, &code));
  if (!gif) {
    error = gifError(code);
    return {};
  }
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
      error = gifError(gif->Error);
      return {};
    }
    if (type == TERMINATE_RECORD_TYPE) {
      error = "GIF data holds no image";
      return {};
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int function = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &function, &block) == GIF_ERROR) {
        error = gifError(gif->Error);
        return {};
      }
      while (block) {
        if (function == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4) {
          transparent = (block[1] & 1) ? block[4] : -1;
        }
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
          error = gifError(gif->Error);
          return {};
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
      error = gifError(gif->Error);
      return {};
    }
    break;
  }

  const GifImageDesc& desc = gif->Image;
  const std::int64_t frameW = desc.Width, frameH = desc.Height;
  std::int64_t screenW = gif->SWidth, screenH = gif->SHeight;
  if (screenW <= 0 || screenH <= 0) {
    screenW = frameW;
    screenH = frameH;
  }
  std::string tooLarge = checkImageSize(screenW, screenH);
  if (tooLarge.empty()) tooLarge = checkImageSize(frameW, frameH);
  if (!tooLarge.empty()) {
    error = tooLarge;
    return {};
  }
  const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!colours || !colours->Colors || colours->ColorCount <= 0) {
    error = "GIF data has no colour table";
    return {};
  }

  std::vector<GifPixelType> indices(static_cast<std::size_t>(frameW) *
                                    static_cast<std::size_t>(frameH));
  auto readRow = [&](std::int64_t row) {
    return DGifGetLine(gif.get(), indices.data() + row * frameW, static_cast<int>(frameW)) !=
           GIF_ERROR;
  };
  bool ok = true;
  if (desc.Interlace) {
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4 && ok; ++pass)
      for (std::int64_t row = start[pass]; row < frameH && ok; row += step[pass]) ok = readRow(row);
  } else {
    for (std::int64_t row = 0; row < frameH && ok; ++row) ok = readRow(row);
  }
  if (!ok) {
    error = gifError(gif->Error);
    return {};
  }

  const bool coversScreen =
      desc.Left == 0 && desc.Top == 0 && frameW == screenW && frameH == screenH;
  const bool hasAlpha = transparent >= 0 || !coversScreen;
  std::uint8_t* pixels = nullptr;
  CGImageRef image = CGImageCreateBlank(
      static_cast<std::size_t>(screenW), static_cast<std::size_t>(screenH),
      hasAlpha ? kCGImageAlphaPremultipliedLast : kCGImageAlphaNoneSkipLast, &pixels);
  if (!image) {
    error = "not enough memory to decode the GIF image";
    return {};
  }
  for (std::int64_t y = 0; y < frameH; ++y) {
    const std::int64_t sy = desc.Top + y;
    if (sy < 0 || sy >= screenH) continue;
    for (std::int64_t x = 0; x < frameW; ++x) {
      const std::int64_t sx = desc.Left + x;
      if (sx < 0 || sx >= screenW) continue;
      const int index = indices[static_cast<std::size_t>(y * frameW + x)];
      if (index == transparent) continue;
      std::uint8_t* p = pixels + (sy * screenW + sx) * 4;
      if (index < colours->ColorCount) {
        const GifColorType& c = colours->Colors[index];
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
      }
      p[3] = 255;
    }
  }
  DecodedImage result;
  result.image = std::move(image);
  return result;
}

}  // namespace platform_detail
