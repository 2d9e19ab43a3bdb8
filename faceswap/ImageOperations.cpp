/*
 * Makes new pictures from existing ones by drawing them into bitmap contexts: straightening,
 * cropping, scaling, turning, flipping, merging, tinting and masking. The usual path is to work
 * out a pixel size, create a context, set its transform and quality, draw the raw grid, and wrap
 * the context's contents as an image. Some operations straighten the picture first and return it
 * upright, while others work on the raw grid and pass the orientation flag on. Drawing uses an
 * origin at the bottom left, so rectangles given from the top are turned over before use. A
 * missing picture or an impossible size gives null.
 */
#include "faceswap/ImageOperations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/UIGraphics.h"

namespace {

// The bundle's data files (masks, shapes) are small; a cap as large as a picture's leaves room.
constexpr std::size_t kMaxResourceDataBytes = kUIImageMaxFileBytes;
// Big-endian order makes the bytes lie in memory in the order the name reads, whatever the
// processor.
constexpr CGBitmapInfo kRGBA = kCGBitmapByteOrder32Big | kCGImageAlphaPremultipliedLast;
constexpr CGBitmapInfo kARGB = kCGBitmapByteOrder32Big | kCGImageAlphaPremultipliedFirst;
constexpr CGBitmapInfo kXRGB = kCGBitmapByteOrder32Big | kCGImageAlphaNoneSkipFirst;

// These four orientations include a quarter turn, so the upright width is the raw height and the
// other way round.
bool isTransposed(UIImageOrientation o) {
  return o == UIImageOrientationLeft || o == UIImageOrientationRight ||
         o == UIImageOrientationLeftMirrored || o == UIImageOrientationRightMirrored;
}

struct UprightSize {
  std::int64_t width = 0, height = 0;
};

// The upright picture's size in pixels. Taken from the raw grid rather than points x scale,
// which can land a hair below an integer and truncate a pixel away.
UprightSize pixelSize(const UIImage& image) {
  // A raw grid of 4000 x 3000 flagged Right gives 3000 x 4000.
  const auto w = static_cast<std::int64_t>(image.CGImage()->width());
  const auto h = static_cast<std::int64_t>(image.CGImage()->height());
  return isTransposed(image.imageOrientation()) ? UprightSize{h, w} : UprightSize{w, h};
}

// Unlike pixelSize, this never swaps the sides: it is the rectangle for drawing the grid as
// stored.
CGRect rawRect(const UIImage& image) {
  return CGRectMake(0, 0, static_cast<CGFloat>(image.CGImage()->width()),
                    static_cast<CGFloat>(image.CGImage()->height()));
}

// A size in pixels from a CGFloat, truncated; NaN and absurd values become 0 or one past the
// largest side, which the context then refuses (a plain cast would be undefined).
std::int64_t toPixels(double v) {
  // Written as a negation so that NaN, for which every comparison is false, also gives 0.
  if (!(v > 0)) return 0;
  // The limit is tested before the cast, so the cast only sees values it can represent. 99.9
  // becomes 99.
  return v > static_cast<double>(kCGImageMaxSide) ? kCGImageMaxSide + 1
                                                  : static_cast<std::int64_t>(v);
}

// A negative number converted directly would wrap to a huge unsigned size.
std::size_t toSize(std::int64_t v) { return v > 0 ? static_cast<std::size_t>(v) : 0; }

// A bytesPerRow of 0 leaves the row length to the context, which also allocates its own pixels
// because no buffer is passed. Sizes of zero or less give null here, so callers can pass the
// result of toPixels unchecked.
CGContextRef makeContext(std::int64_t width, std::int64_t height, CGBitmapInfo info,
                         std::size_t bytesPerRow = 0,
                         const CGColorSpaceRef& space = CGColorSpaceCreateDeviceRGB()) {
  if (width <= 0 || height <= 0) return nullptr;
  return CGBitmapContextCreate(nullptr, toSize(width), toSize(height), 8, bytesPerRow, space, info);
}

// A null context gives a null image, so callers may hand over a context they have not tested. The
// orientation is only a flag on the result; no pixels are turned here.
UIImagePtr imageOf(const CGContextRef& context, CGFloat scale = 1,
                   UIImageOrientation orientation = UIImageOrientationUp) {
  if (!context) return nullptr;
  return UIImage::imageWithCGImage(CGBitmapContextCreateImage(context), scale, orientation);
}

// Quarter turns leave 1e-16 residues in cos/sin; snapping them keeps an orientation redraw an
// exact permutation of the pixels.
CGAffineTransform snapped(CGAffineTransform t) {
  // The translations are snapped along with the matrix entries, since a residue in any of the six
  // would make the redraw interpolate between pixels.
  for (CGFloat* v : {&t.a, &t.b, &t.c, &t.d, &t.tx, &t.ty})
    if (std::fabs(*v - std::round(*v)) < 1e-9) *v = std::round(*v);
  return t;
}

// w and h are the upright size. Each call adds a step that acts on a point before the earlier
// ones, so a point is mirrored first, then turned, then shifted back into view. For Right with w =
// 3000 and h = 4000, raw point (x, y) goes to (y, 4000 - x), so the corner (4000, 3000) lands on
// (3000, 0).
CGAffineTransform orientationTransform(UIImageOrientation o, CGFloat w, CGFloat h) {
  CGAffineTransform t = CGAffineTransformIdentity;
  switch (o) {
    case UIImageOrientationDown:
    case UIImageOrientationDownMirrored:
      t = CGAffineTransformRotate(CGAffineTransformTranslate(t, w, h), M_PI);
      break;
    case UIImageOrientationLeft:
    case UIImageOrientationLeftMirrored:
      t = CGAffineTransformRotate(CGAffineTransformTranslate(t, w, 0), M_PI_2);
      break;
    case UIImageOrientationRight:
    case UIImageOrientationRightMirrored:
      t = CGAffineTransformRotate(CGAffineTransformTranslate(t, 0, h), -M_PI_2);
      break;
    default:
      break;
  }
  // The first switch chose the turn, treating a mirrored orientation like its plain partner; this
  // one adds the mirroring.
  switch (o) {
    case UIImageOrientationUpMirrored:
    case UIImageOrientationDownMirrored:
      t = CGAffineTransformScale(CGAffineTransformTranslate(t, w, 0), -1, 1);
      break;
    case UIImageOrientationLeftMirrored:
    case UIImageOrientationRightMirrored:
      // The mirroring happens in raw coordinates, before the quarter turn, and there the picture
      // is h wide, so the shift is h rather than w.
      t = CGAffineTransformScale(CGAffineTransformTranslate(t, h, 0), -1, 1);
      break;
    default:
      break;
  }
  return snapped(t);
}

// Draws the raw grid upright into a w x h context.
void drawUpright(const CGContextRef& context, const UIImage& image, std::int64_t w,
                 std::int64_t h) {
  // The rectangle is in raw coordinates, because the transform turns it, so a quarter turn needs
  // its sides swapped. The transform stays on the context, which is why callers pass a fresh one.
  const auto fw = static_cast<CGFloat>(w), fh = static_cast<CGFloat>(h);
  CGContextConcatCTM(context, orientationTransform(image.imageOrientation(), fw, fh));
  CGContextDrawImage(
      context,
      isTransposed(image.imageOrientation()) ? CGRectMake(0, 0, fh, fw) : CGRectMake(0, 0, fw, fh),
      image.CGImage());
}

const CGColorSpaceRef& cachedColorSpace() {
  // A function-local static is built on first use, and the language makes that safe when several
  // threads arrive together.
  static const CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  return space;
}

}  // namespace

