// GIF through giflib, record by record: frames are read one at a time and drawn line by line
// onto the logical screen, so no frame buffer is allocated from a header's claims and the
// only pixel memory is the screen, whose size is checked first.

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/graphics/detail/GIFReader.h"
#include "platform/graphics/detail/ImageCodecs.h"

namespace platform_detail {
namespace {

// giflib's read callback. It may hand out fewer bytes than asked, which is how giflib learns that
// the data has ended. The position never passes the length, so the subtraction below cannot wrap.
int readFromMemory(GifFileType* gif, GifByteType* out, int wanted) {
  auto* reader = static_cast<GIFMemory*>(gif->UserData);
  if (wanted <= 0) return 0;
  const std::size_t n =
      std::min(static_cast<std::size_t>(wanted), reader->length - reader->position);
  std::memcpy(out, reader->bytes + reader->position, n);
  reader->position += n;
  return static_cast<int>(n);
}

std::string gifError(int code) {
  const char* text = GifErrorString(code);
  return std::string("GIF data could not be decoded: ") + (text ? text : "unknown error");
}

// Skips the compressed pixels of the current image record.
bool skipImageData(GifFileType* gif) {
  // The blocks are fetched still compressed, which is cheaper than decoding lines; a null block
  // marks the end of the record.
  int codeSize = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
  while (block)
    if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
  return true;
}

}  // namespace

GIFReader::GIFReader(const std::uint8_t* bytes, std::size_t length) : memory_{bytes, length, 0} {}

GIFReader::~GIFReader() {
  if (gif_) {
    int ignored = 0;
    DGifCloseFile(gif_, &ignored);
  }
}

bool GIFReader::open(std::string& error) {
  int code = 0;
  // giflib keeps the address of memory_, so the reader must stay in place while the file is open.
  gif_ = DGifOpen(&memory_, readFromMemory, &code);
  if (!gif_) {
    error = gifError(code);
    return false;
  }
  screenWidth_ = gif_->SWidth;
  screenHeight_ = gif_->SHeight;
  return true;
}

// Reads records up to the next image descriptor, keeping the graphic control block that
// precedes it. False at the end of the data (error empty) or on damaged data.
bool GIFReader::readImageRecord(std::string& error) {
  // Reset for each image, so a frame without a control block does not inherit the previous frame's
  // transparency, disposal or delay.
  error.clear();
  transparent_ = -1;
  disposal_ = 0;
  delay_.reset();
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif_, &type) == GIF_ERROR) {
      error = gifError(gif_->Error);
      return false;
    }
    // Leaves the error empty, which is how callers tell the end of the data from damage.
    if (type == TERMINATE_RECORD_TYPE) return false;
    if (type == EXTENSION_RECORD_TYPE) {
      int function = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif_, &function, &block) == GIF_ERROR) {
        error = gifError(gif_->Error);
        return false;
      }
      while (block) {
        // block[0] is the length and the fields follow. A flag byte of 9 means disposal 2 with a
        // transparent index; delay bytes 10 and 0 mean 0.1 seconds.
        if (function == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4) {
          disposal_ = (block[1] >> 2) & 7;
          transparent_ = (block[1] & 1) ? block[4] : -1;
          delay_ = (block[2] | (block[3] << 8)) / 100.0;
        }
        if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) {
          error = gifError(gif_->Error);
          return false;
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif_) == GIF_ERROR) {
      error = gifError(gif_->Error);
      return false;
    }
    return true;
  }
}

// Collects the delays without decoding pixels and keeps the frames found before any damage. It
// uses up the data, so the frames must be decoded with another reader.
std::vector<GIFFrameInfo> GIFReader::scanFrames() {
  std::vector<GIFFrameInfo> frames;
  std::string error;
  while (gif_ && readImageRecord(error)) {
    if (frames.empty() && (screenWidth_ <= 0 || screenHeight_ <= 0)) {
      screenWidth_ = gif_->Image.Width;
      screenHeight_ = gif_->Image.Height;
    }
    if (!skipImageData(gif_)) break;
    frames.push_back({delay_});
  }
  return frames;
}

CGImageRef GIFReader::nextFrame(std::string& error) {
  try {
    return composeNextFrame(error);
  } catch (const std::bad_alloc&) {
    error = "not enough memory to decode the GIF image";
    return nullptr;
  }
}

