#pragma once
// Waveform pictures of a sound track, shown by the trim scrubbers in place of thumbnails when
// a clip has sound and no picture. The samples are reduced to one level a pixel column: the
// mean of 20 log10(|s| / 32767) over the column's samples of the first channel, in decibels
// from -50 (the floor: silence and anything quieter) to 0 (full scale).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/graphics/UIImage.h"
#include "platform/media/AVAsset.h"
#include "platform/media/CMTime.h"

// The quietest level a column can have.
inline constexpr float kWaveformFloor = -50;

// Samples of a track lasting `duration` at `sampleRate`, whole samples; 0 for a duration that
// is not a number or not positive.
std::int64_t waveformTotalSamples(int sampleRate, CMTime duration);
// Samples a column: the total over the width, truncated, and at least 1 (a track shorter than
// the width in samples gives one column a sample frame). 0 when the width is below one pixel
// or not a number: there is nothing to draw.
std::int64_t waveformSamplesPerColumn(std::int64_t totalSamples, float width);

// Reduces interleaved 16-bit frames, buffer by buffer, to column levels. A last column with
// fewer samples than the others is dropped.
class WaveformLevels {
 public:
  explicit WaveformLevels(std::int64_t samplesPerColumn, std::size_t expectedColumns = 0);

  // `frameCount` frames of `channels` interleaved samples each; only the first channel counts.
  void addFrames(const std::int16_t* samples, std::size_t frameCount, int channels);

  const std::vector<float>& levels() const { return levels_; }
  // The loudest column so far; kWaveformFloor before any.
  float loudest() const { return loudest_; }

 private:
  std::int64_t samplesPerColumn_;
  std::vector<float> levels_;
  float loudest_ = kWaveformFloor;
  double sum_ = 0;
  std::int64_t count_ = 0;
};

using WaveformImageHandler = std::function<void(const UIImagePtr& image)>;

// Draws one white line a column on a transparent picture of count x height pixels, centred on
// the midline: the loudest column reaches both edges, a column at the floor (or every column of
// a silent track) is a one-pixel dot. Runs on the calling thread and calls `handler` before it
// returns; with no columns, a height below one pixel or a picture that cannot be made there is
// no picture and no call.
void drawWaveformImage(const float* levels, std::size_t count, const WaveformImageHandler& handler,
                       float loudest, float height);

// The waveform of the asset's first track (the callers give it sound-only assets), `width`
// columns as asked (more for a track shorter than the width in samples) and `height` pixels
// high. The whole track is decoded on the calling thread, one buffer at a time, and `handler`
// runs before the function returns, at most once: not at all when the track cannot be read to
// its end, is no sound track, or there is nothing to draw.
void renderWaveformOfAsset(const AVAssetPtr& asset, const WaveformImageHandler& handler,
                           float width, float height);