// An upright picture comes back as the same object. Otherwise the redraw keeps the source's pixel
// layout, where fixrotation always uses RGBA, and the result has scale 1, where fixrotation keeps
// the source's scale.
UIImagePtr fixOrientation(const UIImagePtr& self) {
  if (!self) return nullptr;
  if (self->imageOrientation() == UIImageOrientationUp) return self;
  const UprightSize size = pixelSize(*self);
  const CGImageRef& raw = self->CGImage();
  // The source's own format. Every decoded source is 8-bit RGBA (or grey) by now, so this
  // context can always be made, whatever the file held (grey, 16-bit, CMYK, indexed).
  const bool grey = raw->colorSpaceModel() == CGColorSpaceModel::kCGColorSpaceModelMonochrome;
  CGBitmapInfo info = CGImageGetBitmapInfo(raw);
  // Grey is drawn into one channel without alpha. Colour without alpha is given a fourth, ignored
  // byte, because bitmap contexts do not support three-byte colour pixels.
  if (grey)
    info = kCGImageAlphaNone;
  else if ((info & kCGBitmapAlphaInfoMask) == kCGImageAlphaNone)
    info = kCGBitmapByteOrder32Big | kCGImageAlphaNoneSkipLast;
  CGContextRef context =
      makeContext(size.width, size.height, info, 0,
                  grey ? CGColorSpaceCreateDeviceGray() : CGColorSpaceCreateDeviceRGB());
  if (!context) return nullptr;
  drawUpright(context, *self, size.width, size.height);
  return imageOf(context);
}

UIImagePtr fixrotation(const UIImagePtr& image) {
  if (!image) return nullptr;
  if (image->imageOrientation() == UIImageOrientationUp) return image;
  const UprightSize size = pixelSize(*image);
  CGContextRef context = makeContext(size.width, size.height, kRGBA);
  if (!context) return nullptr;
  drawUpright(context, *image, size.width, size.height);
  return imageOf(context, image->scale());
}

// Only shrinks: the long side becomes n and the short side follows in proportion, while a picture
// that already fits is returned upright at its own size. With n = 1000, 1920 x 1080 gives 1080 *
// 1000 / 1920 = 562, rounded down to 560.
UIImagePtr limitSize(const UIImagePtr& self, std::int32_t n) {
  if (n < 1) return nullptr;  // no picture fits in less than a pixel
  const UIImagePtr upright = fixrotation(self);
  if (!upright) return nullptr;
  const CGSize points = upright->size();
  // Points times scale can come out just under a whole number, and the added 0.1 keeps the
  // truncation from losing that pixel.
  const auto w = toPixels(points.width * upright->scale() + 0.1);
  const auto h = toPixels(points.height * upright->scale() + 0.1);
  // The short side is rounded down to a multiple of 4, but a very thin image must keep at
  // least one pixel rather than collapse to nothing.
  auto shortSide = [n](std::int64_t shortLength, std::int64_t longLength) {
    const std::int64_t m = shortLength * n / longLength;
    // With n = 500, a 2000 x 20 picture gives 5 and then 4. At 2000 x 12 the value 3 would round
    // to 0, so 3 is kept, and at 2000 x 3 the result is 1.
    const std::int64_t rounded = m / 4 * 4;
    return rounded > 0 ? rounded : std::max<std::int64_t>(1, m);
  };
  // A square picture takes this branch, so the second one needs only the strictly taller case.
  if (w > n && w >= h)
    return resizedImage(upright, CGSizeMake(n, static_cast<CGFloat>(shortSide(h, w))),
                        kCGInterpolationHigh);
  if (h > w && h > n)
    return resizedImage(upright, CGSizeMake(static_cast<CGFloat>(shortSide(w, h)), n),
                        kCGInterpolationHigh);
  return upright;
}

