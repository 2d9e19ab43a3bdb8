/*
 * Reads, writes, shrinks and plays animated pictures, held either as a GIF or as a "JIF"
 * container: a short header, a table of sizes, then one encoded still after another. Functions
 * that take bytes choose their path by the leading bytes. readContainer parses the layout that
 * createJIFData writes, so a change to one needs the same change in the other. Resizing an
 * animation gives a container, even when a GIF came in. The functions at the end work on decoded
 * images and take an empty images() list to mean a still. Nothing is kept between calls.
 */
#include "faceswap/AnimatedImage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>

#include "faceswap/ImageOperations.h"
#include "faceswap/MyMutableData.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSBundle.h"
#include "platform/graphics/UIGraphics.h"

namespace {

constexpr std::size_t kMinimumData = 10;
constexpr double kGIFMemoryCapMiB = 50;
constexpr std::size_t kMaxResizedGIFFrames = 20;

bool startsWith(const ByteData& data, const char* prefix, std::size_t n) {
  return data.size() >= n && std::memcmp(data.data(), prefix, n) == 0;
}

// The fourth byte, written as "1", is not checked on reading. For GIFs the four bytes tested are
// common to GIF87a and GIF89a.
bool isContainer(const ByteData& data) { return startsWith(data, "JIF", 3); }
bool isGIF(const ByteData& data) { return startsWith(data, "GIF8", 4); }

// After a successful read, count equals frames.size() and may be 0. The duration is whatever the
// data held, even NaN, so it goes through playableDuration before use.
struct Container {
  std::int32_t count = 0;
  float duration = 0;
  std::vector<ByteData> frames;
};

// The container's frames when every check holds. Counts and sizes are checked before they
// are trusted: negative ones are refused, and the sizes are summed in 64 bits so that no
// set of sizes can wrap around to the data's length.
std::optional<Container> readContainer(const ByteData& data) {
  if (data.size() < kMinimumData || !isContainer(data)) return std::nullopt;
  MyMutableData reader = MyMutableData::dataWithData(data);
  std::uint8_t magic[4] = {};
  std::int32_t total = 0;
  reader.readBytes(magic, sizeof magic);
  reader.readBytes(&total, sizeof total);
  // The stored total must match the real length exactly, which refuses both cut-off data and
  // trailing bytes. The sign is tested first because the cast would turn a negative total into a
  // huge one.
  if (total < 0 || static_cast<std::uint64_t>(total) != data.size()) return std::nullopt;
  Container container;
  reader.readBytes(&container.count, sizeof container.count);
  // Bounded before the size table is allocated, so a false count cannot ask for a huge vector.
  if (container.count < 0 || container.count > kJIFMaxReadFrames) return std::nullopt;
  reader.readBytes(&container.duration, sizeof container.duration);
  std::vector<std::int32_t> sizes(static_cast<std::size_t>(container.count), 0);
  std::int64_t sum = 0;
  for (std::int32_t& size : sizes) {
    reader.readBytes(&size, sizeof size);
    if (size < 0) return std::nullopt;
    sum += size;
  }
  // The 16 bytes are magic, total, count and duration, 4 each, followed by 4 for each frame's
  // size. Two frames of 100 and 50 bytes need 150 + 8 + 16 = 174. This also refuses data that
  // passed the 10-byte minimum but is shorter than the header.
  if (static_cast<std::int64_t>(data.size()) != sum + 4 * std::int64_t{container.count} + 16)
    return std::nullopt;
  for (std::int32_t size : sizes) {
    auto frame = reader.readData(static_cast<std::uint64_t>(size));
    if (!frame) return std::nullopt;
    container.frames.push_back(std::move(*frame));
  }
  return container;
}

// A container's duration, or 0.125 s a frame when it gives none worth playing.
float playableDuration(const Container& container) {
  // An infinite or NaN duration takes the fallback too. Eight frames marked 0.05 s play for 8 *
  // 0.125 = 1 s.
  if (std::isfinite(container.duration) && container.duration >= 0.1f) return container.duration;
  return static_cast<float>(container.count) * 0.125f;
}

void sizeOut(const UIImagePtr& image, CGSize* osize) {
  if (image && osize) *osize = image->size();
}

// Stills may be twice as large as animation frames.
std::int32_t stillLimit(std::int32_t w) {
  // Doubled in 64 bits, so a very large w ends at INT32_MAX instead of overflowing, and a negative
  // one becomes 0.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{w} * 2, 0, INT32_MAX));
}

}  // namespace

