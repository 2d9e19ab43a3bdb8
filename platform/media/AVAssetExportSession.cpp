/*
 * Writes an asset to a movie file on a thread of its own. Starting an export copies the session's
 * settings into a shared State and detaches a thread that pulls composed frames and mixed sound,
 * hands them to the movie writer in time order, then records the ending and calls the handler. The
 * State outlives the session if need be, since the thread holds its own reference. Its mutex
 * guards the status and the pointers through which a cancel reaches the running stages; the cancel
 * flag and the progress are atomics read without it. A session exports once.
 */
#include "platform/media/AVAssetExportSession.h"

#include <cmath>
#include <thread>

#include "platform/media/VideoFrameDriver.h"
#include "platform/media/detail/ExportAudioStage.h"

using media::detail::AudioPiece;
using media::detail::ExportAudioStage;

namespace {

struct PresetFacts {
  MovieVideoQuality quality;
  int longSide;  // 0: the composition's own size
  int shortSide;
};

// Returns false for an unknown name and leaves `facts` untouched. A new preset must be added here
// and in allExportPresets.
bool presetFacts(const std::string& name, PresetFacts& facts) {
  if (name == AVAssetExportPresetHighestQuality)
    facts = {MovieVideoQuality::Highest, 0, 0};
  else if (name == AVAssetExportPresetMediumQuality)
    facts = {MovieVideoQuality::Medium, 0, 0};
  else if (name == AVAssetExportPresetLowQuality)
    facts = {MovieVideoQuality::Low, 0, 0};
  else if (name == AVAssetExportPreset640x480)
    facts = {MovieVideoQuality::Highest, 640, 480};
  else if (name == AVAssetExportPreset960x540)
    facts = {MovieVideoQuality::Highest, 960, 540};
  else if (name == AVAssetExportPreset1280x720)
    facts = {MovieVideoQuality::Highest, 1280, 720};
  else if (name == AVAssetExportPreset1920x1080)
    facts = {MovieVideoQuality::Highest, 1920, 1080};
  else
    return false;
  return true;
}

// The render size fitted into a preset's box (either way round), never enlarged, even.
void fitToPreset(const PresetFacts& preset, int& width, int& height) {
  if (preset.longSide <= 0) return;
  // The box is turned to match the picture, so a 1080x1920 clip under 1280x720 is fitted into
  // 720x1280.
  const bool portrait = height > width;
  const double boxW = portrait ? preset.shortSide : preset.longSide;
  const double boxH = portrait ? preset.longSide : preset.shortSide;
  // The tighter side decides and the aspect ratio is kept. For 1920x1080 in 640x480 the ratios are
  // 1/3 and 0.44, so the scale is 1/3 and the result 640x360.
  const double scale = std::min({1.0, boxW / width, boxH / height});
  if (scale >= 1) return;
  // Halving, rounding and doubling gives the nearest even number, and the floor of 2 keeps a very
  // thin picture from vanishing.
  width = std::max(2, static_cast<int>(std::lround(width * scale / 2)) * 2);
  height = std::max(2, static_cast<int>(std::lround(height * scale / 2)) * 2);
}

// The frame rate a video track shows at: its source's rate times the speed of its first
// segment, so a clip slowed eightfold is written at an eighth of its recorded rate.
double shownFrameRate(const AVAssetTrack& track) {
  double rate = track.nominalFrameRate();
  for (const auto& segment : track.segments()) {
    // Gaps have no source to take a rate from, so the first segment with a source track decides
    // and later ones are ignored.
    if (segment.empty || !segment.sourceTrack) continue;
    rate = segment.sourceTrack->nominalFrameRate();
    const double target = CMTimeGetSeconds(segment.timeMapping.target.duration);
    const double source = CMTimeGetSeconds(segment.timeMapping.source.duration);
    // One second recorded at 240 frames per second and shown over 8 seconds gives 240 * 1 / 8 =
    // 30.
    if (target > 0 && source > 0) rate *= source / target;
    break;
  }
  // A track of unknown rate falls back to 30, so the caller can always divide by the result.
  return std::isfinite(rate) && rate > 0 ? rate : 30;
}

CMTime frameDurationForRate(double rate) {
  rate = std::clamp(rate, 1.0, 240.0);
  // Rates within 0.01 of a whole number get an exact duration such as 1/30. Others are expressed
  // in 60000ths: 29.97 becomes about 2002/60000.
  if (std::abs(rate - std::round(rate)) < 0.01) {
    return CMTimeMake(1, static_cast<std::int32_t>(std::lround(rate)));
  }
  return CMTimeMakeWithSeconds(1.0 / rate, 60000);
}

// The local path of a file URL or path; empty (with `why`) for any other scheme.
std::string outputPath(const std::string& url, std::string& why) {
  static const std::string kFileScheme = "file://";
  if (url.empty()) {
    why = "no output URL set";
    return {};
  }
  if (url.compare(0, kFileScheme.size(), kFileScheme) == 0) return url.substr(kFileScheme.size());
  const std::size_t colon = url.find(':');
  const std::size_t slash = url.find('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
    why = "only local files can be written, not " + url;
    return {};
  }
  return url;
}

}  // namespace