// Cuts a square with the side of the shorter edge, then limits that square to n.
UIImagePtr limitSq(const UIImagePtr& self, std::int32_t n) {
  if (!self) return nullptr;
  const CGSize size = self->size();
  const auto s = static_cast<float>(std::min(size.width, size.height));
  return limitSize(cropToSize(self, CGSizeMake(s, s)), n);
}

// The rectangle is in pixels of the upright picture; cropToSize, by contrast, takes points and
// multiplies by the scale.
UIImagePtr cropImage(const UIImagePtr& self, CGRect rect) {
  const UIImagePtr upright = fixrotation(self);
  if (!upright) return nullptr;
  return UIImage::imageWithCGImage(CGImageCreateWithImageInRect(upright->CGImage(), rect));
}

// rect is measured from the top left of the base. A null image still gives a redrawn copy of the
// base. Both pictures are straightened first because drawing a raw grid ignores its orientation
// flag.
UIImagePtr mergeImage(const UIImagePtr& self, CGRect rect, const UIImagePtr& image) {
  const UIImagePtr base = fixrotation(self);
  if (!base) return nullptr;
  const UIImagePtr top = fixrotation(image);
  const CGSize size = base->size();
  const auto w = toPixels(size.width), h = toPixels(size.height);
  CGContextRef context = makeContext(w, h, kRGBA);
  if (!context) return nullptr;
  CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
  // Drawn pixel for pixel over the cleared context the base lands unchanged whatever its
  // alpha, so it is copied: the same pixels without a blend over the whole picture.
  const CGImageRef& pixels = base->CGImage();
  // The context is sized in points, so a base with a scale other than 1 does not match its own
  // pixel grid and has to be resampled with normal blending.
  const bool oneToOne = pixels && static_cast<std::int64_t>(pixels->width()) == w &&
                        static_cast<std::int64_t>(pixels->height()) == h;
  CGContextSetBlendMode(context, oneToOne ? kCGBlendModeCopy : kCGBlendModeNormal);
  CGContextDrawImage(context, CGRectMake(0, 0, static_cast<CGFloat>(w), static_cast<CGFloat>(h)),
                     base->CGImage());
  // Left in copy mode, the transparent parts of the top picture would replace the base instead of
  // letting it show through.
  CGContextSetBlendMode(context, kCGBlendModeNormal);
  if (top) {
    // A negative width or height is turned into a positive one with the origin moved, so the flip
    // below works from the real top edge. In a context 100 high, a rectangle at y = 10 of height
    // 20 is drawn at 70.
    rect = CGRectStandardize(rect);
    CGContextDrawImage(
        context,
        CGRectMake(rect.origin.x, static_cast<CGFloat>(h) - rect.origin.y - rect.size.height,
                   rect.size.width, rect.size.height),
        top->CGImage());
  }
  return imageOf(context);
}

// mode chooses where the cut is anchored: 1 top centre, 2 top right, 3 bottom left, 4 bottom
// centre, 5 bottom right, 6 middle left, 7 middle right, 8 the centre, and anything else the top
// left.
UIImagePtr cropToSize(const UIImagePtr& self, CGSize size, std::int32_t mode) {
  // The crop is placed on the upright picture, so a non-upright receiver is straightened
  // first; cropping its raw grid would take the wrong region.
  const UIImagePtr upright = fixrotation(self);
  if (!upright) return nullptr;
  const CGSize full = upright->size();
  // These are the spare points on each axis, which the modes use whole, halved or not at all. They
  // are negative when the requested size exceeds the picture.
  const CGFloat dx = full.width - size.width, dy = full.height - size.height;
  CGPoint origin{0, 0};
  switch (mode) {
    case 1:
      origin = {dx / 2, 0};
      break;
    case 2:
      origin = {dx, 0};
      break;
    case 3:
      origin = {0, dy};
      break;
    case 4:
      origin = {dx / 2, dy};
      break;
    case 5:
      origin = {dx, dy};
      break;
    case 6:
      origin = {0, dy / 2};
      break;
    case 7:
      origin = {dx, dy / 2};
      break;
    case 8:
      origin = {dx / 2, dy / 2};
      break;
    default:
      break;
  }
  // The cut is computed in points but made in pixels. Cutting 300 x 300 in mode 8 from 400 x 300
  // points at scale 2 gives the origin (50, 0) and the pixel rectangle (100, 0, 600, 600).
  const CGFloat scale = upright->scale();
  CGImageRef part = CGImageCreateWithImageInRect(
      upright->CGImage(),
      CGRectMake(origin.x * scale, origin.y * scale, size.width * scale, size.height * scale));
  return UIImage::imageWithCGImage(std::move(part), scale, UIImageOrientationUp);
}

