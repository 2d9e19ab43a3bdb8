/*
 * Creates images from encoded data, files or raw pixels, derives altered copies, draws them and
 * encodes them again. Decoding picks a codec from the leading bytes and keeps the stored pixels as
 * they are, with the orientation recorded beside them; drawing and encoding apply that orientation
 * later. The adjusted copies go through one per-pixel helper, and the encoders share one path that
 * turns the picture upright and packs its rows. Decoding failures leave a message and a size flag
 * in per-thread state.
 */
#include "platform/graphics/UIImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/graphics/detail/ImageCodecs.h"
#include "platform/graphics/detail/Orientation.h"

namespace platform_detail {

// The sides are tested before the product, so the multiplication runs on values already within the
// side limit. Both limits apply: a picture can pass on each side and still have too many pixels.
bool imageSizeAcceptable(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kCGImageMaxSide && height <= kCGImageMaxSide &&
         width * height <= kCGImageMaxPixels;
}

// Returns an empty string for an acceptable size, otherwise the reason to report.
std::string checkImageSize(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return "image has no pixels";
  if (!imageSizeAcceptable(width, height))
    return "image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is larger than the supported " + std::to_string(kCGImageMaxSide) +
           " pixels a side and " + std::to_string(kCGImageMaxPixels) + " pixels in all";
  return {};
}

}  // namespace platform_detail

namespace {

// One set per thread, so decoding on one thread does not disturb the error another is about to
// read. Both are reset when a decode or file load starts.
thread_local std::string lastError;
thread_local bool lastErrorTooLarge = false;

// Sets the text but leaves lastErrorTooLarge alone; callers rely on that when they add to a
// message.
void fail(const std::string& reason) {
  lastError = reason;
  std::fprintf(stderr, "UIImage: %s\n", reason.c_str());
}

// The picture's upright pixels at its pixel size, packed RGBA premultiplied.
CGImageRef uprightImage(const UIImage& image) {
  const CGImageRef& raw = image.CGImage();
  // An upright image is returned as it is, without a redraw, so its rows keep whatever layout they
  // had; packedPixels deals with that.
  if (image.imageOrientation() == UIImageOrientationUp) return raw;
  const bool transposed = platform_detail::orientationIsTransposed(image.imageOrientation());
  const std::size_t rw = raw->width(), rh = raw->height();
  // Quarter-turn orientations swap the sides: 4000 x 3000 stored pixels become a 3000 x 4000
  // bitmap.
  const std::size_t w = transposed ? rh : rw, h = transposed ? rw : rh;
  CGContextRef context = CGBitmapContextCreate(
      nullptr, w, h, 8, 0, CGColorSpaceCreateDeviceRGB(),
      kCGBitmapByteOrder32Big |
          (raw->isOpaque() ? kCGImageAlphaNoneSkipLast : kCGImageAlphaPremultipliedLast));
  if (!context) return nullptr;
  // The transform is given the upright size, while the draw below uses the stored size, because
  // the rectangle is in the space before the transform.
  CGContextConcatCTM(
      context, platform_detail::orientationTransform(
                   image.imageOrientation(), static_cast<CGFloat>(w), static_cast<CGFloat>(h)));
  CGContextDrawImage(context, CGRectMake(0, 0, static_cast<CGFloat>(rw), static_cast<CGFloat>(rh)),
                     raw);
  return CGBitmapContextCreateImage(context);
}

// Packed rows, as the encoders want them.
std::vector<std::uint8_t> packedPixels(const CGImage& image) {
  // Four bytes per pixel with no padding. Each row is fetched through row(), so the source's own
  // stride does not matter.
  const std::size_t rowBytes = image.width() * 4;
  std::vector<std::uint8_t> out(rowBytes * image.height());
  for (std::size_t y = 0; y < image.height(); ++y)
    std::copy(image.row(y), image.row(y) + rowBytes,
              out.begin() + static_cast<std::ptrdiff_t>(y * rowBytes));
  return out;
}

}  // namespace

UIImage::UIImage(CGImageRef image, CGFloat scale, UIImageOrientation orientation)
    : image_(std::move(image)), scale_(scale), orientation_(orientation) {}

UIImagePtr UIImage::imageWithCGImage(CGImageRef image, CGFloat scale,
                                     UIImageOrientation orientation) {
  // The gate for the other factories: a null image, a scale that is not positive and finite, or an
  // orientation outside the enum's range gives null. The constructor itself checks nothing.
  if (!image || !(scale > 0) || !std::isfinite(scale) || orientation < UIImageOrientationUp ||
      orientation > UIImageOrientationRightMirrored)
    return nullptr;
  return std::make_shared<UIImage>(std::move(image), scale, orientation);
}

