#pragma once
// Writes an asset (a file or a composition) as a new movie: its video through the video
// composition's compositor (the one frame driver that the image generator and the player use),
// its audio tracks mixed with the audio mix's volumes, speed-changed sound with its pitch kept,
// encoded by the movie writer as H.264 and AAC in MP4 or QuickTime.
//
// exportAsynchronouslyWithCompletionHandler starts the export on a thread of its own and calls
// the handler exactly once, on that thread, when the export has completed, failed or been
// cancelled; status, progress and error may be read from any thread meanwhile. The file is
// written beside the output path and renamed into place only when whole: an existing file at
// the path is replaced by a finished export and left as it was by a failed or cancelled one.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/AVAsset.h"
#include "platform/media/AVAudioMix.h"
#include "platform/media/AVVideoComposition.h"
#include "platform/media/CMTime.h"
#include "platform/media/MovieWriter.h"

inline const std::string AVAssetExportPresetHighestQuality = "AVAssetExportPresetHighestQuality";
inline const std::string AVAssetExportPresetMediumQuality = "AVAssetExportPresetMediumQuality";
inline const std::string AVAssetExportPresetLowQuality = "AVAssetExportPresetLowQuality";
inline const std::string AVAssetExportPreset640x480 = "AVAssetExportPreset640x480";
inline const std::string AVAssetExportPreset960x540 = "AVAssetExportPreset960x540";
inline const std::string AVAssetExportPreset1280x720 = "AVAssetExportPreset1280x720";
inline const std::string AVAssetExportPreset1920x1080 = "AVAssetExportPreset1920x1080";

// How speed-changed sound is brought to its new length. Spectral and time-domain keep the
// pitch (rubberband; atempo where this FFmpeg lacks it); varispeed plays it like tape.
inline const std::string AVAudioTimePitchAlgorithmSpectral = "Spectral";
inline const std::string AVAudioTimePitchAlgorithmTimeDomain = "TimeDomain";
inline const std::string AVAudioTimePitchAlgorithmVarispeed = "Varispeed";

enum AVAssetExportSessionStatus : int {
  AVAssetExportSessionStatusUnknown = 0,
  AVAssetExportSessionStatusWaiting = 1,
  AVAssetExportSessionStatusExporting = 2,
  AVAssetExportSessionStatusCompleted = 3,
  AVAssetExportSessionStatusFailed = 4,
  AVAssetExportSessionStatusCancelled = 5,
};

class AVAssetExportSession {
 public:
  // Null for a preset this system does not know.
  static std::shared_ptr<AVAssetExportSession> exportSessionWithAsset(
      AVAssetPtr asset, const std::string& presetName);
  static std::vector<std::string> allExportPresets();
  AVAssetExportSession(AVAssetPtr asset, std::string presetName);
  // Cancels a running export and waits for it, unless called from the export's own thread
  // (a completion handler letting go of the session), which it then leaves to finish.
  ~AVAssetExportSession();
  AVAssetExportSession(const AVAssetExportSession&) = delete;
  AVAssetExportSession& operator=(const AVAssetExportSession&) = delete;

  const AVAssetPtr& asset() const;
  const std::string& presetName() const;
  std::vector<std::string> supportedFileTypes() const {
    return {AVFileTypeMPEG4, AVFileTypeQuickTimeMovie};
  }

  // Set before exporting. The output is a local path or a "file://" URL.
  std::string outputURL;
  std::string outputFileType;
  bool shouldOptimizeForNetworkUse = false;
  // The part of the asset to export; invalid (the default) for all of it.
  CMTimeRange timeRange = kCMTimeRangeInvalid;
  // Null: the frames as stored, the first video track's preferred transform kept as the
  // file's display matrix.
  AVVideoCompositionPtr videoComposition;
  AVAudioMixPtr audioMix;
  std::string audioTimePitchAlgorithm = AVAudioTimePitchAlgorithmSpectral;

  // Once per session; later calls answer at once with a failure. The handler may be empty.
  void exportAsynchronouslyWithCompletionHandler(std::function<void()> handler);
  // From any thread, at any time: the export stops at its next frame and ends cancelled.
  void cancelExport();

  AVAssetExportSessionStatus status() const;
  // 0..1; 1 once completed.
  float progress() const;
  // Why the export failed; "cancelled" once cancelled; empty otherwise.
  std::string error() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

using AVAssetExportSessionPtr = std::shared_ptr<AVAssetExportSession>;