// Stretches orgRect of the upright picture, in pixels, onto dstRect of a new canvas, both measured
// from the top left. Without a colour the rest of the canvas stays transparent.
UIImagePtr resizeAndcrop(const UIImagePtr& self, CGSize canvas, CGRect dstRect, CGRect orgRect,
                         const UIColorPtr& color) {
  const UIImagePtr upright = fixrotation(self);
  if (!upright) return nullptr;
  const CGImageRef part = CGImageCreateWithImageInRect(upright->CGImage(), orgRect);
  // A fractional canvas grows to whole pixels: 99.5 becomes 100.
  const CGRect bounds = CGRectIntegral(CGRectMake(0, 0, canvas.width, canvas.height));
  CGContextRef context =
      makeContext(toPixels(bounds.size.width), toPixels(bounds.size.height), kRGBA);
  if (!context) return nullptr;
  CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
  CGContextSetBlendMode(context, kCGBlendModeNormal);
  if (color) {
    CGContextSetRGBFillColor(context, color->red(), color->green(), color->blue(), color->alpha());
    CGContextFillRect(context, bounds);
  }
  // If no part could be cut, the result is the canvas with its background alone.
  if (part) {
    dstRect = CGRectStandardize(dstRect);
    CGContextDrawImage(
        context,
        CGRectMake(dstRect.origin.x, bounds.size.height - dstRect.origin.y - dstRect.size.height,
                   dstRect.size.width, dstRect.size.height),
        part);
  }
  return imageOf(context);
}

// The orientation is applied while scaling, so the result is upright and needs no separate
// straightening pass. newSize is the upright size in pixels, and proportions are not preserved.
UIImagePtr resizedImage(const UIImagePtr& self, CGSize newSize, std::int32_t quality) {
  if (!self) return nullptr;
  return resizedImage(self, newSize, transformForOrientation(self, newSize),
                      isTransposed(self->imageOrientation()), quality);
}

// transform must map the drawn rectangle onto the context. transpose says that it includes a
// quarter turn, in which case the rectangle's sides are swapped so that it fills the context after
// turning.
UIImagePtr resizedImage(const UIImagePtr& self, CGSize newSize, CGAffineTransform transform,
                        bool transpose, std::int32_t quality) {
  if (!self) return nullptr;
  const CGRect newRect = CGRectIntegral(CGRectMake(0, 0, newSize.width, newSize.height));
  if (CGRectIsNull(newRect)) return nullptr;
  CGContextRef context =
      makeContext(toPixels(newRect.size.width), toPixels(newRect.size.height), kRGBA);
  if (!context) return nullptr;
  CGContextConcatCTM(context, transform);
  // quality arrives as a plain integer and is cast unchecked, so callers must pass one of the
  // interpolation constants.
  CGContextSetInterpolationQuality(context, static_cast<CGInterpolationQuality>(quality));
  CGContextDrawImage(
      context, transpose ? CGRectMake(0, 0, newRect.size.height, newRect.size.width) : newRect,
      self->CGImage());
  return imageOf(context);
}

// Built for the target size rather than the source's, because the picture is scaled and turned in
// the same draw.
CGAffineTransform transformForOrientation(const UIImagePtr& self, CGSize newSize) {
  if (!self) return CGAffineTransformIdentity;
  return orientationTransform(self->imageOrientation(), newSize.width, newSize.height);
}

UIImagePtr scaleByFactor(const UIImagePtr& self, float factor) {
  if (!self || !std::isfinite(factor)) return nullptr;
  // Sides are truncated after scaling: 101 pixels at factor 0.5 give 50.
  const UprightSize size = pixelSize(*self);
  const auto w = toPixels(static_cast<double>(size.width) * factor);
  const auto h = toPixels(static_cast<double>(size.height) * factor);
  // toPixels turns a negative or tiny product into 0 and an oversized one into a value past the
  // limit, so this one test rejects both before the narrowing casts.
  if (w <= 0 || h <= 0 || w > kCGImageMaxSide || h > kCGImageMaxSide) return nullptr;
  CGContextRef context =
      createARGBBitmapContext(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                              static_cast<std::int32_t>(w * 4), 1);
  if (!context) return nullptr;
  const auto fw = static_cast<CGFloat>(w), fh = static_cast<CGFloat>(h);
  switch (self->imageOrientation()) {
    case UIImageOrientationLeft:
      CGContextRotateCTM(context, M_PI_2);
      CGContextTranslateCTM(context, 0, -fh);
      break;
    case UIImageOrientationRight:
      CGContextRotateCTM(context, -M_PI_2);
      CGContextTranslateCTM(context, -fw, 0);
      break;
    case UIImageOrientationDown:
      CGContextTranslateCTM(context, fw, fh);
      CGContextRotateCTM(context, -M_PI);
      break;
    default:
      break;
  }
  CGContextSetShouldAntialias(context, true);
  CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
  CGContextDrawImage(context, CGRectMake(0, 0, fw, fh), self->CGImage());
  return imageOf(context, self->scale(), self->imageOrientation());
}