UIImagePtr UIImage::animatedImageWithImages(std::vector<UIImagePtr> images, double duration) {
  // One null frame rejects the whole animation, so code that walks the frames need not test them.
  if (images.empty() || std::find(images.begin(), images.end(), nullptr) != images.end())
    return nullptr;
  const UIImage& first = *images.front();
  // The animation also acts as a still picture: its pixels, scale and orientation, and so its
  // size(), are those of the first frame.
  auto animated = std::make_shared<UIImage>(first.image_, first.scale_, first.orientation_);
  animated->images_ = std::move(images);
  animated->duration_ = std::isfinite(duration) && duration > 0 ? duration : 0;
  return animated;
}

UIImagePtr UIImage::imageWithData(const std::uint8_t* bytes, std::size_t length, CGFloat scale) {
  lastError.clear();
  lastErrorTooLarge = false;
  if (!bytes || length == 0) {
    fail("no image data");
    return nullptr;
  }
  std::string error;
  platform_detail::DecodedImage decoded;
  // The format is decided by content, not by a file name or a declared type. Each length test
  // comes first so that short data is never read past its end.
  static const std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    decoded = platform_detail::decodeJPEG(bytes, length, error);
  } else if (length >= 8 && std::equal(pngSignature, pngSignature + 8, bytes)) {
    decoded = platform_detail::decodePNG(bytes, length, error);
  } else if (length >= 6 &&
             (std::equal(bytes, bytes + 6, "GIF87a") || std::equal(bytes, bytes + 6, "GIF89a"))) {
    decoded = platform_detail::decodeGIF(bytes, length, error);
  } else {
    error = "image data is not JPEG, PNG or GIF";
  }
  if (!decoded.image) {
    fail(error.empty() ? "image data could not be decoded" : error);
    // Set after fail(), so a caller can tell a picture that is too large from one that is damaged.
    lastErrorTooLarge = decoded.tooLarge;
    return nullptr;
  }
  // A scale of zero, below zero or NaN means 1. The EXIF orientation is stored with the image
  // rather than applied to its pixels.
  return imageWithCGImage(std::move(decoded.image), scale > 0 ? scale : 1,
                          platform_detail::orientationFromExif(decoded.exifOrientation));
}

UIImagePtr UIImage::imageWithData(const std::vector<std::uint8_t>& data, CGFloat scale) {
  return imageWithData(data.data(), data.size(), scale);
}

UIImagePtr UIImage::imageWithContentsOfFile(const std::string& path) {
  lastError.clear();
  lastErrorTooLarge = false;
  std::vector<std::uint8_t> data;
  std::string error;
  // The limit on file size is passed to the read itself, so it applies before any decoding.
  if (!readFileContents(path, data, kUIImageMaxFileBytes, error)) {
    fail(error);
    return nullptr;
  }
  UIImagePtr image = imageWithData(data);
  // Reports the decoder's reason again with the path added. The size flag set by imageWithData
  // survives, because fail() changes the text alone.
  if (!image) fail(lastError + " (" + path + ")");
  return image;
}

UIImagePtr UIImage::imageWithRGBA(const std::uint8_t* pixels, int width, int height,
                                  std::size_t bytesPerRow, bool premultiplied, CGFloat scale,
                                  UIImageOrientation orientation) {
  if (width <= 0 || height <= 0) return nullptr;
  CGImageRef image = CGImageCreateWithRGBA(pixels, static_cast<std::size_t>(width),
                                           static_cast<std::size_t>(height), bytesPerRow,
                                           kCGImageAlphaPremultipliedLast);
  if (!image) return nullptr;
  // Straight alpha is converted in place, since the image was declared premultiplied above. The
  // loop treats the pixels as one unbroken run, so it depends on the created image having no row
  // padding, whatever bytesPerRow the caller gave.
  if (!premultiplied) {
    auto* p = const_cast<std::uint8_t*>(image->pixels());  // ours until shared below
    for (std::size_t i = 0; i < image->width() * image->height(); ++i, p += 4) {
      const unsigned a = p[3];
      // Adding 127 rounds to nearest: 200 at alpha 128 is (25600 + 127) / 255 = 100. Alpha 0
      // clears the colour.
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>((p[k] * a + 127) / 255);
    }
  }
  return imageWithCGImage(std::move(image), scale, orientation);
}

