#pragma once
// Small movie files for the media tests, written in code with libavcodec (H.264 through
// libx264, AAC) into MP4, MOV or Matroska: each frame shows its index in black and white
// blocks across its top half, with a red square in its bottom-left corner to tell turns and
// mirrors apart; each audio track is a steady tone.

#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGImage.h"
#include "platform/media/CVPixelBuffer.h"

namespace movie_fixtures {

struct MovieSpec {
  std::string container = "mp4";  // "mp4", "mov" or "matroska"
  int width = 320;
  int height = 240;
  int frames = 30;  // 0: no video track
  int framesPerSecond = 30;
  // Variable rate: each frame's start in seconds (overrides framesPerSecond for the times).
  std::vector<double> frameTimes;
  int keyFrameInterval = 30;
  bool fullRange = false;  // frames stored as full-range ("JPEG") Y'CbCr
  std::optional<CGAffineTransform> displayMatrix;
  double audioSeconds = 0;  // 0: no audio track
  int sampleRate = 44100;
  int channels = 2;
  double toneHz = 440;
  bool faststart = false;  // the index ahead of the media data
};

// False with the reason in `why`.
bool writeMovie(const std::string& path, const MovieSpec& spec, std::string* why);

// The frame index shown by a decoded frame (natural orientation), or -1 when unreadable.
int frameIndexOf(const CVPixelBuffer& frame);
int frameIndexOf(const CGImageRef& image);
// Where the red corner square sits in a picture: 0 top-left, 1 top-right, 2 bottom-right,
// 3 bottom-left; -1 when there is none.
int redCornerOf(const CGImageRef& image);

}  // namespace movie_fixtures