// Packs encoded frames into a container, or returns empty data when there is nothing to write or
// the result would be too long. Writing stops at the first empty frame or at the frame limit, and
// later frames are dropped, while the duration is stored as given; callers filter out empty frames
// beforehand.
ByteData createJIFData(const std::vector<ByteData>& frames, float duration) {
  std::vector<std::int32_t> sizes;
  std::int64_t sum = 0;
  for (const ByteData& frame : frames) {
    if (frame.empty() || sizes.size() == kJIFMaxWrittenFrames) break;
    if (frame.size() > MyMutableData::kMaxLength) return {};
    sizes.push_back(static_cast<std::int32_t>(frame.size()));
    sum += static_cast<std::int64_t>(frame.size());
  }
  if (sizes.empty()) return {};
  const std::int64_t total = sum + 4 * static_cast<std::int64_t>(sizes.size()) + 16;
  if (total > static_cast<std::int64_t>(MyMutableData::kMaxLength)) return {};
  MyMutableData writer;
  const auto total32 = static_cast<std::int32_t>(total);
  const auto count = static_cast<std::int32_t>(sizes.size());
  // Numbers are written as they lie in memory and read back the same way, in this order: magic,
  // total, count, duration, sizes, frames.
  writer.appendBytes("JIF1", 4);
  writer.appendBytes(&total32, sizeof total32);
  writer.appendBytes(&count, sizeof count);
  writer.appendBytes(&duration, sizeof duration);
  writer.appendBytes(sizes.data(), sizes.size() * sizeof(std::int32_t));
  // Runs over sizes, not frames, since the loop above may have stopped early.
  for (std::size_t i = 0; i < sizes.size(); ++i)
    writer.appendBytes(frames[i].data(), frames[i].size());
  return writer.ar();
}

// Frames that do not decode are left out but the duration stays, so the remaining ones each show
// longer: with one of four lost from a 1 s animation, three share the second. screenScale matters
// only for GIFs.
UIImagePtr imageWithThumb(const ByteData& data, CGFloat screenScale) {
  if (data.size() < kMinimumData) return nullptr;
  if (isContainer(data)) {
    const std::optional<Container> container = readContainer(data);
    if (!container) return nullptr;
    std::vector<UIImagePtr> images;
    for (const ByteData& frame : container->frames)
      if (UIImagePtr image = UIImage::imageWithData(frame)) images.push_back(std::move(image));
    return UIImage::animatedImageWithImages(std::move(images), playableDuration(*container));
  }
  if (isGIF(data)) return qv_animatedGIFWithData(data, screenScale);
  return UIImage::imageWithData(data);
}

// Gives the bytes of a container's middle frame, index 2 for both four and five frames. Other
// data, a whole GIF included, is returned unchanged.
ByteData dataWithThumb(const ByteData& data) {
  if (data.size() < kMinimumData) return {};
  if (!isContainer(data)) return data;
  const std::optional<Container> container = readContainer(data);
  if (!container || container->frames.empty()) return {};
  return container->frames[container->frames.size() / 2];
}

// osize receives the size before shrinking, for an animation that of the last frame decoded. It is
// zeroed first, so a failed decode reports 0 x 0; data below the minimum length returns before
// that and leaves it untouched.
ByteData resizeData(const ByteData& data, std::int32_t w, CGSize* osize, CGFloat screenScale) {
  if (data.size() < kMinimumData) return {};
  if (osize) *osize = CGSizeMake(0, 0);
  // PNG input stays PNG, which keeps its transparency; the other stills are written as JPEG at the
  // end.
  if (startsWith(data, "\x89PNG", 4)) {
    const UIImagePtr image = UIImage::imageWithData(data);
    if (!image) return {};
    sizeOut(image, osize);
    return UIImagePNGRepresentation(limitSize(image, stillLimit(w)));
  }
  if (isContainer(data)) {
    const std::optional<Container> container = readContainer(data);
    if (!container) return {};
    std::vector<ByteData> frames;
    for (const ByteData& frame : container->frames) {
      const UIImagePtr image = UIImage::imageWithData(frame);
      if (!image) continue;
      sizeOut(image, osize);
      ByteData jpeg = UIImageJPEGRepresentation(limitSize(image, w), 0.5);
      // An empty entry would make createJIFData stop there and lose the frames after it.
      if (!jpeg.empty()) frames.push_back(std::move(jpeg));
    }
    return createJIFData(frames, playableDuration(*container));
  }
  if (isGIF(data)) return resizeGIF(data, w, osize, screenScale);
  const UIImagePtr image = UIImage::imageWithData(data);
  if (!image) return {};
  sizeOut(image, osize);
  return UIImageJPEGRepresentation(limitSize(image, stillLimit(w)), 0.6);
}

