#pragma once
// Operations on platform images shared by the engine, the detection bridge and the screens:
// straightening, size limiting, cropping, merging, resizing, rotating, flipping, alpha,
// borders, rounded corners, colour images and bundle resources. The receiver comes first;
// every operation returns a new image (or the receiver itself where said) and null when the
// receiver is null or no image can be made.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIImage.h"

// Orientation and size limiting.
// The receiver when upright; otherwise redrawn upright in the source's own pixel format,
// scale 1.
UIImagePtr fixOrientation(const UIImagePtr& self);
// The image when upright; otherwise redrawn upright into RGBA, keeping its scale.
UIImagePtr fixrotation(const UIImagePtr& image);
// Upright, and the longer side at most n pixels (the other rounded down to a multiple of 4,
// but never below 1 pixel). Null for n < 1.
UIImagePtr limitSize(const UIImagePtr& self, std::int32_t n);
// The centred square, at most n pixels a side.
UIImagePtr limitSq(const UIImagePtr& self, std::int32_t n);

// Cropping and merging.
// `rect` in pixels of the upright image, clipped to it; scale 1, upright.
UIImagePtr cropImage(const UIImagePtr& self, CGRect rect);
// `image` drawn scaled into `rect` (top-left origin, points of the receiver) over the
// receiver; scale 1, upright.
UIImagePtr mergeImage(const UIImagePtr& self, CGRect rect, const UIImagePtr& image);
// The part of the upright picture of `size` points placed by mode: 1 top centre, 2 top right,
// 3 bottom left, 4 bottom centre, 5 bottom right, 6 middle left, 7 middle right, 8 centre,
// anything else top left. Keeps the receiver's scale; upright.
UIImagePtr cropToSize(const UIImagePtr& self, CGSize size, std::int32_t mode = 8);
UIImagePtr resizeAndcrop(const UIImagePtr& self, CGSize canvas, CGRect dstRect, CGRect orgRect,
                         const UIColorPtr& color);

// Resizing; quality is a CGInterpolationQuality.
UIImagePtr resizedImage(const UIImagePtr& self, CGSize newSize, std::int32_t quality);
UIImagePtr resizedImage(const UIImagePtr& self, CGSize newSize, CGAffineTransform transform,
                        bool transpose, std::int32_t quality);
CGAffineTransform transformForOrientation(const UIImagePtr& self, CGSize newSize);
UIImagePtr scaleByFactor(const UIImagePtr& self, float factor);
// Fitted inside (w, h) keeping the aspect ratio; scale 2, upright.
UIImagePtr scaleToFitSize(const UIImagePtr& self, CGSize size);
// The raw grid scaled to exactly (w, h) pixels with high quality; scale 1, upright. Null
// with a message on standard error when the scaling fails.
UIImagePtr vImageScaledImage(const UIImagePtr& self, CGSize size);

// Rotating and flipping (angles counter-clockwise in Core Graphics' y-up space).
UIImagePtr rotateInRadians(const UIImagePtr& self, float angle);
UIImagePtr rotateInDegrees(const UIImagePtr& self, float angle);
UIImagePtr rotateImagePixelsInRadians(const UIImagePtr& self, float angle);
UIImagePtr rotateImagePixelsInDegrees(const UIImagePtr& self, float angle);
UIImagePtr rotateImagePixelsSpecial(const UIImagePtr& self, float angle, CGRect rect);
UIImagePtr verticalFlip(const UIImagePtr& self);
UIImagePtr horizontalFlip(const UIImagePtr& self);

// Alpha, border and corners.
bool hasAlpha(const UIImagePtr& self);
UIImagePtr imageWithAlpha(const UIImagePtr& self);
UIImagePtr transparentBorderImage(const UIImagePtr& self, std::uint32_t borderSize);
CGImageRef newBorderMask1(const UIImagePtr& self, std::uint32_t borderSize, CGSize size);
UIImagePtr roundedCornerImage(const UIImagePtr& self, std::int32_t cornerSize,
                              std::int32_t borderSize);
void addRoundedRectToPath(CGRect rect, const CGContextRef& context, CGFloat ovalWidth,
                          CGFloat ovalHeight);

// Colour and resources.
// A 1 x 1 image of the colour.
UIImagePtr imageWithColor(const UIColorPtr& color);
// The receiver's shape (its alpha, or its grey level when it has none) in one colour.
UIImagePtr imageWithColor(const UIImagePtr& self, const UIColorPtr& color);
// resourcePath()/pvo.bundle/name; null (or empty) when missing or unreadable.
UIImagePtr imageNamedRVL(const std::string& name);
std::vector<std::uint8_t> dataNamedRVL(const std::string& name);

// ARGB (alpha set) or XRGB bitmap contexts on device RGB, with their own memory or over the
// caller's pixels.
CGContextRef createARGBBitmapContext(std::int32_t width, std::int32_t height,
                                     std::int32_t bytesPerRow, std::int32_t alpha);
CGContextRef createARGBBitmapContextWithBuffer(void* pixels, std::int32_t width,
                                               std::int32_t height, std::int32_t bytesPerRow,
                                               std::int32_t alpha);
