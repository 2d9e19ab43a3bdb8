#include "platform/media/AVAssetImageGenerator.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/media/AVComposition.h"
#include "platform/media/CVPixelBufferPool.h"
#include "platform/media/VideoFrameDriver.h"
#include "platform/media/detail/FFmpegHandles.h"
#include "platform/media/detail/MediaSource.h"

namespace {

CGImageRef noImage(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return nullptr;
}

// The key frames nearest to `sourceTime` on either side, on the track's time line; only those
// inside the segment count. Read from the first packet at each seek point, not the index: the
// index holds decode times, which run ahead of the shown times in streams with B-frames.
std::vector<CMTime> keyFramesAround(const AVAssetTrackSegment& segment, CMTime sourceTime) {
  std::vector<CMTime> keys;
  std::string why;
  auto source = media::detail::MediaSource::open(segment.sourceURL, false, &why);
  if (!source) return keys;
  const int index = source->streamIndexForTrackID(segment.sourceTrackID);
  if (index < 0) return keys;
  AVFormatContext* format = source->format();
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    format->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  AVStream* stream = format->streams[index];
  const std::int64_t ticks = media::detail::ticksFromTime(sourceTime, stream->time_base);
  media::detail::PacketPtr packet(av_packet_alloc());
  if (!packet) return keys;
  for (int flags : {AVSEEK_FLAG_BACKWARD, 0}) {
    if (av_seek_frame(format, index, ticks, flags) < 0) continue;
    for (int tries = 0; tries < 64; ++tries) {
      if (av_read_frame(format, packet.get()) < 0) break;
      const bool found = packet->stream_index == index && (packet->flags & AV_PKT_FLAG_KEY) &&
                         packet->pts != AV_NOPTS_VALUE;
      const std::int64_t pts = packet->pts;
      av_packet_unref(packet.get());
      if (!found) continue;
      const CMTime keySource = media::detail::timeFromTicks(pts, stream->time_base);
      if (CMTimeRangeContainsTime(segment.timeMapping.source, keySource)) {
        keys.push_back(CMTimeMapTimeFromRangeToRange(keySource, segment.timeMapping.source,
                                                     segment.timeMapping.target));
      }
      break;
    }
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Scales down (area average per output pixel) to fit `maximum`, keeping the shape.
CGImageRef fitWithin(const CGImageRef& image, CGSize maximum) {
  if (maximum.width <= 0 && maximum.height <= 0) return image;
  const double width = static_cast<double>(image->width());
  const double height = static_cast<double>(image->height());
  double scale = 1;
  if (maximum.width > 0) scale = std::min(scale, maximum.width / width);
  if (maximum.height > 0) scale = std::min(scale, maximum.height / height);
  if (scale >= 1) return image;
  const auto outWidth = static_cast<std::size_t>(std::max(1.0, std::round(width * scale)));
  const auto outHeight = static_cast<std::size_t>(std::max(1.0, std::round(height * scale)));
  std::uint8_t* out = nullptr;
  CGImageRef result = CGImageCreateBlank(outWidth, outHeight, kCGImageAlphaNoneSkipLast, &out);
  if (!result) return image;
  for (std::size_t y = 0; y < outHeight; ++y) {
    const std::size_t y0 = y * image->height() / outHeight;
    const std::size_t y1 = std::max(y0 + 1, (y + 1) * image->height() / outHeight);
    for (std::size_t x = 0; x < outWidth; ++x) {
      const std::size_t x0 = x * image->width() / outWidth;
      const std::size_t x1 = std::max(x0 + 1, (x + 1) * image->width() / outWidth);
      unsigned sums[4] = {0, 0, 0, 0};
      for (std::size_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* row = image->row(sy);
        for (std::size_t sx = x0; sx < x1; ++sx) {
          for (int k = 0; k < 4; ++k) sums[k] += row[4 * sx + k];
        }
      }
      const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      std::uint8_t* pixel = out + y * result->bytesPerRow() + 4 * x;
      for (int k = 0; k < 4; ++k)
        pixel[k] = static_cast<std::uint8_t>((sums[k] + count / 2) / count);
    }
  }
  return result;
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
    made->renderSize.width = std::floor(made->renderSize.width / 2) * 2;
    made->renderSize.height = std::floor(made->renderSize.height / 2) * 2;
    auto instruction = AVMutableVideoCompositionInstruction::videoCompositionInstruction();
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
    if (auto source = AVSourceTimeForTrackTime(track->segments(), requestedTime)) {
      chosen = AVAssetImageGeneratorChooseTime(
          requestedTime, requestedTimeToleranceBefore, requestedTimeToleranceAfter,
          keyFramesAround(source->segment, source->sourceTime));
    }
  }

  VideoFrameDriver::Options options;
  options.asset = asset_;
  options.videoComposition = composition;
  options.timeRange = CMTimeRangeMake(chosen, composition->frameDuration);
  options.queueDepth = 2;
  VideoFrameDriver driver(options);
  std::string why;
  if (!driver.start(&why)) return noImage(error, why);
  std::optional<VideoFrameDriverFrame> frame = driver.copyNextFrame();
  if (!frame) {
    const std::string reason = driver.error();
    return noImage(error, reason.empty() ? "no frame at that time" : reason);
  }
  driver.cancel();
  CGImageRef image = VTCreateCGImageFromCVPixelBuffer(*frame->buffer);
  if (!image) return noImage(error, "no memory for the picture");
  if (actualTime) *actualTime = frame->time;
  return fitWithin(image, maximumSize);
}