// What one export needs, shared by the session and the export's thread: the settings copied
// when the export starts, the status, and the stages while they run.
struct AVAssetExportSession::State {
  // The settings down to keepPitch are not covered by the lock. They are written before the
  // export's thread is created and only read by it afterwards.
  AVAssetPtr asset;
  std::string presetName;
  PresetFacts preset{};

  std::string path;
  std::string fileType;
  bool faststart = false;
  CMTimeRange range = kCMTimeRangeInvalid;
  AVVideoCompositionPtr videoComposition;
  AVAudioMixPtr audioMix;
  bool keepPitch = true;

  mutable std::mutex lock;  // guards status, error, started, finished, driver, audio
  std::condition_variable finishedChanged;
  AVAssetExportSessionStatus status = AVAssetExportSessionStatusUnknown;
  std::string error;
  bool started = false;
  bool finished = false;
  // Lets the destructor tell that it is running on the export's own thread, where waiting for the
  // end would never return.
  std::thread::id exportThread;
  VideoFrameDriver* driver = nullptr;
  ExportAudioStage* audio = nullptr;
  // Polled by the export loop without the lock. Nothing resets it, so a cancelled session stays
  // cancelled.
  std::atomic<bool> cancelled{false};
  std::atomic<float> progress{0};

  void end(AVAssetExportSessionStatus ending, const std::string& why) {
    std::lock_guard<std::mutex> hold(lock);
    status = ending;
    error = why;
    // The value 1 is kept for a completed export; other endings leave the progress where it
    // stopped.
    if (ending == AVAssetExportSessionStatusCompleted) progress = 1;
  }

  // The export itself, on the export's thread: the frame driver composes, the audio stage
  // mixes, the movie writer encodes and muxes; this loop keeps them in order and the sound a
  // frame ahead of the picture.
  void run() {
    std::string why;
    const AVAssetExportSessionStatus ending = exportMovie(why);
    // A cancel can make a stage stop with an error of its own, so any ending other than Completed
    // is reported as cancelled once the flag is set. A movie that was already finished stays
    // Completed.
    end(cancelled && ending != AVAssetExportSessionStatusCompleted
            ? AVAssetExportSessionStatusCancelled
            : ending,
        cancelled && ending != AVAssetExportSessionStatusCompleted ? "cancelled" : why);
  }