// Scales to the largest size that fits the box with the proportions kept. The result is flagged
// with scale 2, so its size in points is half its size in pixels.
UIImagePtr scaleToFitSize(const UIImagePtr& self, CGSize size) {
  if (!self) return nullptr;
  const UprightSize pixels = pixelSize(*self);
  const auto W = static_cast<double>(pixels.width), H = static_cast<double>(pixels.height);
  // The longer side is fitted first, and the two checks below correct it if the other side sticks
  // out. A 400 x 300 picture in a 200 x 100 box first gives 200 x 150, which is too high, and then
  // 133.3 x 100, drawn as 133 x 100.
  CGSize fit = W > H ? CGSizeMake(size.width, H * size.width / W)
                     : CGSizeMake(W * size.height / H, size.height);
  if (std::trunc(fit.width) > size.width) fit = CGSizeMake(size.width, H * size.width / W);
  if (std::trunc(fit.height) > size.height) fit = CGSizeMake(W * size.height / H, size.height);
  // The negated test also rejects NaN, which a division by a zero side would produce.
  if (!(fit.width >= 1 && fit.height >= 1) || fit.width > kCGImageMaxSide ||
      fit.height > kCGImageMaxSide)
    return nullptr;
  const auto width = static_cast<std::int32_t>(fit.width);
  const auto height = static_cast<std::int32_t>(fit.height);
  CGContextRef context = createARGBBitmapContext(width, height, width * 4, 1);
  if (!context) return nullptr;
  CGContextSetShouldAntialias(context, true);
  CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
  // drawInRect draws into the current UIKit context, so this one has to be made current first. The
  // push must be matched by the pop below, and there is no return between them.
  UIGraphicsPushContext(context);
  // drawInRect expects the origin at the top left with y pointing down. A bare bitmap context has
  // it at the bottom, and without this flip the picture would come out upside down.
  CGContextTranslateCTM(context, 0, height);
  CGContextScaleCTM(context, 1, -1);
  self->drawInRect(CGRectMake(0, 0, width, height));
  UIGraphicsPopContext();
  // The drawing above already applied the orientation; flagging the result with it again
  // would turn the picture a second time.
  return imageOf(context, 2, UIImageOrientationUp);
}

// Stretches to exactly the truncated size, without keeping proportions. A picture without an alpha
// channel is drawn into a context without one, so the result stays opaque.
UIImagePtr vImageScaledImage(const UIImagePtr& self, CGSize size) {
  if (!self) return nullptr;
  const double w = std::trunc(size.width), h = std::trunc(size.height);
  if (!(w >= 1 && h >= 1) || w > kCGImageMaxSide || h > kCGImageMaxSide) {
    std::fprintf(stderr, "vImageScaledImage: cannot scale to %g x %g\n", size.width, size.height);
    return nullptr;
  }
  CGContextRef context =
      createARGBBitmapContext(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                              static_cast<std::int32_t>(w) * 4, hasAlpha(self) ? 1 : 0);
  if (!context) {
    std::fprintf(stderr, "vImageScaledImage: cannot scale to %g x %g\n", w, h);
    return nullptr;
  }
  CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
  CGContextDrawImage(context, CGRectMake(0, 0, w, h), self->CGImage());
  return imageOf(context);
}

// The canvas grows to hold the whole turned picture, where rotateImagePixelsInRadians keeps the
// size and cuts the corners off. Turning 100 x 50 by a quarter gives 50 x 100.
UIImagePtr rotateInRadians(const UIImagePtr& self, float angle) {
  if (!self) return nullptr;
  const UprightSize size = pixelSize(*self);
  const auto W = static_cast<CGFloat>(size.width), H = static_cast<CGFloat>(size.height);
  // Applying a transform to a rectangle gives the upright box around the turned corners; 100 x 100
  // at 45 degrees measures about 141.4 a side.
  const CGRect box =
      CGRectApplyAffineTransform(CGRectMake(0, 0, W, H), CGAffineTransformMakeRotation(angle));
  // Rounded before toPixels truncates, since the sine and cosine of a float angle can leave a side
  // at 99.99999, which would lose a pixel.
  const auto bw = toPixels(std::round(box.size.width));
  const auto bh = toPixels(std::round(box.size.height));
  CGContextRef context = makeContext(bw, bh, kARGB);
  if (!context) return nullptr;
  CGContextSetShouldAntialias(context, true);
  CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
  // With the origin moved to the canvas centre before turning, a picture drawn from minus half its
  // size stays centred at every angle.
  CGContextTranslateCTM(context, static_cast<CGFloat>(bw) / 2, static_cast<CGFloat>(bh) / 2);
  CGContextRotateCTM(context, angle);
  const float halfW = static_cast<float>(W) / 2, halfH = static_cast<float>(H) / 2;
  CGContextDrawImage(context, CGRectMake(-halfW, -halfH, W, H), self->CGImage());
  return imageOf(context, self->scale(), self->imageOrientation());
}

UIImagePtr rotateInDegrees(const UIImagePtr& self, float angle) {
  // The factor is pi / 180, so 90 degrees become about 1.5708 radians.
  return rotateInRadians(self, angle * 0.017453293f);
}

namespace {

// The raw grid in a W x H ARGB/XRGB context, turned about its centre; uncovered pixels 0.
CGContextRef rotatedPixels(const UIImage& image, float angle, bool alpha) {
  const UprightSize size = pixelSize(image);
  // Checked before the sides are narrowed to 32 bits.
  if (size.width > kCGImageMaxSide || size.height > kCGImageMaxSide) return nullptr;
  const auto w = static_cast<std::int32_t>(size.width), h = static_cast<std::int32_t>(size.height);
  CGContextRef source = createARGBBitmapContext(w, h, w * 4, alpha);
  CGContextRef target = createARGBBitmapContext(w, h, w * 4, alpha);
  // The pixel memory is tested too, because rotateImagePixelsSpecial reads it directly from the
  // returned context.
  if (!source || !target || !CGBitmapContextGetData(target)) return nullptr;
  // The picture is first redrawn unturned in the target's own format, and that copy is what gets
  // turned.
  CGContextDrawImage(source, CGRectMake(0, 0, w, h), image.CGImage());
  const CGImageRef drawn = CGBitmapContextCreateImage(source);
  CGContextSetInterpolationQuality(target, kCGInterpolationHigh);
  // The last transform acts first: the centre moves to the origin, the picture turns, and the
  // centre moves back. The canvas keeps its size, so a 100 x 50 picture turned by a quarter loses
  // 25 rows' worth at its top and at its bottom.
  CGContextTranslateCTM(target, w / 2.0, h / 2.0);
  CGContextRotateCTM(target, angle);
  CGContextTranslateCTM(target, -w / 2.0, -h / 2.0);
  CGContextDrawImage(target, CGRectMake(0, 0, w, h), drawn);
  return target;
}

}  // namespace