ByteData resizeGIF(const ByteData& data, std::int32_t w, CGSize* osize, CGFloat screenScale) {
  if (data.empty()) return {};
  const CGImageSourceRef source = CGImageSourceCreateWithData(data);
  // A GIF of 50 frames keeps its first 20, and the duration sums only the delays of frames kept,
  // so the speed is unchanged.
  const std::size_t n = std::min(CGImageSourceGetCount(source), kMaxResizedGIFFrames);
  // A count of 0 comes here too, leaving the plain decoder to accept or refuse the data.
  if (n <= 1) {
    const UIImagePtr image = UIImage::imageWithData(data);
    if (!image) return {};
    sizeOut(image, osize);
    return UIImagePNGRepresentation(limitSize(image, w));
  }
  std::vector<ByteData> frames;
  float total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const UIImagePtr image = UIImage::imageWithCGImage(CGImageSourceCreateImageAtIndex(source, i),
                                                       screenScale, UIImageOrientationUp);
    if (!image) continue;
    sizeOut(image, osize);
    ByteData png = UIImagePNGRepresentation(limitSize(image, w));
    if (png.empty()) continue;
    frames.push_back(std::move(png));
    total += qv_frameDurationAtIndex(i, source);
  }
  if (total == 0) total = static_cast<float>(frames.size()) * 0.1f;
  return createJIFData(frames, total);
}

// Decodes every frame at once, so the memory needed is estimated first and the frames are shrunk
// if it passes the cap. Data with one frame or none, or with no frame that decodes, is handed to
// the plain decoder.
UIImagePtr qv_animatedGIFWithData(const ByteData& data, CGFloat screenScale) {
  if (data.empty()) return nullptr;
  const CGImageSourceRef source = CGImageSourceCreateWithData(data);
  const std::size_t count = CGImageSourceGetCount(source);
  if (count <= 1) return UIImage::imageWithData(data);

  const std::optional<CGImageProperties> first = CGImageSourceCopyPropertiesAtIndex(source, 0);
  const double w = first ? static_cast<double>(first->pixelWidth) : 0;
  const double h = first ? static_cast<double>(first->pixelHeight) : 0;
  // Four bytes a pixel, taking the first frame's size for all. Twenty frames of 1000 x 1000 come
  // to 76.3 MiB; the factor is then 0.655, the sides become 655 and the total about 32.7 MiB.
  // Without properties the estimate is 0 and nothing is shrunk.
  const double mebibytes = (w / 1024) * (h / 1024) * static_cast<double>(count) * 4;
  std::optional<CGSize> scaled;
  if (static_cast<float>(mebibytes) > kGIFMemoryCapMiB) {
    // Each side shrinks by cap / estimate, so the frames end well below the cap; a very
    // long or thin animation still keeps a pixel a side.
    const double factor = kGIFMemoryCapMiB / mebibytes;
    scaled =
        CGSizeMake(std::max(1.0, std::floor(w * factor)), std::max(1.0, std::floor(h * factor)));
  }

  std::vector<UIImagePtr> frames;
  float total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    UIImagePtr image = UIImage::imageWithCGImage(CGImageSourceCreateImageAtIndex(source, i),
                                                 screenScale, UIImageOrientationUp);
    // Shrunk as soon as it is decoded, so the full-size frames are not all held together.
    if (image && scaled) image = resizedImage(image, *scaled, kCGInterpolationHigh);
    if (!image) continue;
    frames.push_back(std::move(image));
    total += qv_frameDurationAtIndex(i, source);
  }
  if (frames.empty()) return UIImage::imageWithData(data);
  const float duration = total == 0 ? static_cast<float>(frames.size()) * 0.1f : total;
  return UIImage::animatedImageWithImages(std::move(frames), duration);
}

float qv_frameDurationAtIndex(std::size_t index, const CGImageSourceRef& source) {
  float delay = 0.1f;
  const std::optional<CGImageProperties> properties =
      CGImageSourceCopyPropertiesAtIndex(source, index);
  if (properties && properties->gif && properties->gif->delayTime)
    delay = static_cast<float>(*properties->gif->delayTime);
  // Viewers play near-zero delays at a tenth of a second; so do we.
  if (!(delay >= 0.011f)) delay = 0.1f;
  return delay;
}