  AVAssetExportSessionStatus exportMovie(std::string& why) {
    // For a file asset that isn't loaded yet, this call does the loading, here on the export's
    // thread.
    if (!asset || !asset->isReadable()) {
      why = asset ? asset->loadError() : "no asset to export";
      if (why.empty()) why = "the asset cannot be read";
      return AVAssetExportSessionStatusFailed;
    }
    const CMTimeRange whole = CMTimeRangeMake(kCMTimeZero, asset->duration());
    // An invalid range means the whole asset, and a valid one is cut to what exists: 10 seconds
    // from 5 s in an 8 second asset leaves 5 s to 8 s.
    const CMTimeRange exportRange =
        range.isValid() ? CMTimeRangeGetIntersection(range, whole) : whole;
    if (exportRange.isEmpty() || !exportRange.start.isNumeric() ||
        !exportRange.duration.isNumeric()) {
      why = "nothing to export in the time range";
      return AVAssetExportSessionStatusFailed;
    }

    MovieWriterSettings settings;
    settings.fileType = fileType;
    settings.shouldOptimizeForNetworkUse = faststart;
    settings.quality = preset.quality;

    // Video: the given composition, or the first video track as stored with its transform.
    AVVideoCompositionPtr composition = videoComposition;
    const auto videoTracks = asset->tracksWithMediaType(AVMediaTypeVideo);
    // With no composition given, hasVideo implies at least one video track, which is what makes
    // front() below valid.
    settings.hasVideo = !videoTracks.empty() || composition;
    if (settings.hasVideo && !composition) {
      const AVAssetTrackPtr& first = videoTracks.front();
      auto made = AVMutableVideoComposition::videoComposition();
      made->renderSize = first->naturalSize();
      made->frameDuration = frameDurationForRate(shownFrameRate(*first));
      auto instruction = AVMutableVideoCompositionInstruction::videoCompositionInstruction();
      // Covers the whole asset, not just the exported part, because composed frames carry asset
      // times until the write loop shifts them.
      instruction->setTimeRange(whole);
      instruction->setLayerInstructions(
          {AVMutableVideoCompositionLayerInstruction::
               videoCompositionLayerInstructionWithAssetTrack(*first)});
      made->instructions.push_back(instruction);
      // The frames keep their stored size and the rotation travels to the writer as a transform.
      // This happens only for the composition made here; with a given one the writer's default
      // stands.
      settings.preferredTransform = first->preferredTransform();
      composition = made;
    }
    std::unique_ptr<VideoFrameDriver> frames;
    if (settings.hasVideo) {
      const std::string invalid = composition->validate();
      if (!invalid.empty()) {
        why = "the video composition cannot be exported: " + invalid;
        return AVAssetExportSessionStatusFailed;
      }
      settings.width = static_cast<int>(composition->renderSize.width);
      settings.height = static_cast<int>(composition->renderSize.height);
      // The size before fitting is kept beside the fitted one, so the writer knows both what it
      // receives and what it must produce.
      settings.sourceWidth = settings.width;
      settings.sourceHeight = settings.height;
      fitToPreset(preset, settings.width, settings.height);
      settings.frameDuration = composition->frameDuration;
      VideoFrameDriver::Options options;
      options.asset = asset;
      options.videoComposition = composition;
      options.timeRange = exportRange;
      frames = std::make_unique<VideoFrameDriver>(options);
    }

    std::unique_ptr<ExportAudioStage> sound =
        ExportAudioStage::create(asset, exportRange, audioMix, keepPitch, why);
    // No stage and no reason means the asset simply has no sound to export; a reason means
    // failure. This relies on `why` still being empty when create is called.
    if (!sound && !why.empty()) return AVAssetExportSessionStatusFailed;
    settings.hasAudio = sound != nullptr;
    if (sound) {
      settings.sampleRate = sound->sampleRate();
      settings.channels = sound->channels();
    }
    if (!settings.hasVideo && !settings.hasAudio) {
      why = "the asset has neither video nor sound in the time range";
      return AVAssetExportSessionStatusFailed;
    }

    auto writer = MovieWriter::create(path, settings, why);
    if (!writer) return AVAssetExportSessionStatusFailed;
    {
      // From here a cancel can reach the stages directly.
      std::lock_guard<std::mutex> hold(lock);
      driver = frames.get();
      audio = sound.get();
    }
    // The stages are reachable by cancelExport only while this scope holds them.
    struct Release {
      State& state;
      ~Release() {
        std::lock_guard<std::mutex> hold(state.lock);
        state.driver = nullptr;
        state.audio = nullptr;
      }
    } release{*this};
    // A cancel that came before the pointers were published found nothing to stop and left only
    // the flag. Checking it after publishing closes that gap.
    if (cancelled) return AVAssetExportSessionStatusCancelled;
    if (frames && !frames->start(&why)) return AVAssetExportSessionStatusFailed;
    if (sound) sound->start();

    std::int64_t soundWritten = 0;
    // Writes whole pieces until the sound reaches `untilFrame`, counted in sample frames. A piece
    // may run past the mark, in which case the next call writes less or nothing. It returns false
    // when the writer refuses samples or the stage has an error; sound that merely runs out gives
    // true. Call it only when `sound` is set.
    auto writeSoundUntil = [&](std::int64_t untilFrame) {
      AudioPiece piece;
      while (soundWritten < untilFrame && sound->next(piece)) {
        // Samples of all channels lie in one array: 2048 values in stereo are 1024 sample frames.
        const std::size_t count =
            piece.samples.size() / static_cast<std::size_t>(sound->channels());
        if (!writer->appendAudioSamples(piece.samples.data(), count,
                                        CMTimeMake(piece.firstFrame, sound->sampleRate()))) {
          return false;
        }
        soundWritten = piece.firstFrame + static_cast<std::int64_t>(count);
        // With video present the picture drives the progress. The factor 0.99 leaves the last step
        // for finishing the file.
        if (!frames) progress = static_cast<float>(soundWritten) / sound->totalFrames() * 0.99f;
      }
      return sound->error().empty();
    };

    if (frames) {
      // At least 1, as it divides the progress below.
      const std::int64_t expected = std::max<std::int64_t>(1, frames->expectedFrameCount());
      std::int64_t written = 0;
      while (auto frame = frames->copyNextFrame()) {
        if (cancelled) break;
        // Frame times are on the asset's time line, while the movie starts at zero: a frame at 5.5
        // s in a range starting at 5 s is written at 0.5 s.
        const CMTime at = CMTimeSubtract(frame->time, exportRange.start);
        // Sound is written up to the end of this frame before the frame itself. At 30 frames per
        // second and 48000 Hz the first frame asks for 1600 sample frames, the second for 3200.
        if (sound && !writeSoundUntil(CMTimeConvertScale(CMTimeAdd(at, settings.frameDuration),
                                                         sound->sampleRate())
                                          .value)) {
          break;
        }
        if (!writer->appendVideoFrame(frame->buffer, at)) break;
        ++written;
        progress = std::min(0.99f, static_cast<float>(written) / expected);
      }
      // The loop ends the same way for every cause, so the causes are sorted out here. The order
      // matters: after a writer or sound error the driver has not completed either, and asking it
      // first would hide the real reason.
      if (cancelled) return AVAssetExportSessionStatusCancelled;
      if (!writer->error().empty()) {
        why = writer->error();
        return AVAssetExportSessionStatusFailed;
      }
      if (sound && !sound->error().empty()) {
        why = sound->error();
        return AVAssetExportSessionStatusFailed;
      }
      if (frames->status() != VideoFrameDriver::Status::Completed) {
        why = frames->error();
        if (why.empty()) why = "the video ended early";
        return AVAssetExportSessionStatusFailed;
      }
      // The driver can complete without delivering a frame, for which it reports no error.
      if (written == 0) {
        why = "no video frame could be composed";
        return AVAssetExportSessionStatusFailed;
      }
    }
    if (sound) {
      // Writes the sound that outlasts the picture, or all of it when there is no video.
      if (!writeSoundUntil(sound->totalFrames())) {
        why = sound->error().empty() ? writer->error() : sound->error();
        return cancelled ? AVAssetExportSessionStatusCancelled : AVAssetExportSessionStatusFailed;
      }
      // A true result above may also mean that the stage ran dry, so the count is compared with
      // the promised total.
      if (soundWritten < sound->totalFrames()) {
        why = sound->error().empty() ? "the sound ended early" : sound->error();
        return cancelled ? AVAssetExportSessionStatusCancelled : AVAssetExportSessionStatusFailed;
      }
    }
    // The last point at which a cancel takes effect; one arriving while the file is being finished
    // doesn't undo a completed export.
    if (cancelled) return AVAssetExportSessionStatusCancelled;
    // Written times start at zero, so the range's duration is also the movie's end time.
    writer->endSessionAtSourceTime(exportRange.duration);
    if (!writer->finish(why)) return AVAssetExportSessionStatusFailed;
    return AVAssetExportSessionStatusCompleted;
  }
};