// Works on a copy that shares this image's pixels description and changes just the resizing
// fields. Caps are in points of the upright picture, because they are fitted against size().
UIImagePtr UIImage::resizableImageWithCapInsets(UIEdgeInsets caps, UIImageResizingMode mode) const {
  auto copy = std::make_shared<UIImage>(*this);
  const CGSize whole = size();
  // Negative, NaN and infinite caps count as 0, which keeps the proportion below finite.
  auto sane = [](CGFloat v) { return std::isfinite(v) && v > 0 ? v : 0; };
  caps = {sane(caps.top), sane(caps.left), sane(caps.bottom), sane(caps.right)};
  // Opposite caps leave at least one pixel between them, so the middle has something to
  // stretch; a cap pair that would meet is shrunk in proportion.
  auto fit = [this](CGFloat& a, CGFloat& b, CGFloat length) {
    // One pixel is 1 / scale_ points. For 10 points at scale 2 the room is 9.5; caps of 10 and 9
    // add up to 19, so k is 0.5 and they become 5 and 4.5, leaving half a point, or one pixel.
    const CGFloat room = std::max<CGFloat>(0, length - 1 / scale_);
    if (a + b > room && a + b > 0) {
      const CGFloat k = room / (a + b);
      a *= k;
      b *= k;
    }
  };
  fit(caps.left, caps.right, whole.width);
  fit(caps.top, caps.bottom, whole.height);
  copy->capInsets_ = caps;
  // Any value other than stretch is stored as tile.
  copy->resizingMode_ = mode == UIImageResizingModeStretch ? mode : UIImageResizingModeTile;
  copy->resizable_ = true;
  return copy;
}