UIImagePtr rotateImagePixelsInRadians(const UIImagePtr& self, float angle) {
  if (!self) return nullptr;
  // rotatedPixels may return null, which imageOf passes on.
  CGContextRef context = rotatedPixels(*self, angle, hasAlpha(self));
  return imageOf(context, self->scale(), self->imageOrientation());
}

UIImagePtr rotateImagePixelsInDegrees(const UIImagePtr& self, float angle) {
  return rotateImagePixelsInRadians(self, angle * 0.017453293f);
}

// Turns the picture with an alpha channel, then drops that channel if the source had none and the
// turned picture covers all of rect. The size stays the same in both cases; rect is only examined,
// not cut out.
UIImagePtr rotateImagePixelsSpecial(const UIImagePtr& self, float angle, CGRect rect) {
  if (!self) return nullptr;
  CGContextRef context = rotatedPixels(*self, angle, true);
  if (!context) return nullptr;
  const auto W = static_cast<std::int64_t>(CGBitmapContextGetWidth(context));
  const auto H = static_cast<std::int64_t>(CGBitmapContextGetHeight(context));
  const std::int64_t x = std::llround(rect.origin.x), y = std::llround(rect.origin.y);
  const std::int64_t w = std::llround(rect.size.width), h = std::llround(rect.size.height);
  auto* pixels = static_cast<std::uint32_t*>(CGBitmapContextGetData(context));
  // An empty rectangle has no corners to look at (its "corners" would lie outside it).
  bool opaqueInside =
      w >= 1 && h >= 1 && x >= 0 && y >= 0 && x + w <= W && y + h <= H && !hasAlpha(self);
  if (opaqueInside) {
    // Indexing by W relies on rotatedPixels asking for rows of exactly w * 4 bytes.
    auto at = [&](std::int64_t px, std::int64_t py) { return pixels[py * W + px]; };
    // An uncovered pixel is 0 in all four bytes, while a covered one has alpha even when it is
    // black. The turned picture is convex, so if it covers the four corners it covers the
    // rectangle between them. The -1 picks the last pixel inside.
    opaqueInside = at(x, y) != 0 && at(x + w - 1, y) != 0 && at(x, y + h - 1) != 0 &&
                   at(x + w - 1, y + h - 1) != 0;
  }
  if (opaqueInside) {
    // This context reads the same memory with the alpha byte ignored, without copying it. The
    // memory belongs to context, which must therefore stay alive until the image has been made.
    CGContextRef opaque = createARGBBitmapContextWithBuffer(pixels, static_cast<std::int32_t>(W),
                                                            static_cast<std::int32_t>(H),
                                                            static_cast<std::int32_t>(W * 4), 0);
    return imageOf(opaque, self->scale(), self->imageOrientation());
  }
  return imageOf(context, self->scale(), self->imageOrientation());
}

namespace {

// Mirrors the grid as stored and passes the orientation flag on, so the directions refer to the
// raw grid rather than to the picture as shown.
UIImagePtr flipped(const UIImagePtr& self, bool vertical) {
  if (!self) return nullptr;
  const UprightSize size = pixelSize(*self);
  if (size.width > kCGImageMaxSide || size.height > kCGImageMaxSide) return nullptr;
  const auto w = static_cast<std::int32_t>(size.width), h = static_cast<std::int32_t>(size.height);
  CGContextRef context = createARGBBitmapContext(w, h, w * 4, 1);
  if (!context) return nullptr;
  CGContextSetShouldAntialias(context, true);
  CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
  if (vertical) {
    // Scaling by -1 alone would send the picture below the canvas. With the shift, a point at y
    // lands at h - y; the other branch does the same for x.
    CGContextTranslateCTM(context, 0, h);
    CGContextScaleCTM(context, 1, -1);
  } else {
    CGContextTranslateCTM(context, w, 0);
    CGContextScaleCTM(context, -1, 1);
  }
  CGContextDrawImage(context, CGRectMake(0, 0, w, h), self->CGImage());
  return imageOf(context, self->scale(), self->imageOrientation());
}

}  // namespace

UIImagePtr verticalFlip(const UIImagePtr& self) { return flipped(self, true); }
UIImagePtr horizontalFlip(const UIImagePtr& self) { return flipped(self, false); }

// Looks at the pixel format, not the pixels: a picture with an alpha channel counts even if every
// pixel is opaque, and formats with a skipped fourth byte do not.
bool hasAlpha(const UIImagePtr& self) {
  if (!self) return false;
  switch (self->CGImage()->alphaInfo()) {
    case kCGImageAlphaPremultipliedLast:
    case kCGImageAlphaPremultipliedFirst:
    case kCGImageAlphaLast:
    case kCGImageAlphaFirst:
      return true;
    default:
      return false;
  }
}