// The order matters: the previous frame's disposal is applied first, then the pixels this frame
// will have to restore are saved, then it is drawn. The result is the whole screen, not just the
// frame's own rectangle.
CGImageRef GIFReader::composeNextFrame(std::string& error) {
  if (!gif_) {
    error = "GIF data is not open";
    return nullptr;
  }
  if (!readImageRecord(error)) {
    if (error.empty())
      error = framesRead_ ? "GIF data holds no further image" : "GIF data holds no image";
    return nullptr;
  }
  const GifImageDesc& desc = gif_->Image;
  const std::int64_t frameW = desc.Width, frameH = desc.Height;
  // Set up once and kept between calls, because later frames may redraw only part of it. All zeros
  // means fully transparent.
  if (canvas_.empty()) {
    if (screenWidth_ <= 0 || screenHeight_ <= 0) {
      screenWidth_ = frameW;
      screenHeight_ = frameH;
    }
    error = checkImageSize(screenWidth_, screenHeight_);
    if (!error.empty()) return nullptr;
    canvas_.assign(static_cast<std::size_t>(screenWidth_ * screenHeight_ * 4), 0);
  }

  // A frame's own colour table takes precedence over the shared one.
  const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif_->SColorMap;
  if (!colours || !colours->Colors || colours->ColorCount <= 0) {
    error = "GIF data has no colour table";
    // Moves past the pixels so that a further call starts at the next record.
    skipImageData(gif_);
    return nullptr;
  }

  // The previous frame's disposal, now that the next one is about to be drawn.
  const std::size_t rowBytes = static_cast<std::size_t>(screenWidth_) * 4;
  // Mode 2 clears the old rectangle to transparent and mode 3 puts back what was saved; any other
  // mode leaves the picture standing.
  if ((lastDisposal_.mode == 2 || lastDisposal_.mode == 3) && lastDisposal_.width > 0) {
    const Disposal& d = lastDisposal_;
    const std::size_t spanBytes = static_cast<std::size_t>(d.width) * 4;
    for (std::int64_t y = 0; y < d.height; ++y) {
      std::uint8_t* row = canvas_.data() + static_cast<std::size_t>(d.top + y) * rowBytes +
                          static_cast<std::size_t>(d.left) * 4;
      if (d.mode == 2)
        std::memset(row, 0, spanBytes);
      else
        std::memcpy(row, d.saved.data() + static_cast<std::size_t>(y) * spanBytes, spanBytes);
    }
  }

  // The frame's rectangle on the screen; whatever lies outside is decoded and dropped.
  const std::int64_t left = std::clamp<std::int64_t>(desc.Left, 0, screenWidth_);
  const std::int64_t top = std::clamp<std::int64_t>(desc.Top, 0, screenHeight_);
  // On a screen 100 wide, a frame at 90 with width 20 gets left 90 and right 100, so 10 columns
  // are drawn. The lower bound `left` keeps the width from going negative.
  const std::int64_t right = std::clamp<std::int64_t>(desc.Left + frameW, left, screenWidth_);
  const std::int64_t bottom = std::clamp<std::int64_t>(desc.Top + frameH, top, screenHeight_);
  lastDisposal_ = {disposal_, left, top, right - left, bottom - top, {}};
  if (disposal_ == 3 && right > left && bottom > top) {
    const std::size_t spanBytes = static_cast<std::size_t>(right - left) * 4;
    lastDisposal_.saved.resize(spanBytes * static_cast<std::size_t>(bottom - top));
    for (std::int64_t y = top; y < bottom; ++y)
      std::memcpy(lastDisposal_.saved.data() + static_cast<std::size_t>(y - top) * spanBytes,
                  canvas_.data() + static_cast<std::size_t>(y) * rowBytes +
                      static_cast<std::size_t>(left) * 4,
                  spanBytes);
  }

  // A frame without area draws nothing, but its data must still be passed over to reach the next
  // record.
  if (frameW > 0 && frameH > 0) {
    std::vector<GifPixelType> line(static_cast<std::size_t>(frameW));
    auto drawRow = [&](std::int64_t y) {
      // Lines come strictly in sequence, so even one that lies off the screen has to be decoded
      // before it is dropped.
      if (DGifGetLine(gif_, line.data(), static_cast<int>(frameW)) == GIF_ERROR) return false;
      const std::int64_t sy = desc.Top + y;
      if (sy < top || sy >= bottom) return true;
      std::uint8_t* row = canvas_.data() + static_cast<std::size_t>(sy) * rowBytes;
      for (std::int64_t sx = left; sx < right; ++sx) {
        const int index = line[static_cast<std::size_t>(sx - desc.Left)];
        // Leaves the earlier picture showing through. Indices are not negative, so -1 matches
        // none.
        if (index == transparent_) continue;
        std::uint8_t* p = row + sx * 4;
        // An index beyond the table is drawn black instead of being read past its end.
        if (index < colours->ColorCount) {
          const GifColorType& c = colours->Colors[index];
          p[0] = c.Red;
          p[1] = c.Green;
          p[2] = c.Blue;
        } else {
          p[0] = p[1] = p[2] = 0;
        }
        p[3] = 255;
      }
      return true;
    };
    bool ok = true;
    if (desc.Interlace) {
      // Interlaced rows are stored in four passes: a frame of 10 rows arrives as 0, 8, then 4,
      // then 2, 6, then 1, 3, 5, 7, 9.
      static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4 && ok; ++pass)
        for (std::int64_t y = start[pass]; y < frameH && ok; y += step[pass]) ok = drawRow(y);
    } else {
      for (std::int64_t y = 0; y < frameH && ok; ++y) ok = drawRow(y);
    }
    if (!ok) {
      error = gifError(gif_->Error);
      return nullptr;
    }
  } else if (!skipImageData(gif_)) {
    error = gifError(gif_->Error);
    return nullptr;
  }

  ++framesRead_;
  bool opaque = true;
  // Looks at the alpha bytes alone. Pixels are either all zero or full colour at alpha 255, so
  // they already count as premultiplied.
  for (std::size_t i = 3; i < canvas_.size() && opaque; i += 4) opaque = canvas_[i] == 255;
  return CGImageCreateWithRGBA(canvas_.data(), static_cast<std::size_t>(screenWidth_),
                               static_cast<std::size_t>(screenHeight_), 0,
                               opaque ? kCGImageAlphaNoneSkipLast : kCGImageAlphaPremultipliedLast);
}

DecodedImage decodeGIF(const std::uint8_t* bytes, std::size_t length, std::string& error) {
  GIFReader reader(bytes, length);
  if (!reader.open(error)) return {};
  DecodedImage result;
  result.image = reader.nextFrame(error);
  const auto [width, height] = reader.screenSize();
  // Set only when the size itself is beyond the limits; a damaged picture of acceptable size
  // leaves it false.
  result.tooLarge = !result.image && width > 0 && height > 0 && !imageSizeAcceptable(width, height);
  return result;
}

}  // namespace platform_detail
