#pragma once
// The H.264 encode stage: frames converted to yuv420p (BT.601, limited range) on the producer's
// side, then encoded by libx264 on the stage's thread. The stage keeps the constant-rate grid:
// each frame gets a slot, repeats fill gaps, late duplicates are dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/media/CMTime.h"
#include "platform/media/CVPixelBuffer.h"
#include "platform/media/detail/FFmpegHandles.h"

namespace media::detail {

// Where encoded packets go (the muxer's queue); false when it takes no more.
using PacketSink = std::function<bool(PacketPtr)>;

struct VideoEncodeSettings {
  int width = 0;
  int height = 0;
  int inputWidth = 0;  // the frames' size, scaled to width x height
  int inputHeight = 0;
  CMTime frameDuration;
  int crf = 18;
  // x264's speed/size trade-off. veryfast keeps a 720p export well above real time on two
  // cores at CRF 18; medium is about twice as slow for a few percent smaller files.
  std::string preset = "veryfast";
  bool globalHeader = true;  // MP4 and QuickTime keep the parameter sets in the header
  // Frames keep their own slots on the `frameDuration` grid; no repeats fill the gaps.
  bool variableFrameRate = false;
};

class VideoEncodeStage {
 public:
  static std::unique_ptr<VideoEncodeStage> create(const VideoEncodeSettings& settings,
                                                  std::string& why);
  const AVCodecContext* codecContext() const { return encoder_.get(); }

  // Producer side. Calls `emit` with each frame to encode, in slot order (repeats included);
  // false with `why` for a refused frame or a failed emit.
  bool place(const CVPixelBuffer& frame, CMTime time, const std::function<bool(FramePtr)>& emit,
             std::string& why);
  // Repeats the last frame up to (not including) the slot of `endTime`.
  bool holdUntil(CMTime endTime, const std::function<bool(FramePtr)>& emit, std::string& why);
  std::int64_t slotsPlaced() const { return nextSlot_; }

  // Stage thread: encodes one frame (null drains the encoder) and hands over the packets.
  bool encode(const AVFrame* frame, const PacketSink& sink, std::string& why);

 private:
  VideoEncodeStage() = default;
  bool convert(const CVPixelBuffer& frame, std::string& why);
  bool emitSlot(std::int64_t slot, const std::function<bool(FramePtr)>& emit, std::string& why);

  VideoEncodeSettings settings_;
  AVRational timeBase_{1, 30};
  CodecContextPtr encoder_;
  SwsPtr scaler_;
  OSType scalerFormat_ = 0;
  FramePtr last_;  // the latest converted picture, shared by its repeats
  std::int64_t nextSlot_ = 0;
};

}  // namespace media::detail