// Returns the same object if it already has an alpha channel. The border and corner functions
// below call it first, since they need somewhere to store transparency.
UIImagePtr imageWithAlpha(const UIImagePtr& self) {
  if (!self) return nullptr;
  if (hasAlpha(self)) return self;
  const CGRect raw = rawRect(*self);
  CGContextRef context = makeContext(toPixels(raw.size.width), toPixels(raw.size.height),
                                     kCGImageAlphaPremultipliedFirst);
  if (!context) return nullptr;
  CGContextDrawImage(context, raw, self->CGImage());
  return imageOf(context);
}

// Draws a grey mask that is white where the picture shows and black in the border. A 10 x 10 mask
// with a border of 2 has a white 6 x 6 square at (2, 2).
CGImageRef newBorderMask1(const UIImagePtr& /*self*/, std::uint32_t borderSize, CGSize size) {
  CGContextRef context = makeContext(toPixels(size.width), toPixels(size.height), kCGImageAlphaNone,
                                     0, CGColorSpaceCreateDeviceGray());
  if (!context) return nullptr;
  CGContextSetGrayFillColor(context, 0, 1);
  CGContextFillRect(context, CGRectMake(0, 0, size.width, size.height));
  const CGFloat n = borderSize;
  CGContextSetGrayFillColor(context, 1, 1);
  // When the two borders meet or overlap no inside is left, and the mask stays black throughout.
  if (size.width > 2 * n && size.height > 2 * n)
    CGContextFillRect(context, CGRectMake(n, n, size.width - 2 * n, size.height - 2 * n));
  return CGBitmapContextCreateImage(context);
}

UIImagePtr transparentBorderImage(const UIImagePtr& self, std::uint32_t borderSize) {
  const UIImagePtr withAlpha = imageWithAlpha(self);
  if (!withAlpha) return nullptr;
  const CGSize size = withAlpha->size();
  // Converted to floating point before doubling, so a large border cannot wrap around in 32 bits.
  const CGFloat n = borderSize;
  // A 100 x 50 picture with a border of 5 gives 110 x 60 with the picture at (5, 5).
  // newBorderMask1 receives this enlarged size, so its white area matches the picture exactly.
  const CGSize bordered = CGSizeMake(size.width + 2 * n, size.height + 2 * n);
  CGContextRef context = makeContext(toPixels(bordered.width), toPixels(bordered.height),
                                     CGImageGetBitmapInfo(withAlpha->CGImage()));
  if (!context) return nullptr;
  CGContextDrawImage(context, CGRectMake(n, n, size.width, size.height), withAlpha->CGImage());
  const CGImageRef drawn = CGBitmapContextCreateImage(context);
  const CGImageRef mask = newBorderMask1(self, borderSize, bordered);
  return UIImage::imageWithCGImage(CGImageCreateWithMask(drawn, mask));
}

// Adds the outline to the context's current path without drawing it. ovalWidth and ovalHeight are
// the corner radii along each axis.
void addRoundedRectToPath(CGRect rect, const CGContextRef& context, CGFloat ovalWidth,
                          CGFloat ovalHeight) {
  if (!context) return;
  // Zero radii mean square corners, and they would otherwise be divisors below.
  if (ovalWidth == 0 || ovalHeight == 0) {
    CGContextAddRect(context, rect);
    return;
  }
  CGContextSaveGState(context);
  CGContextTranslateCTM(context, CGRectGetMinX(rect), CGRectGetMinY(rect));
  // One unit now equals one radius on each axis, so arcs of radius 1 come out as ellipses when the
  // radii differ. A 100 x 60 rectangle with radii of 10 measures 10 x 6 in these units.
  CGContextScaleCTM(context, ovalWidth, ovalHeight);
  const CGFloat fw = CGRectGetWidth(rect) / ovalWidth, fh = CGRectGetHeight(rect) / ovalHeight;
  // Starts halfway up the right edge and rounds the top right, top left, bottom left and bottom
  // right corners in turn. Starting mid-edge lets each arc join a straight piece.
  CGContextMoveToPoint(context, fw, fh / 2);
  CGContextAddArcToPoint(context, fw, fh, fw / 2, fh, 1);
  CGContextAddArcToPoint(context, 0, fh, 0, fh / 2, 1);
  CGContextAddArcToPoint(context, 0, 0, fw / 2, 0, 1);
  CGContextAddArcToPoint(context, fw, 0, fw, fh / 2, 1);
  CGContextClosePath(context);
  // Restoring removes the shift and scale only. The path is not part of the saved state, so the
  // outline stays for the caller.
  CGContextRestoreGState(context);
}

UIImagePtr roundedCornerImage(const UIImagePtr& self, std::int32_t cornerSize,
                              std::int32_t borderSize) {
  const UIImagePtr withAlpha = imageWithAlpha(self);
  if (!withAlpha) return nullptr;
  const CGSize size = withAlpha->size();
  CGContextRef context = makeContext(toPixels(size.width), toPixels(size.height),
                                     CGImageGetBitmapInfo(withAlpha->CGImage()));
  if (!context) return nullptr;
  const CGFloat b = borderSize;
  CGContextBeginPath(context);
  // The outline is inset by borderSize on each side, so that strip is cut away together with the
  // corners.
  addRoundedRectToPath(CGRectMake(b, b, size.width - 2 * b, size.height - 2 * b), context,
                       cornerSize, cornerSize);
  CGContextClosePath(context);
  // Clipping affects only later drawing, so it has to come before the picture. What falls outside
  // stays transparent.
  CGContextClip(context);
  CGContextDrawImage(context, CGRectMake(0, 0, size.width, size.height), withAlpha->CGImage());
  return imageOf(context);
}

