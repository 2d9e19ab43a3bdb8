#pragma once
// Private to the platform's sources: GIF data read record by record through giflib, each
// frame composed on the logical screen as a viewer shows it (frame offsets, transparency and
// the previous frame's disposal applied). Used for the first frame of a still decode and for
// the frames of an image source.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/CGImage.h"

struct GifFileType;

namespace platform_detail {

// Where giflib's read callback takes its bytes from.
struct GIFMemory {
  const std::uint8_t* bytes;
  std::size_t length;
  std::size_t position;
};

struct GIFFrameInfo {
  // The delay from the frame's graphic control block, in seconds as stored (no minimum
  // applied); absent when the frame has no such block.
  std::optional<double> delay;
};

class GIFReader {
 public:
  // The bytes are not copied: they must outlive the reader.
  GIFReader(const std::uint8_t* bytes, std::size_t length);
  ~GIFReader();
  GIFReader(const GIFReader&) = delete;
  GIFReader& operator=(const GIFReader&) = delete;

  // Reads the header; false with the reason when the data is no GIF.
  bool open(std::string& error);

  // Walks every remaining record without decoding pixels and lists the frames whose data is
  // complete; a damaged record ends the list. Use on a reader of its own: it consumes the
  // records that nextFrame would compose.
  std::vector<GIFFrameInfo> scanFrames();

  // The logical screen (the first frame's size when the header gives none, once a frame
  // has been scanned or composed); 0 x 0 before that.
  std::pair<std::int64_t, std::int64_t> screenSize() const { return {screenWidth_, screenHeight_}; }

  // The screen after drawing the next frame; null with the reason at the end of the data,
  // on damaged data, or when the screen is beyond the image limits (checked before any
  // pixel memory is allocated). The screen is the header's logical screen, or the first
  // frame's size when the header gives none.
  CGImageRef nextFrame(std::string& error);

 private:
  bool readImageRecord(std::string& error);
  CGImageRef composeNextFrame(std::string& error);

  GIFMemory memory_;
  GifFileType* gif_ = nullptr;
  std::size_t framesRead_ = 0;
  // The graphic control block seen since the last frame.
  int transparent_ = -1;
  int disposal_ = 0;
  std::optional<double> delay_;

  std::int64_t screenWidth_ = 0, screenHeight_ = 0;
  std::vector<std::uint8_t> canvas_;  // RGBA premultiplied, screen sized once allocated
  // What the last frame asks to be done to its rectangle before the next one is drawn.
  struct Disposal {
    int mode = 0;
    std::int64_t left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> saved;  // the rectangle's pixels before the frame, for mode 3
  } lastDisposal_;
};

}  // namespace platform_detail