namespace {

// A copy of `image` with every pixel passed through `change` (premultiplied RGBA in place).
UIImagePtr mapPixels(const UIImage& image, const std::function<void(std::uint8_t*)>& change) {
  const CGImage& source = *image.CGImage();
  std::uint8_t* out = nullptr;
  CGImageRef mapped =
      CGImageCreateBlank(source.width(), source.height(), kCGImageAlphaPremultipliedLast, &out);
  if (!mapped) return nullptr;
  for (std::size_t y = 0; y < source.height(); ++y) {
    const std::uint8_t* in = source.row(y);
    // The blank image is written as packed rows of width * 4 bytes, while the source is read
    // through row() and may have another stride.
    std::uint8_t* row = out + y * source.width() * 4;
    std::copy(in, in + source.width() * 4, row);
    for (std::size_t x = 0; x < source.width(); ++x) change(row + x * 4);
  }
  auto result =
      UIImage::imageWithCGImage(std::move(mapped), image.scale(), image.imageOrientation());
  if (!result) return nullptr;
  // The new image starts without caps, so they are set again here.
  if (image.isResizable()) {
    result = result->resizableImageWithCapInsets(image.capInsets(), image.resizingMode());
  }
  return result;
}

// Clamps before rounding, so the cast to a byte cannot wrap.
std::uint8_t channel(double value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

}  // namespace

UIImagePtr UIImage::imageWithTintColor(const UIColor& color) const {
  const double r = std::clamp<double>(color.red(), 0, 1),
               g = std::clamp<double>(color.green(), 0, 1);
  const double b = std::clamp<double>(color.blue(), 0, 1),
               a = std::clamp<double>(color.alpha(), 0, 1);
  return mapPixels(*this, [=](std::uint8_t* p) {
    // Only the source's alpha is used; its colours are discarded. A pixel of alpha 200 tinted with
    // red at alpha 0.5 has coverage 100 and becomes (100, 0, 0, 100), already premultiplied.
    const double coverage = p[3] * a;
    p[0] = channel(r * coverage);
    p[1] = channel(g * coverage);
    p[2] = channel(b * coverage);
    p[3] = channel(coverage);
  });
}

UIImagePtr UIImage::highlightedAdjustedImage() const {
  // The platform darkens a pressed button's picture to about half its brightness.
  return mapPixels(*this, [](std::uint8_t* p) {
    // Alpha is untouched, so the shape stays and the colours darken: 255 becomes 127.
    for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(p[k] / 2);
  });
}

UIImagePtr UIImage::disabledAdjustedImage() const {
  // A disabled button's picture fades to well under half its opacity.
  return mapPixels(*this, [](std::uint8_t* p) {
    // All four channels scale together because the colours are premultiplied; fading alpha alone
    // would leave colours above it. Opaque white goes from 255 to 102 in each.
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(p[k] * 2 / 5);
  });
}

CGSize UIImage::size() const {
  const CGFloat w = static_cast<CGFloat>(image_->width()) / scale_;
  const CGFloat h = static_cast<CGFloat>(image_->height()) / scale_;
  // Stored 4000 x 3000 pixels at scale 2 are 2000 x 1500 points, reported as 1500 x 2000 when the
  // orientation is a quarter turn.
  if (platform_detail::orientationIsTransposed(orientation_)) return {h, w};
  return {w, h};
}

// Stretches the whole picture to the rectangle, without using the caps. With no current context it
// does nothing.
void UIImage::drawInRect(CGRect rect) const {
  CGContextRef context = UIGraphicsGetCurrentContext();
  if (!context) return;
  rect = CGRectStandardize(rect);
  CGContextSaveGState(context);
  // The current context is y-down; flip locally so the y-up orientation transform applies.
  CGContextTranslateCTM(context, rect.origin.x, rect.origin.y + rect.size.height);
  CGContextScaleCTM(context, 1, -1);
  CGContextConcatCTM(context, platform_detail::orientationTransform(orientation_, rect.size.width,
                                                                    rect.size.height));
  const bool transposed = platform_detail::orientationIsTransposed(orientation_);
  // A quarter turn swaps the sides, so the stored picture is drawn into a swapped rectangle and
  // the transform brings it back to the requested shape.
  CGContextDrawImage(context,
                     transposed ? CGRectMake(0, 0, rect.size.height, rect.size.width)
                                : CGRectMake(0, 0, rect.size.width, rect.size.height),
                     image_);
  CGContextRestoreGState(context);
}

void UIImage::drawAtPoint(CGPoint point) const {
  const CGSize s = size();
  drawInRect(CGRectMake(point.x, point.y, s.width, s.height));
}

// The reference is to this thread's own string, so the next decode on the thread changes it; copy
// it to keep it.
const std::string& UIImageLastError() { return lastError; }
bool UIImageLastErrorIsSize() { return lastErrorTooLarge; }

std::vector<std::uint8_t> UIImageJPEGRepresentation(const UIImagePtr& image, CGFloat quality) {
  if (!image) return {};
  CGImageRef upright = uprightImage(*image);
  if (!upright) return {};
  if (!std::isfinite(quality)) quality = 1;
  // Maps 0..1 to a whole percentage, 0.8 to 80. The encoder call raises 0 to 1, and a quality that
  // is not finite was taken as 1 above, giving 100.
  const int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
  const std::vector<std::uint8_t> pixels = packedPixels(*upright);
  std::vector<std::uint8_t> out;
  if (!platform_detail::encodeJPEG(pixels.data(), static_cast<int>(upright->width()),
                                   static_cast<int>(upright->height()), std::max(q, 1), out))
    return {};
  return out;
}

std::vector<std::uint8_t> UIImageAnimatedGIFRepresentation(const std::vector<UIImagePtr>& frames,
                                                           float delaySeconds) {
  std::vector<std::vector<std::uint8_t>> pixels;
  std::size_t width = 0, height = 0;
  // Frames are compared by upright size, so differently oriented pictures can be combined if they
  // end up equal. A null frame or a size unlike the first one's gives an empty result.
  for (const UIImagePtr& frame : frames) {
    CGImageRef upright = frame ? uprightImage(*frame) : nullptr;
    if (!upright) return {};
    if (pixels.empty()) {
      width = upright->width();
      height = upright->height();
    } else if (upright->width() != width || upright->height() != height) {
      return {};
    }
    pixels.push_back(packedPixels(*upright));
  }
  std::vector<const std::uint8_t*> rows;
  // These pointers refer to buffers owned by `pixels`, which must stay unchanged until the encoder
  // returns.
  for (const auto& frame : pixels) rows.push_back(frame.data());
  std::vector<std::uint8_t> out;
  if (!platform_detail::encodeAnimatedGIF(rows, static_cast<int>(width), static_cast<int>(height),
                                          delaySeconds, out))
    return {};
  return out;
}

std::vector<std::uint8_t> UIImagePNGRepresentation(const UIImagePtr& image) {
  if (!image) return {};
  CGImageRef upright = uprightImage(*image);
  if (!upright) return {};
  const std::vector<std::uint8_t> pixels = packedPixels(*upright);
  std::vector<std::uint8_t> out;
  // The opacity flag comes from the upright image; uprightImage keeps an opaque source opaque when
  // it redraws it.
  if (!platform_detail::encodePNG(pixels.data(), static_cast<int>(upright->width()),
                                  static_cast<int>(upright->height()), upright->isOpaque(), out))
    return {};
  return out;
}
