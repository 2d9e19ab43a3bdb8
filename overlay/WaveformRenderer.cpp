#include "overlay/WaveformRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/graphics/UIGraphics.h"
#include "platform/media/AVAssetReader.h"

namespace {

// Above this a picture is no waveform anyone asked for: the scrubbers ask for twice their
// width in points, and one column a sample frame of a short track stays far below it.
constexpr double kMaxPictureSide = 32767;

float levelOf(std::int16_t sample) {
  const double magnitude = std::abs(static_cast<int>(sample));
  if (magnitude == 0) return kWaveformFloor;
  const double level = 20 * std::log10(magnitude / 32767.0);
  return static_cast<float>(std::clamp(level, static_cast<double>(kWaveformFloor), 0.0));
}

}  // namespace

std::int64_t waveformTotalSamples(int sampleRate, CMTime duration) {
  if (sampleRate <= 0 || !duration.isNumeric() || duration.value <= 0) return 0;
  const __int128 total = static_cast<__int128>(sampleRate) * duration.value / duration.timescale;
  return total > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(total);
}

std::int64_t waveformSamplesPerColumn(std::int64_t totalSamples, float width) {
  if (!(width >= 1)) return 0;
  const double perColumn = std::trunc(static_cast<double>(totalSamples) / width);
  return perColumn < 1 ? 1 : static_cast<std::int64_t>(perColumn);
}

WaveformLevels::WaveformLevels(std::int64_t samplesPerColumn, std::size_t expectedColumns)
    : samplesPerColumn_(std::max<std::int64_t>(samplesPerColumn, 1)) {
  levels_.reserve(
      std::min<std::size_t>(expectedColumns, static_cast<std::size_t>(kMaxPictureSide)));
}

void WaveformLevels::addFrames(const std::int16_t* samples, std::size_t frameCount, int channels) {
  const std::size_t step = static_cast<std::size_t>(std::max(channels, 1));
  for (std::size_t i = 0; i < frameCount; ++i) {
    sum_ += levelOf(samples[i * step]);
    if (++count_ < samplesPerColumn_) continue;
    const float mean = static_cast<float>(sum_ / static_cast<double>(count_));
    levels_.push_back(mean);
    loudest_ = std::max(loudest_, mean);
    sum_ = 0;
    count_ = 0;
  }
}

void drawWaveformImage(const float* levels, std::size_t count, const WaveformImageHandler& handler,
                       float loudest, float height) {
  if (count == 0 || levels == nullptr || !(height >= 1) || count > kMaxPictureSide ||
      height > kMaxPictureSide) {
    return;
  }
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(static_cast<double>(count), height), false, 1);
  CGContextRef context = UIGraphicsGetCurrentContext();
  if (!context) {
    UIGraphicsEndImageContext();
    return;
  }
  CGContextSetAlpha(context, 1);
  CGContextSetLineWidth(context, 1);
  CGContextSetRGBStrokeColor(context, 1, 1, 1, 1);
  // A silent track leaves no range to scale: every column is then the minimum dot.
  const float k = static_cast<float>(static_cast<double>(height) / (loudest + 50.0) / 2);
  const double middle = height / 2.0;
  for (std::size_t i = 0; i < count; ++i) {
    double e = (static_cast<double>(levels[i]) + 50) * k;
    if (!(e >= 0.5)) e = 0.5;  // also a NaN from 0 x infinity
    const double x = static_cast<double>(i);
    CGContextBeginPath(context);
    CGContextMoveToPoint(context, x, middle - e);
    CGContextAddLineToPoint(context, x, middle + e);
    CGContextStrokePath(context);
  }
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  if (image) handler(image);
}

void renderWaveformOfAsset(const AVAssetPtr& asset, const WaveformImageHandler& handler,
                           float width, float height) {
  if (!asset) return;
  const std::vector<AVAssetTrackPtr> tracks = asset->tracks();
  if (tracks.empty()) return;
  const AVAssetTrackPtr& track = tracks.front();
  // The last audio description wins; a description without one ends the rendering, and a
  // track that describes nothing counts as CD-like stereo.
  int channels = 2;
  int rate = 44100;
  for (const CMFormatDescription& format : track->formatDescriptions()) {
    if (!format.audio) return;
    channels = static_cast<int>(format.audio->mChannelsPerFrame);
    rate = static_cast<int>(format.audio->mSampleRate);
  }
  const std::int64_t total = waveformTotalSamples(rate, asset->duration());
  const std::int64_t perColumn = waveformSamplesPerColumn(total, width);
  if (perColumn == 0) return;

  std::string why;
  AVAssetReaderPtr reader = AVAssetReader::assetReaderWithAsset(asset, &why);
  if (!reader) return;
  auto output = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, {});
  if (!reader->canAddOutput(output)) return;
  reader->addOutput(output);
  if (!reader->startReading()) return;
  WaveformLevels levels(perColumn, static_cast<std::size_t>(total / perColumn));
  while (reader->status() == AVAssetReaderStatusReading) {
    CMSampleBufferRef buffer = output->copyNextSampleBuffer();
    if (!buffer) break;  // the end or a failure: the status tells which
    // The buffer knows its layout; the description is the fallback for one that does not.
    const int layout = buffer->channelCount > 0 ? buffer->channelCount : channels;
    const std::size_t frames =
        buffer->samples.size() / static_cast<std::size_t>(std::max(layout, 1));
    levels.addFrames(buffer->samples.data(), frames, layout);
  }
  if (reader->status() != AVAssetReaderStatusCompleted) return;
  std::printf("waveform: %zu columns\n", levels.levels().size());
  drawWaveformImage(levels.levels().data(), levels.levels().size(), handler, levels.loudest(),
                    height);
}
