#pragma once
// Animated pictures for the overlay editor: the "JIF1" container (a header with the frame
// count, one duration and the frame sizes, then the frames as whole JPEG or PNG files, all
// integers and the float little-endian), animated GIF decoding with a memory cap, re-encoding
// at a limited size, and operations on animated platform images.
//
//   offset 0   "JIF1"; the reader accepts any fourth byte
//   offset 4   total length of the container, int32
//   offset 8   frame count n, int32 (the writer writes at most 100, the reader takes 0..55)
//   offset 12  duration of the whole animation in seconds, float
//   offset 16  n frame sizes, int32 each, then the frames back to back
//
// Data is a byte vector; an empty vector stands for no data, in and out. Operations that
// make images at the screen's scale take it as `screenScale` (the main screen's scale).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGImageSource.h"
#include "platform/graphics/UIImage.h"

using ByteData = std::vector<std::uint8_t>;

inline constexpr int kJIFMaxWrittenFrames = 100;
inline constexpr int kJIFMaxReadFrames = 55;

// The container of the frames up to the first empty one (and at most the first 100), or no
// data when there is no frame or the container would not fit its 32-bit total.
ByteData createJIFData(const std::vector<ByteData>& frames, float duration);

// An animated image for a container or GIF, a still image for other image data; null when
// nothing decodes, the container is malformed or the data is shorter than 10 bytes.
UIImagePtr imageWithThumb(const ByteData& data, CGFloat screenScale);
// The middle frame's bytes of a well-formed container holding frames, other data of at least
// 10 bytes as it is, else no data.
ByteData dataWithThumb(const ByteData& data);
// The data re-encoded at a limited size: PNG and other stills with their longer side at most
// 2·w (PNG stays PNG, the rest becomes JPEG), container frames at most w as JPEG, GIFs through
// resizeGIF. `osize` (when given) receives the source size in points; it is left alone for
// data shorter than 10 bytes.
ByteData resizeData(const ByteData& data, std::int32_t w, CGSize* osize, CGFloat screenScale);
// A container of at most the first 20 frames as PNG, limited to w, timed by their delays (PNG
// data for a GIF of one frame); no data when nothing decodes.
ByteData resizeGIF(const ByteData& data, std::int32_t w, CGSize* osize, CGFloat screenScale);

// An animated image of every frame; a still image for data of at most one frame; null for no
// data. When the decoded frames would take more than 50 MiB, every frame is scaled down by
// the same factor (never below 1 pixel a side).
UIImagePtr qv_animatedGIFWithData(const ByteData& data, CGFloat screenScale);
// The frame's delay in seconds: 0.1 when the frame has none or one below 0.011 s.
float qv_frameDurationAtIndex(std::size_t index, const CGImageSourceRef& source);
// The main bundle's name@2x.gif (on a screen of scale above 1) or name.gif, else the bundle's
// image of that name.
UIImagePtr qv_animatedGIFNamed(const std::string& name, CGFloat screenScale);
// Every frame scaled to fill `size` (points) and centred, cropped by the context.
UIImagePtr qv_animatedImageByScalingAndCroppingToSize(const UIImagePtr& self, CGSize size,
                                                      CGFloat screenScale);

// The frame shown at time t (seconds, looping; a negative time counts back from the end, a
// time that is not finite shows frame 0), or the receiver when it is not animated.
UIImagePtr imageForTime(const UIImagePtr& self, float t);
// Every frame resized to width x height pixels (at least 1 pixel a side), same duration.
UIImagePtr resizeDynImage(const UIImagePtr& self, std::int32_t width, std::int32_t height);
// The receiver when animated, else the receiver upright.
UIImagePtr fixDynOri(const UIImagePtr& self);
