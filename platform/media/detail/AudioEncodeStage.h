#pragma once
// The AAC encode stage: interleaved 16-bit sound converted to the encoder's planar floats and
// cut into the encoder's frame length on the producer's side, encoded on the stage's thread.
// Sound is kept continuous: a gap is filled with silence, an overlap dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/media/CMTime.h"
#include "platform/media/detail/FFmpegHandles.h"
#include "platform/media/detail/VideoEncodeStage.h"

namespace media::detail {

class AudioEncodeStage {
 public:
  static std::unique_ptr<AudioEncodeStage> create(int sampleRate, int channels, bool globalHeader,
                                                  std::string& why);
  const AVCodecContext* codecContext() const { return encoder_.get(); }

  // Producer side: emits whole encoder frames as they fill up.
  bool place(const std::int16_t* samples, std::size_t frameCount, CMTime time,
             const std::function<bool(FramePtr)>& emit, std::string& why);
  // Producer side, at the end: the last, shorter frame.
  bool drain(const std::function<bool(FramePtr)>& emit, std::string& why);

  // Stage thread: encodes one frame (null drains the encoder) and hands over the packets.
  bool encode(const AVFrame* frame, const PacketSink& sink, std::string& why);

 private:
  AudioEncodeStage() = default;
  bool convertInto(const std::int16_t* samples, std::size_t frameCount, std::string& why);
  bool emitFrames(std::size_t minimum, const std::function<bool(FramePtr)>& emit, std::string& why);

  int sampleRate_ = 0;
  int channels_ = 0;
  CodecContextPtr encoder_;
  SwrPtr converter_;
  AudioFifoPtr fifo_;
  std::int64_t samplesPlaced_ = 0;   // sound handed in so far, in samples from time zero
  std::int64_t samplesEmitted_ = 0;  // the next frame's time stamp
};

}  // namespace media::detail