std::shared_ptr<AVAssetExportSession> AVAssetExportSession::exportSessionWithAsset(
    AVAssetPtr asset, const std::string& presetName) {
  PresetFacts facts{};
  // A missing asset or an unknown preset gives null here, whereas the constructor called directly
  // accepts both: it falls back to highest quality at the composition's size, and a missing asset
  // fails once the export runs.
  if (!asset || !presetFacts(presetName, facts)) return nullptr;
  return std::make_shared<AVAssetExportSession>(std::move(asset), presetName);
}

std::vector<std::string> AVAssetExportSession::allExportPresets() {
  return {AVAssetExportPresetHighestQuality, AVAssetExportPresetMediumQuality,
          AVAssetExportPresetLowQuality,     AVAssetExportPreset640x480,
          AVAssetExportPreset960x540,        AVAssetExportPreset1280x720,
          AVAssetExportPreset1920x1080};
}

AVAssetExportSession::AVAssetExportSession(AVAssetPtr asset, std::string presetName)
    : state_(std::make_shared<State>()) {
  state_->asset = std::move(asset);
  state_->presetName = std::move(presetName);
  if (!presetFacts(state_->presetName, state_->preset)) {
    state_->preset = {MovieVideoQuality::Highest, 0, 0};
  }
}

// Cancels and then blocks until the thread has run the handler and let go of it. An export never
// started has nothing to wait for. When the handler drops the last reference, this runs on the
// export's thread, which sets `finished` only later, so waiting would deadlock.
AVAssetExportSession::~AVAssetExportSession() {
  cancelExport();
  std::unique_lock<std::mutex> hold(state_->lock);
  if (!state_->started || state_->exportThread == std::this_thread::get_id()) return;
  state_->finishedChanged.wait(hold, [&] { return state_->finished; });
}

