#pragma once
// Sound played faster or slower with its pitch kept: libavfilter's rubberband filter (a phase
// vocoder, the nearest to the platform's "spectral" time-pitch algorithm), or, in an FFmpeg
// built without it, atempo (chained, as one atempo goes no slower than half speed).
// Interleaved 16-bit in and out at one rate and channel count.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/detail/FFmpegHandles.h"

namespace media::detail {

class AudioTimeStretch {
 public:
  enum class Method { Rubberband, Atempo };
  // `tempo` is the speed: 0.5 plays half as fast (twice as long), 2 twice as fast; 1/64..64.
  // `method` forces one (tests); otherwise rubberband when this FFmpeg has it.
  static std::unique_ptr<AudioTimeStretch> create(int sampleRate, int channels, double tempo,
                                                  std::string& why, const Method* method = nullptr);
  static bool rubberbandAvailable();

  // Appends what the filter gives for these frames to `out` (may be nothing yet).
  bool push(const std::int16_t* samples, std::size_t frameCount, std::vector<std::int16_t>& out,
            std::string& why);
  // The rest, once the input has ended.
  bool flush(std::vector<std::int16_t>& out, std::string& why);

  Method method() const { return method_; }

 private:
  AudioTimeStretch() = default;
  bool drain(std::vector<std::int16_t>& out, std::string& why);

  FilterGraphPtr graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int sampleRate_ = 0;
  int channels_ = 0;
  std::int64_t nextPts_ = 0;
  Method method_ = Method::Rubberband;
};

// The filter chain for a tempo: "rubberband=tempo=T" or atempo steps each within 0.5..2.
std::string timeStretchFilters(double tempo, AudioTimeStretch::Method method);

}  // namespace media::detail
