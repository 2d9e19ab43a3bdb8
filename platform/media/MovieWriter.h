#pragma once
// Writes a movie file: H.264 video (libx264, yuv420p, BT.601 limited range and tagged so, a
// key frame every second, constant frame rate) and AAC audio, in MP4 or QuickTime. Frames come
// in as NV12 or BGRA pixel buffers stamped with media time, sound as interleaved 16-bit
// samples. Exporter, recorder and the fixture tool all write through this one class.
//
// The file is written under a temporary name beside the destination and renamed into place
// only when the whole movie was written and flushed to disk: a failed or cancelled write
// leaves any earlier file at the path as it was, and a short file is never reported as a
// finished one.
//
// Encoding and muxing run on threads of their own behind bounded queues, so the caller's
// decoding and compositing overlap the encoder; append blocks while the encoder is behind.
// All members are called from one thread (the caller's); a stage's failure is held and
// reported by the next append (which returns false) and by finish.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/CGGeometry.h"
#include "platform/media/CMTime.h"
#include "platform/media/CVPixelBuffer.h"

// The platform's file type identifiers.
inline constexpr const char* AVFileTypeMPEG4 = "public.mpeg-4";
inline constexpr const char* AVFileTypeQuickTimeMovie = "com.apple.quicktime-movie";

// Video quality ladder of the export presets. Highest is visually lossless (x264 CRF 18).
enum class MovieVideoQuality { Highest, Medium, Low };

struct MovieWriterSettings {
  std::string fileType = AVFileTypeMPEG4;
  // The index (moov) ahead of the media data, so that a player can start before the whole
  // file has arrived.
  bool shouldOptimizeForNetworkUse = false;

  bool hasVideo = true;
  int width = 0;  // even, at most kCVPixelBufferMaximumSide
  int height = 0;
  // The size frames come in at, when not the movie's: they are scaled (bicubic) to it.
  int sourceWidth = 0;
  int sourceHeight = 0;
  // The constant frame interval; frames are placed on its grid (see appendVideoFrame).
  CMTime frameDuration = CMTimeMake(1, 30);
  // Written as the track's display matrix: how a player turns the stored frames to show them.
  CGAffineTransform preferredTransform = CGAffineTransformIdentity;
  MovieVideoQuality quality = MovieVideoQuality::Highest;

  // Frames keep their own times (rounded to `frameDuration`, which is then only the grid):
  // no repeats fill gaps. For fixtures of phones' variable-rate recordings.
  bool variableFrameRate = false;

  bool hasAudio = false;
  int sampleRate = 44100;  // 8000..96000
  int channels = 2;        // 1..8
  int audioTracks = 1;     // 1..8 when hasAudio, all with the same rate and channels
};

class MovieWriter {
 public:
  // A writer with the file's header written under its temporary name; null with the reason
  // in `why` for bad settings, a path that cannot be written (missing or read-only folder,
  // a folder in its place) or an encoder this FFmpeg lacks.
  static std::unique_ptr<MovieWriter> create(const std::string& path,
                                             const MovieWriterSettings& settings, std::string& why);
  // Cancels an unfinished write.
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // Puts a frame on the constant-rate grid: its slot is its time divided by the frame
  // duration, rounded. A frame for a slot already filled is dropped; slots skipped since the
  // last frame (or before the first) repeat the frame before the gap, as a constant-rate file
  // must. The buffer must have the settings' size; it is not changed and may be reused once
  // the call returns. False when the writer has failed (see error()), the frame is refused
  // (not the source size or a format above, a time that is not a number or is negative), or it has
  // no video.
  bool appendVideoFrame(const CVPixelBufferRef& frame, CMTime presentationTime);
  // `frameCount` frames of `channels` interleaved samples starting at `presentationTime`. A
  // gap after the sound before is filled with silence, sound overlapping it is dropped.
  bool appendAudioSamples(const std::int16_t* samples, std::size_t frameCount,
                          CMTime presentationTime, int track = 0);
  // Video lasts at least until `endTime`: the last frame is held up to it (rounded to slots).
  // Optional; without it the video ends one frame after the last frame's slot.
  void endSessionAtSourceTime(CMTime endTime);

  // Drains the encoders, writes the index and renames the file into place. False with the
  // reason when any stage failed, nothing was written, or the file could not be completed;
  // then the temporary file is removed and an earlier file at the path is untouched.
  bool finish(std::string& why);
  // Stops at once and removes the temporary file. Safe to call at any time, twice too.
  void cancel();

  // The first failure of any stage; empty while all is well.
  std::string error() const;
  // Frames written to the video track so far (repeats included).
  std::int64_t videoFramesWritten() const;

 private:
  struct Pipeline;
  explicit MovieWriter(std::unique_ptr<Pipeline> pipeline);
  std::unique_ptr<Pipeline> pipeline_;
};