const AVAssetPtr& AVAssetExportSession::asset() const { return state_->asset; }

const std::string& AVAssetExportSession::presetName() const { return state_->presetName; }

void AVAssetExportSession::exportAsynchronouslyWithCompletionHandler(
    std::function<void()> handler) {
  std::shared_ptr<State> state = state_;
  std::string why;
  {
    std::lock_guard<std::mutex> hold(state->lock);
    // Tested and set under one lock, so of several simultaneous calls exactly one goes on to write
    // the settings. The others have their handler called right here, on the caller's thread.
    if (state->started) {
      why = "an export session exports once";
    } else {
      state->started = true;
      state->status = AVAssetExportSessionStatusWaiting;
    }
  }
  if (!why.empty()) {
    // Answered without touching the running export's status.
    if (handler) handler();
    return;
  }
  // A bad URL or file type is only noted in `why`. The thread reports it, so the handler of a
  // first call runs on the export's thread for these failures as it does for success.
  state->path = outputPath(outputURL, why);
  state->fileType = outputFileType;
  state->faststart = shouldOptimizeForNetworkUse;
  state->range = timeRange;
  state->videoComposition = videoComposition;
  state->audioMix = audioMix;
  state->keepPitch = audioTimePitchAlgorithm != AVAudioTimePitchAlgorithmVarispeed;
  if (why.empty() && outputFileType != AVFileTypeMPEG4 &&
      outputFileType != AVFileTypeQuickTimeMovie) {
    why = outputFileType.empty() ? "no output file type set"
                                 : "output file type " + outputFileType + " not supported";
  }
  // The thread captures the State and not the session, so it never touches a session that is gone.
  std::thread([state, handler = std::move(handler), why]() mutable {
    {
      std::lock_guard<std::mutex> hold(state->lock);
      state->exportThread = std::this_thread::get_id();
      if (state->status == AVAssetExportSessionStatusWaiting) {
        state->status = AVAssetExportSessionStatusExporting;
      }
    }
    if (!why.empty()) {
      state->end(AVAssetExportSessionStatusFailed, why);
    } else if (state->cancelled) {
      state->end(AVAssetExportSessionStatusCancelled, "cancelled");
    } else {
      state->run();
    }
    // Called with the lock released and the final status already set: the handler may ask for
    // status() or error(), or destroy the session, and each of these takes the lock.
    if (handler) handler();
    // Dropped before saying so: a session waiting in its destructor may then go.
    handler = nullptr;
    std::lock_guard<std::mutex> hold(state->lock);
    state->finished = true;
    state->finishedChanged.notify_all();
  }).detach();
}

// Only asks for a stop and returns without waiting. Before a start it also sets the status, and
// the flag makes a later export end as cancelled without running.
void AVAssetExportSession::cancelExport() {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->cancelled = true;
  if (!state_->started) {
    state_->status = AVAssetExportSessionStatusCancelled;
    state_->error = "cancelled";
  }
  // The lock is held during these calls so that the export cannot clear the pointers and destroy
  // the stages halfway through.
  if (state_->driver) state_->driver->cancel();
  if (state_->audio) state_->audio->cancel();
}

AVAssetExportSessionStatus AVAssetExportSession::status() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->status;
}

float AVAssetExportSession::progress() const { return state_->progress; }

std::string AVAssetExportSession::error() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->error;
}
