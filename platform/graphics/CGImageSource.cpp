/*
 * Reads an animated GIF held in memory and hands out its frames as images, along with their
 * timing. The constructor scans the bytes once for the frame list and screen size; pixels are
 * decoded later by a second reader, created on the first image request and kept between calls. The
 * frame list bounds both lookups, so it stays empty, and they yield nothing, when the bytes are
 * not a GIF.
 */
#include "platform/graphics/CGImageSource.h"

#include <algorithm>
#include <string>

#include "platform/graphics/detail/GIFReader.h"

class CGImageSource {
 public:
  explicit CGImageSource(std::vector<std::uint8_t> data) : data_(std::move(data)) {
    if (!isGIF()) return;
    platform_detail::GIFReader scanner(data_.data(), data_.size());
    std::string error;
    if (!scanner.open(error)) return;
    frames_ = scanner.scanFrames();
    const auto [width, height] = scanner.screenSize();
    pixelWidth_ = static_cast<std::size_t>(std::max<std::int64_t>(width, 0));
    pixelHeight_ = static_cast<std::size_t>(std::max<std::int64_t>(height, 0));
  }

  std::size_t count() const { return frames_.size(); }

  const platform_detail::GIFFrameInfo* frame(std::size_t index) const {
    return index < frames_.size() ? &frames_[index] : nullptr;
  }

  CGImageRef imageAtIndex(std::size_t index) {
    if (index >= frames_.size()) return nullptr;
    // nextIndex_ is the frame the composer will produce next. After frame 3 it is 4, so asking for
    // 5 decodes 4 and 5, while asking for 3 again, or anything earlier, restarts at frame 0.
    if (!composer_ || index < nextIndex_) {
      composer_ = std::make_unique<platform_detail::GIFReader>(data_.data(), data_.size());
      nextIndex_ = 0;
      std::string error;
      if (!composer_->open(error)) return nullptr;
    }
    CGImageRef image;
    std::string error;
    while (nextIndex_ <= index) {
      image = composer_->nextFrame(error);
      // The position moves on even when a frame comes back null, so the loop still ends.
      ++nextIndex_;
    }
    return image;
  }

  std::size_t pixelWidth() const { return pixelWidth_; }
  std::size_t pixelHeight() const { return pixelHeight_; }

 private:
  bool isGIF() const {
    return data_.size() >= 6 && (std::equal(data_.begin(), data_.begin() + 6, "GIF87a") ||
                                 std::equal(data_.begin(), data_.begin() + 6, "GIF89a"));
  }

  // Both readers are given a pointer into this buffer, so it must not change after construction;
  // declared before composer_, it is also destroyed after it.
  std::vector<std::uint8_t> data_;
  std::vector<platform_detail::GIFFrameInfo> frames_;
  std::unique_ptr<platform_detail::GIFReader> composer_;
  std::size_t nextIndex_ = 0;
  std::size_t pixelWidth_ = 0, pixelHeight_ = 0;
};

CGImageSourceRef CGImageSourceCreateWithData(const std::uint8_t* bytes, std::size_t length) {
  if (!bytes || length == 0) return nullptr;
  return std::make_shared<CGImageSource>(std::vector<std::uint8_t>(bytes, bytes + length));
}

CGImageSourceRef CGImageSourceCreateWithData(const std::vector<std::uint8_t>& data) {
  // An empty vector has length 0 and so gives null, whatever its data pointer is.
  return CGImageSourceCreateWithData(data.data(), data.size());
}

std::size_t CGImageSourceGetCount(const CGImageSourceRef& source) {
  return source ? source->count() : 0;
}

CGImageRef CGImageSourceCreateImageAtIndex(const CGImageSourceRef& source, std::size_t index) {
  return source ? source->imageAtIndex(index) : nullptr;
}

std::optional<CGImageProperties> CGImageSourceCopyPropertiesAtIndex(const CGImageSourceRef& source,
                                                                    std::size_t index) {
  if (!source) return std::nullopt;
  const platform_detail::GIFFrameInfo* frame = source->frame(index);
  if (!frame) return std::nullopt;
  CGImageProperties properties;
  properties.pixelWidth = source->pixelWidth();
  properties.pixelHeight = source->pixelHeight();
  properties.gif = CGImageGIFProperties{frame->delay};
  return properties;
}
