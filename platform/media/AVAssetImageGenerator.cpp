/*
 * Produces one still picture per call: copyCGImageAtTime checks the request, builds a one-layer
 * video composition when the caller gave none, picks the time to show and runs a frame driver over
 * a range one frame long. With a tolerance set, keyFramesAround looks up the key frames next to
 * the request and AVAssetImageGeneratorChooseTime picks among them; otherwise the requested time
 * stands. The resulting NV12 buffer goes through pictureOf, which converts it and shrinks it to
 * the size from fittedSize. The key-frame search and the driver share cache_, so the search hands
 * its source back before the driver starts.
 */
#include "platform/media/AVAssetImageGenerator.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/media/AVComposition.h"
#include "platform/media/CVPixelBufferPool.h"
#include "platform/media/VideoFrameDriver.h"
#include "platform/media/detail/FFmpegHandles.h"
#include "platform/media/detail/MediaSource.h"
#include "platform/media/detail/VideoStages.h"

namespace {

CGImageRef noImage(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return nullptr;
}

// The key frames nearest to `sourceTime` on either side, on the track's time line; only those
// inside the segment count. Read from the first packet at each seek point, not the index: the
// index holds decode times, which run ahead of the shown times in streams with B-frames.
std::vector<CMTime> keyFramesAround(const AVAssetTrackSegment& segment, CMTime sourceTime,
                                    media::detail::SourceCache& cache) {
  // Comes back empty when the source cannot be opened or searched; the chooser then falls back to
  // the requested time, so a failed search is not reported as an error.
  std::vector<CMTime> keys;
  std::string why;
  auto source = cache.takeSource(segment.sourceURL);
  if (!source) source = media::detail::MediaSource::open(segment.sourceURL, false, &why);
  if (!source) return keys;
  // Returns the source to the cache on every path out from here, the early returns included.
  struct GiveBack {
    media::detail::SourceCache& cache;
    std::unique_ptr<media::detail::MediaSource>& source;
    ~GiveBack() { cache.giveSource(std::move(source)); }
  } giveBack{cache, source};
  const int index = source->streamIndexForTrackID(segment.sourceTrackID);
  if (index < 0) return keys;
  AVFormatContext* format = source->format();
  // A source from the cache may still carry the discard settings of an earlier use, so they are
  // set on every stream and not just the wanted one.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    format->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  AVStream* stream = format->streams[index];
  const std::int64_t ticks = media::detail::ticksFromTime(sourceTime, stream->time_base);
  media::detail::PacketPtr packet(av_packet_alloc());
  if (!packet) return keys;
  // The backward seek aims at a key frame at or before the time, the plain one at or after it.
  // When the time is itself a key frame both can find the same one; the duplicate does not affect
  // the choice.
  for (int flags : {AVSEEK_FLAG_BACKWARD, 0}) {
    if (av_seek_frame(format, index, ticks, flags) < 0) continue;
    // The limit keeps a stream without usable key packets from being read to its end.
    for (int tries = 0; tries < 64; ++tries) {
      if (av_read_frame(format, packet.get()) < 0) break;
      const bool found = packet->stream_index == index && (packet->flags & AV_PKT_FLAG_KEY) &&
                         packet->pts != AV_NOPTS_VALUE;
      // Copied first because av_packet_unref resets the packet's fields.
      const std::int64_t pts = packet->pts;
      av_packet_unref(packet.get());
      if (!found) continue;
      const CMTime keySource = media::detail::timeFromTicks(pts, stream->time_base);
      if (CMTimeRangeContainsTime(segment.timeMapping.source, keySource)) {
        // With source 10-14 s shown at 0-2 s, a key frame at 12 s becomes 1 s on the track.
        keys.push_back(CMTimeMapTimeFromRangeToRange(keySource, segment.timeMapping.source,
                                                     segment.timeMapping.target));
      }
      break;
    }
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The size a picture of `width` x `height` takes to fit `maximum` (never larger).
CGSize fittedSize(double width, double height, CGSize maximum) {
  // Starting at 1 is what rules out enlarging, and a zero limit leaves that side free. 1920 x 1080
  // into 320 x 320 takes min(1, 0.167, 0.296) and gives 320 x 180; the lower bound of 1 keeps a
  // very thin picture from rounding to nothing.
  double scale = 1;
  if (maximum.width > 0) scale = std::min(scale, maximum.width / width);
  if (maximum.height > 0) scale = std::min(scale, maximum.height / height);
  return CGSizeMake(std::max(1.0, std::round(width * scale)),
                    std::max(1.0, std::round(height * scale)));
}

// The frame as an RGBA picture of `size`, converted and (when smaller) scaled in one pass by
// libswscale: a thumbnail never pays for a full-size picture it throws away.
CGImageRef pictureOf(const CVPixelBuffer& frame, CGSize size) {
  const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
  if (width == frame.width() && height == frame.height())
    return VTCreateCGImageFromCVPixelBuffer(frame);
  media::detail::SwsPtr scaler(sws_getContext(frame.width(), frame.height(), AV_PIX_FMT_NV12, width,
                                              height, AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr,
                                              nullptr));
  if (!scaler) return nullptr;
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
  // Reads the source as limited-range BT.601 and writes full-range RGB; the last three values are
  // neutral brightness, then contrast and saturation of 1.0 in 16.16 fixed point.
  sws_setColorspaceDetails(scaler.get(), coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
  std::uint8_t* out = nullptr;
  CGImageRef image =
      CGImageCreateBlank(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                         kCGImageAlphaNoneSkipLast, &out);
  if (!image) return nullptr;
  // NV12 has two planes, luma and interleaved chroma. The RGBA side has one, whose row length is
  // taken from the image because rows may be padded.
  const std::uint8_t* planes[4] = {frame.baseAddressOfPlane(0), frame.baseAddressOfPlane(1),
                                   nullptr, nullptr};
  const int strides[4] = {static_cast<int>(frame.bytesPerRowOfPlane(0)),
                          static_cast<int>(frame.bytesPerRowOfPlane(1)), 0, 0};
  std::uint8_t* destination[4] = {out, nullptr, nullptr, nullptr};
  const int destinationStrides[4] = {static_cast<int>(image->bytesPerRow()), 0, 0, 0};
  sws_scale(scaler.get(), planes, strides, 0, frame.height(), destination, destinationStrides);
  return image;
}

}  // namespace

CMTime AVAssetImageGeneratorChooseTime(CMTime requested, CMTime toleranceBefore,
                                       CMTime toleranceAfter,
                                       const std::vector<CMTime>& keyFrameTimes) {
  const CMTime earliest = CMTimeSubtract(requested, toleranceBefore);
  const CMTime latest = CMTimeAdd(requested, toleranceAfter);
  std::optional<CMTime> best;
  CMTime bestDistance = kCMTimePositiveInfinity;
  for (CMTime key : keyFrameTimes) {
    const bool inside = toleranceBefore.isPositiveInfinity() || CMTimeCompare(key, earliest) >= 0;
    const bool notAfter = toleranceAfter.isPositiveInfinity() || CMTimeCompare(key, latest) <= 0;
    if (!inside || !notAfter) continue;
    const CMTime distance = CMTimeCompare(key, requested) >= 0 ? CMTimeSubtract(key, requested)
                                                               : CMTimeSubtract(requested, key);
    // Strictly nearer, so on a tie the first in the list wins: for a request at 5 s with 1 s
    // either way, keys at 4 s and 6 s give 4 s, while 4.5 s and 5.2 s give 5.2 s.
    if (!best || CMTimeCompare(distance, bestDistance) < 0) {
      best = key;
      bestDistance = distance;
    }
  }
  return best ? *best : requested;
}

std::shared_ptr<AVAssetImageGenerator> AVAssetImageGenerator::assetImageGeneratorWithAsset(
    AVAssetPtr asset) {
  return std::make_shared<AVAssetImageGenerator>(std::move(asset));
}

AVAssetImageGenerator::AVAssetImageGenerator(AVAssetPtr asset) : asset_(std::move(asset)) {}

CGImageRef AVAssetImageGenerator::copyCGImageAtTime(CMTime requestedTime, CMTime* actualTime,
                                                    std::string* error) {
  if (!asset_) return noImage(error, "no asset");
  if (!asset_->isReadable()) return noImage(error, asset_->loadError());
  if (!requestedTime.isNumeric()) return noImage(error, "the requested time is not a number");
  const auto videoTracks = asset_->tracksWithMediaType(AVMediaTypeVideo);
  if (videoTracks.empty()) return noImage(error, "the asset has no video");
  const CMTime duration = asset_->duration();
  if (CMTimeCompare(requestedTime, kCMTimeZero) < 0 ||
      CMTimeCompare(requestedTime, duration) >= 0) {
    return noImage(error, "no frame at " + std::to_string(CMTimeGetSeconds(requestedTime)) +
                              " s: the video lasts " + std::to_string(CMTimeGetSeconds(duration)) +
                              " s");
  }
  AVVideoCompositionPtr composition = videoComposition;
  const AVAssetTrackPtr& track = videoTracks.front();
  if (!composition) {
    auto made = AVMutableVideoComposition::videoComposition();
    const float rate = track->nominalFrameRate();
    // At 29.97 frames a second this is 2002/60000 s; a track that states no rate is taken as 30.
    made->frameDuration = rate > 0 ? CMTimeMakeWithSeconds(1.0 / rate, 60000) : CMTimeMake(1, 30);
    auto layer =
        AVMutableVideoCompositionLayerInstruction::videoCompositionLayerInstructionWithAssetTrack(
            *track);
    if (appliesPreferredTrackTransform) {
      layer->setTransform(
          AVUprightTransform(track->naturalSize(), track->preferredTransform(), &made->renderSize),
          kCMTimeZero);
    } else {
      made->renderSize = track->naturalSize();
    }
    // NV12 keeps one chroma sample for two pixels each way, so both sides are made even: 1081
    // becomes 1080.
    made->renderSize.width = std::floor(made->renderSize.width / 2) * 2;
    made->renderSize.height = std::floor(made->renderSize.height / 2) * 2;
    auto instruction = AVMutableVideoCompositionInstruction::videoCompositionInstruction();
    // Spans the whole asset, so any time that passed the check above falls within an instruction.
    instruction->setTimeRange(CMTimeRangeMake(kCMTimeZero, duration));
    instruction->setLayerInstructions({layer});
    made->instructions.push_back(instruction);
    composition = made;
  }

  // Within the tolerances a key frame is shown as it is: no decoding past it.
  CMTime chosen = requestedTime;
  const bool tolerant = CMTimeCompare(requestedTimeToleranceBefore, kCMTimeZero) > 0 ||
                        CMTimeCompare(requestedTimeToleranceAfter, kCMTimeZero) > 0;
  if (tolerant) {
    // When the time maps to no source, the exact request is kept. The key frames are those of the
    // first video track even when the caller's own composition is used.
    if (auto source = AVSourceTimeForTrackTime(track->segments(), requestedTime)) {
      chosen = AVAssetImageGeneratorChooseTime(
          requestedTime, requestedTimeToleranceBefore, requestedTimeToleranceAfter,
          keyFramesAround(source->segment, source->sourceTime, *cache_));
    }
  }

  VideoFrameDriver::Options options;
  options.asset = asset_;
  options.videoComposition = composition;
  options.timeRange = CMTimeRangeMake(chosen, composition->frameDuration);
  options.queueDepth = 2;
  // One frame wanted: what the readers hold after it is of no use here.
  options.readToTheEnd = false;
  options.cache = cache_;
  VideoFrameDriver driver(options);
  std::string why;
  if (!driver.start(&why)) return noImage(error, why);
  std::optional<VideoFrameDriverFrame> frame = driver.copyNextFrame();
  if (!frame) {
    const std::string reason = driver.error();
    return noImage(error, reason.empty() ? "no frame at that time" : reason);
  }
  driver.cancel();
  CGImageRef image = pictureOf(
      *frame->buffer, fittedSize(frame->buffer->width(), frame->buffer->height(), maximumSize));
  if (!image) return noImage(error, "no memory for the picture");
  // Written only on success. It is the frame's own time, which can differ from the request when a
  // key frame was chosen.
  if (actualTime) *actualTime = frame->time;
  return image;
}
