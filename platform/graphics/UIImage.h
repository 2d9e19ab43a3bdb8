#pragma once
// The platform image: an immutable bitmap (CGImage) shown with a scale and an orientation.
// `size` is in points and already accounts for the orientation (a raw 40 x 30 grid flagged
// "left" at scale 2 has size 15 x 20).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/UIEdgeInsets.h"

class UIColor;

// How a stretchable image fills the part between its caps: repeated at its own size, or
// stretched.
enum UIImageResizingMode : int {
  UIImageResizingModeTile = 0,
  UIImageResizingModeStretch = 1,
};

enum UIImageOrientation : int {
  UIImageOrientationUp = 0,
  UIImageOrientationDown = 1,
  UIImageOrientationLeft = 2,
  UIImageOrientationRight = 3,
  UIImageOrientationUpMirrored = 4,
  UIImageOrientationDownMirrored = 5,
  UIImageOrientationLeftMirrored = 6,
  UIImageOrientationRightMirrored = 7,
};

class UIImage;
using UIImagePtr = std::shared_ptr<UIImage>;

class UIImage {
 public:
  UIImage(CGImageRef image, CGFloat scale, UIImageOrientation orientation);

  // Null when `image` is null, the scale is not positive or the orientation is not one of
  // the eight.
  static UIImagePtr imageWithCGImage(CGImageRef image, CGFloat scale = 1,
                                     UIImageOrientation orientation = UIImageOrientationUp);
  // Decodes JPEG (with its EXIF orientation), PNG or the first frame of a GIF. Null, with
  // the reason in UIImageLastError() and on standard error, when the bytes are not a
  // decodable image or claim a size beyond the image limits.
  static UIImagePtr imageWithData(const std::uint8_t* bytes, std::size_t length, CGFloat scale = 1);
  static UIImagePtr imageWithData(const std::vector<std::uint8_t>& data, CGFloat scale = 1);
  // Reads the file through the bounded reader: null, with the reason, for a file that is not
  // a regular one or is larger than kUIImageMaxFileBytes.
  static UIImagePtr imageWithContentsOfFile(const std::string& path);
  // An image of the main bundle by file name, with or without ".png": the "@2x" file at
  // scale 2 when there is one, else the plain file at scale 1. Cached by name; null when
  // missing.
  static UIImagePtr imageNamed(const std::string& name);
  // Copies RGBA pixels (premultiplied unless said otherwise); bytesPerRow 0 means packed.
  static UIImagePtr imageWithRGBA(const std::uint8_t* pixels, int width, int height,
                                  std::size_t bytesPerRow = 0, bool premultiplied = true,
                                  CGFloat scale = 1,
                                  UIImageOrientation orientation = UIImageOrientationUp);

  // An animated image showing `images` in turn over `duration` seconds; its own bitmap,
  // scale and orientation are the first frame's. Null when there is no frame or one is null.
  // A duration that is not a finite number of seconds (or is negative) becomes 0.
  static UIImagePtr animatedImageWithImages(std::vector<UIImagePtr> images, double duration);

  // A stretchable copy (nine-slice): shown by a view (an image view, a button's background) in
  // a rectangle of any size, the four corners (`capInsets`, in points) keep their pixels, the
  // edges between them stretch or tile along one direction and the middle in both; in a
  // rectangle smaller than two caps the corners meet in the middle, trimmed, not squeezed.
  // Only upright images are sliced; drawInRect into a bitmap context draws the image whole.
  // Insets that are negative, not finite or that meet across the image are shrunk to leave at
  // least one pixel between opposite caps. The copy shares the pixels.
  UIImagePtr resizableImageWithCapInsets(UIEdgeInsets capInsets,
                                         UIImageResizingMode mode = UIImageResizingModeTile) const;
  UIEdgeInsets capInsets() const { return capInsets_; }
  UIImageResizingMode resizingMode() const { return resizingMode_; }
  bool isResizable() const { return resizable_; }

  // A copy whose every pixel is `color` at the image's own coverage: how a template image (a
  // system button's icon, a segment's picture) is shown in a tint. Keeps size, scale, caps.
  UIImagePtr imageWithTintColor(const UIColor& color) const;
  // Copies with the platform's adjusted looks of a button's image: darker while pressed,
  // fainter while disabled.
  UIImagePtr highlightedAdjustedImage() const;
  UIImagePtr disabledAdjustedImage() const;

  CGSize size() const;
  CGFloat scale() const { return scale_; }
  UIImageOrientation imageOrientation() const { return orientation_; }
  const CGImageRef& CGImage() const { return image_; }
  // The frames of an animated image; empty for a still one.
  const std::vector<UIImagePtr>& images() const { return images_; }
  // The length of an animated image's loop in seconds; 0 for a still one.
  double duration() const { return duration_; }

  // Draws the image, orientation applied, into `rect` of the current UIGraphics context,
  // whose user space is taken to be y-down (top-left origin) as on the platform.
  void drawInRect(CGRect rect) const;
  void drawAtPoint(CGPoint point) const;

 private:
  CGImageRef image_;
  CGFloat scale_;
  UIImageOrientation orientation_;
  std::vector<UIImagePtr> images_;
  double duration_ = 0;
  UIEdgeInsets capInsets_{};
  UIImageResizingMode resizingMode_ = UIImageResizingModeTile;
  bool resizable_ = false;
};

// The largest picture file read from disk: several times any camera's photo, and still small
// enough to read whole.
inline constexpr std::size_t kUIImageMaxFileBytes = std::size_t{256} << 20;

// The reason the last decode on this thread failed ("" after a success).
const std::string& UIImageLastError();
// Whether that failure was only the picture's size, beyond the image limits: the file may be
// a sound picture that is too large to open, which a user should be told rather than that
// it is damaged.
bool UIImageLastErrorIsSize();

// JPEG at quality 0..1 and PNG; the pixels are written upright (orientation applied) at the
// image's pixel size. Empty on failure.
std::vector<std::uint8_t> UIImageJPEGRepresentation(const UIImagePtr& image, CGFloat quality);
std::vector<std::uint8_t> UIImagePNGRepresentation(const UIImagePtr& image);
// An animated GIF of the frames (each upright, at the first frame's pixel size; a frame of
// another size is refused), looping, each shown `delaySeconds`, on one fixed 256-colour
// palette. Empty without frames or on failure.
std::vector<std::uint8_t> UIImageAnimatedGIFRepresentation(const std::vector<UIImagePtr>& frames,
                                                           float delaySeconds);