// On screens with a scale above 1 the "@2x" file is tried first, then the plain name. If neither
// gives data, the name is looked up as an ordinary image.
UIImagePtr qv_animatedGIFNamed(const std::string& name, CGFloat screenScale) {
  const NSBundle& bundle = NSBundle::mainBundle();
  auto readGIF = [&](const std::string& resource) {
    ByteData data;
    const std::string path = bundle.pathForResource(resource, "gif");
    if (!path.empty()) readFileContents(path, data, kUIImageMaxFileBytes);
    return data;
  };
  ByteData data;
  if (screenScale > 1) data = readGIF(name + "@2x");
  if (data.empty()) data = readGIF(name);
  if (data.empty()) return UIImage::imageNamed(name);
  return qv_animatedGIFWithData(data, screenScale);
}

UIImagePtr qv_animatedImageByScalingAndCroppingToSize(const UIImagePtr& self, CGSize size,
                                                      CGFloat screenScale) {
  if (!self) return nullptr;
  const CGSize own = self->size();
  if ((size.width == own.width && size.height == own.height) ||
      (size.width == 0 && size.height == 0))
    return self;
  // Written as negated comparisons so that NaN is refused as well. Two zero sides have already
  // returned the image itself; a single zero side ends here.
  if (!(size.width > 0) || !(size.height > 0) || !(own.width > 0) || !(own.height > 0))
    return nullptr;
  const CGFloat sx = size.width / own.width, sy = size.height / own.height;
  const CGFloat s = std::max(sx, sy);
  CGRect rect = CGRectMake(0, 0, own.width * s, own.height * s);
  if (sx > sy)
    rect.origin.y = (size.height - rect.size.height) * 0.5;
  else if (sx < sy)
    rect.origin.x = (size.width - rect.size.width) * 0.5;

  const std::vector<UIImagePtr> frames =
      self->images().empty() ? std::vector<UIImagePtr>{self} : self->images();
  std::vector<UIImagePtr> snapshots;
  // One context serves all frames. It must be ended below, so the loop must not return early.
  UIGraphicsBeginImageContextWithOptions(size, false, screenScale);
  const CGContextRef context = UIGraphicsGetCurrentContext();
  for (const UIImagePtr& frame : frames) {
    // Cleared for every frame: a frame with transparent pixels must not show the one before.
    CGContextClearRect(context, CGRectMake(0, 0, size.width, size.height));
    frame->drawInRect(rect);
    UIImagePtr snapshot = UIGraphicsGetImageFromCurrentImageContext();
    if (snapshot) snapshots.push_back(std::move(snapshot));
  }
  UIGraphicsEndImageContext();
  if (self->images().empty()) return snapshots.empty() ? nullptr : snapshots.front();
  return UIImage::animatedImageWithImages(std::move(snapshots), self->duration());
}

UIImagePtr imageForTime(const UIImagePtr& self, float t) {
  if (!self) return nullptr;
  const std::vector<UIImagePtr>& frames = self->images();
  // Stills and near-zero durations return the image itself, which also keeps perFrame from being a
  // zero divisor.
  if (frames.size() <= 1 || self->duration() < 0.01) return self;
  const auto count = static_cast<float>(frames.size());
  const float perFrame = static_cast<float>(self->duration()) / count;
  const float position = t / perFrame;
  if (!std::isfinite(position)) return frames.front();
  // A floor modulo: time before 0 wraps back from the last frame instead of indexing before
  // the first.
  double index = std::fmod(std::floor(static_cast<double>(position)), static_cast<double>(count));
  if (index < 0) index += count;
  const auto i = std::min(static_cast<std::size_t>(index), frames.size() - 1);
  return frames[i];
}

// Sides below 1 are raised to 1. One frame that fails to resize makes the whole result null,
// unlike the GIF and container loaders, which skip such frames. An animation of a single frame is
// resized as a still.
UIImagePtr resizeDynImage(const UIImagePtr& self, std::int32_t width, std::int32_t height) {
  if (!self) return nullptr;
  const CGSize size = CGSizeMake(std::max(width, 1), std::max(height, 1));
  const std::vector<UIImagePtr>& frames = self->images();
  if (frames.empty() || frames.size() == 1) return resizedImage(self, size, kCGInterpolationHigh);
  std::vector<UIImagePtr> resized;
  for (const UIImagePtr& frame : frames) {
    UIImagePtr image = resizedImage(frame, size, kCGInterpolationHigh);
    if (!image) return nullptr;
    resized.push_back(std::move(image));
  }
  return UIImage::animatedImageWithImages(std::move(resized), static_cast<float>(self->duration()));
}

// Only stills are turned upright; an animation is returned as it is.
UIImagePtr fixDynOri(const UIImagePtr& self) {
  if (!self) return nullptr;
  if (!self->images().empty()) return self;
  return fixOrientation(self);
}