// Gives a single pixel of the colour, or a transparent one when there is no colour.
UIImagePtr imageWithColor(const UIColorPtr& color) {
  CGContextRef context = makeContext(1, 1, kRGBA);
  if (!context) return nullptr;
  if (color) {
    CGContextSetRGBFillColor(context, color->red(), color->green(), color->blue(), color->alpha());
    CGContextFillRect(context, CGRectMake(0, 0, 1, 1));
  }
  return imageOf(context);
}

UIImagePtr imageWithColor(const UIImagePtr& self, const UIColorPtr& color) {
  if (!self || !color) return nullptr;
  // The receiver as a clipping mask: its coverage (alpha, or the grey level of an image
  // without alpha) times the colour, stretched over the receiver's size.
  const CGImage& raw = *self->CGImage();
  std::uint8_t* out = nullptr;
  CGImageRef painted =
      CGImageCreateBlank(raw.width(), raw.height(), kCGImageAlphaPremultipliedLast, &out);
  if (!painted) return nullptr;
  const bool useAlpha = hasAlpha(self);
  const double a = std::clamp(color->alpha(), 0.0, 1.0);
  // The colour is multiplied by its alpha here because the bitmap stores premultiplied values.
  const double rgb[3] = {std::clamp(color->red(), 0.0, 1.0) * a,
                         std::clamp(color->green(), 0.0, 1.0) * a,
                         std::clamp(color->blue(), 0.0, 1.0) * a};
  for (std::size_t y = 0; y < raw.height(); ++y) {
    const std::uint8_t* s = raw.row(y);
    std::uint8_t* d = out + y * raw.width() * 4;
    for (std::size_t x = 0; x < raw.width(); ++x, s += 4, d += 4) {
      // The grey weights 77, 150 and 29 add up to 256 and 128 rounds the division, so white gives
      // exactly 255 and full coverage. Red at alpha 0.5 under full coverage is stored as 128 in
      // both red and alpha.
      const double coverage =
          (useAlpha ? s[3] : (s[0] * 77 + s[1] * 150 + s[2] * 29 + 128) / 256) / 255.0;
      for (int k = 0; k < 3; ++k)
        d[k] = static_cast<std::uint8_t>(std::lround(rgb[k] * coverage * 255));
      d[3] = static_cast<std::uint8_t>(std::lround(a * coverage * 255));
    }
  }
  const CGSize size = self->size();
  // Every begin needs its end, so a missing context skips the drawing but still reaches
  // UIGraphicsEndImageContext. The false argument keeps the canvas transparent.
  UIGraphicsBeginImageContextWithOptions(size, false, self->scale());
  CGContextRef context = UIGraphicsGetCurrentContext();
  UIImagePtr result;
  if (context) {
    // This context has its origin at the top left, where drawing a raw image would turn it upside
    // down, so the axis is flipped first.
    CGContextTranslateCTM(context, 0, size.height);
    CGContextScaleCTM(context, 1, -1);
    CGContextSetBlendMode(context, kCGBlendModeNormal);
    CGContextDrawImage(context, CGRectMake(0, 0, size.width, size.height), painted);
    // Must be fetched before the context is ended, as afterwards it is no longer current.
    result = UIGraphicsGetImageFromCurrentImageContext();
  }
  UIGraphicsEndImageContext();
  return result;
}

UIImagePtr imageNamedRVL(const std::string& name) {
  return UIImage::imageWithContentsOfFile(stringByAppendingPathComponent(
      stringByAppendingPathComponent(resourcePath(), "pvo.bundle"), name));
}

// Uses the same folder as imageNamedRVL but returns the file's bytes without decoding them as a
// picture.
std::vector<std::uint8_t> dataNamedRVL(const std::string& name) {
  std::vector<std::uint8_t> data;
  readFileContents(stringByAppendingPathComponent(
                       stringByAppendingPathComponent(resourcePath(), "pvo.bundle"), name),
                   data, kMaxResourceDataBytes);
  return data;
}

// Any nonzero alpha selects the format with an alpha channel, and 0 the one whose first byte is
// ignored. A negative bytesPerRow is refused here because toSize would turn it into 0, which means
// an automatic row length.
CGContextRef createARGBBitmapContext(std::int32_t width, std::int32_t height,
                                     std::int32_t bytesPerRow, std::int32_t alpha) {
  if (width <= 0 || height <= 0 || bytesPerRow < 0) return nullptr;
  return CGBitmapContextCreate(nullptr, toSize(width), toSize(height), 8, toSize(bytesPerRow),
                               cachedColorSpace(), alpha ? kARGB : kXRGB);
}

// Draws straight into the caller's buffer, which must hold height rows of bytesPerRow bytes and
// outlive the context.
CGContextRef createARGBBitmapContextWithBuffer(void* pixels, std::int32_t width,
                                               std::int32_t height, std::int32_t bytesPerRow,
                                               std::int32_t alpha) {
  if (!pixels || width <= 0 || height <= 0 || bytesPerRow < 0) return nullptr;
  return CGBitmapContextCreate(pixels, toSize(width), toSize(height), 8, toSize(bytesPerRow),
                               cachedColorSpace(), alpha ? kARGB : kXRGB);
}
