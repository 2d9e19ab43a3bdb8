/*
 * Mixes an asset's audio tracks into a stream of short 16-bit pieces on a worker thread. `create`
 * picks the output format and makes one `TrackAudio` per track that sounds in the range; `start`
 * runs the loop that pulls the same stretch from each of them, sums it and pushes it to a bounded
 * queue, which `next` empties. Within a track, `read` steps through segments, opens a reader when
 * one is reached and pads with silence. A failure or `cancel` aborts the queue, which releases
 * both sides.
 */
#include "platform/media/detail/ExportAudioStage.h"

#include <algorithm>
#include <cmath>

#include "platform/media/AVAssetReader.h"
#include "platform/media/AVComposition.h"
#include "platform/media/detail/AudioTimeStretch.h"

namespace media::detail {

namespace {

// Frames per piece handed to the writer: about 0.1 s, small next to the video queue.
constexpr std::int64_t kPieceFrames = 4096;
// Segment times are mapped at this resolution (finer than any sample rate).
constexpr std::int32_t kMappingTimescale = 705600;

std::int64_t framesIn(CMTime time, int rate) { return CMTimeConvertScale(time, rate).value; }

}  // namespace

// One audio track of the asset on the export's time line, at the output rate and channels:
// pulls exactly as many frames as asked, silence where the track has no sound.
class TrackAudio {
 public:
  // Turns the track's segments into pieces measured in output frames from the start of the export.
  // With a range starting at 2 s, a segment shown from 3 to 5 s at 48000 Hz becomes frames 48000
  // to 144000. Both edges are converted from the same origin, so segments that touch in time also
  // touch in frames and rounding does not add up.
  TrackAudio(AVAssetTrackPtr track, CMTimeRange range, int rate, int channels, bool keepPitch)
      : track_(std::move(track)), rate_(rate), channels_(channels), keepPitch_(keepPitch) {
    for (const auto& segment : track_->segments()) {
      if (segment.empty || !segment.sourceTrack) continue;
      const CMTimeRange target = segment.timeMapping.target;
      const CMTimeRange inside = CMTimeRangeGetIntersection(target, range);
      if (inside.isEmpty()) continue;
      Piece piece;
      piece.segment = segment;
      piece.inside = inside;
      piece.begin = framesIn(CMTimeSubtract(inside.start, range.start), rate);
      piece.end = framesIn(CMTimeSubtract(CMTimeRangeGetEnd(inside), range.start), rate);
      // A piece too short to cover one output frame is left out. `read` walks the list forwards
      // only, so it relies on the segments being in time order.
      if (piece.end > piece.begin) pieces_.push_back(std::move(piece));
    }
  }

  CMPersistentTrackID trackID() const { return track_->trackID(); }

  // Appends `count` frames from output frame `at` on (calls come in order, without gaps).
  bool read(std::int64_t at, std::int64_t count, std::vector<std::int16_t>& out, std::string& why) {
    const std::int64_t until = at + count;
    while (at < until) {
      // Pieces that end at or before the position are finished; they are closed at once to free
      // their readers.
      while (current_ < pieces_.size() && pieces_[current_].end <= at) {
        closePiece();
        ++current_;
      }
      // If frames 45056 to 49152 are asked for and the next piece begins at 48000, this adds 2944
      // frames of silence, and the next turn of the loop takes 1152 from the piece.
      if (current_ >= pieces_.size() || pieces_[current_].begin > at) {
        // Silence up to the next piece (or to the end of the request).
        const std::int64_t stop =
            current_ < pieces_.size() ? std::min(until, pieces_[current_].begin) : until;
        out.insert(out.end(), static_cast<std::size_t>((stop - at) * channels_), 0);
        at = stop;
        continue;
      }
      Piece& piece = pieces_[current_];
      // Opened only when reached, so a track with many segments does not hold a reader for each.
      if (!piece.opened && !openPiece(piece, why)) return false;
      const std::int64_t stop = std::min(until, piece.end);
      if (!fill(piece, stop - at, why)) return false;
      const std::size_t take = static_cast<std::size_t>((stop - at) * channels_);
      // `fill` has made sure that this many samples are pending; what is left over stays for the
      // next call.
      out.insert(out.end(), piece.pending.begin(), piece.pending.begin() + take);
      piece.pending.erase(piece.pending.begin(), piece.pending.begin() + take);
      at = stop;
    }
    return true;
  }

 private:
  // One segment's share of the export, with its reading state. `inside` is on the asset's time
  // line, while `begin` and `end` count from the export's start. `pending` holds interleaved
  // samples that were decoded but not yet asked for.
  struct Piece {
    AVAssetTrackSegment segment;
    CMTimeRange inside;
    std::int64_t begin = 0, end = 0;  // output frames
    bool opened = false;
    bool sourceEnded = false;
    AVAssetReaderPtr reader;
    AVAssetReaderTrackOutputPtr output;
    std::unique_ptr<AudioTimeStretch> stretch;
    std::vector<std::int16_t> pending;
  };

  bool openPiece(Piece& piece, std::string& why) {
    piece.opened = true;
    const CMTimeMapping& mapping = piece.segment.timeMapping;
    // The source's range for the part of the target inside the export, and the speed.
    const double speed =
        CMTimeGetSeconds(mapping.source.duration) / CMTimeGetSeconds(mapping.target.duration);
    const double offset =
        CMTimeGetSeconds(CMTimeSubtract(piece.inside.start, mapping.target.start));
    const CMTime sourceStart =
        CMTimeAdd(mapping.source.start, CMTimeMakeWithSeconds(offset * speed, kMappingTimescale));
    const CMTime sourceDuration =
        CMTimeMakeWithSeconds(CMTimeGetSeconds(piece.inside.duration) * speed, kMappingTimescale);
    // A throwaway composition holds just this stretch at time zero, so the reader decodes nothing
    // else and the range can be rescaled without touching the caller's asset.
    auto composition = AVMutableComposition::composition();
    auto track =
        composition->addMutableTrackWithMediaType(AVMediaTypeAudio, kCMPersistentTrackID_Invalid);
    std::string error;
    if (!track || !track->insertTimeRange(CMTimeRangeMake(sourceStart, sourceDuration),
                                          *piece.segment.sourceTrack, kCMTimeZero, &error)) {
      why = "cannot read the sound of " + piece.segment.sourceURL + ": " + error;
      return false;
    }
    // Speeds this close to 1 are taken as unchanged and need neither rescaling nor a stretch
    // filter.
    const bool stretched = std::abs(speed - 1) > 1e-6;
    if (stretched && !keepPitch_) {
      // Like tape: the reader plays the scaled range at the new rate, pitch and all.
      track->scaleTimeRange(CMTimeRangeMake(kCMTimeZero, sourceDuration), piece.inside.duration);
    }
    piece.reader = AVAssetReader::assetReaderWithAsset(composition, &error);
    if (!piece.reader) {
      why = error.empty() ? "cannot read the sound of " + piece.segment.sourceURL : error;
      return false;
    }
    // Asking for the output rate and channel count here lets `run` add up tracks sample by sample.
    piece.output = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
        track, AVAudioOutputSettings{rate_, channels_});
    piece.reader->addOutput(piece.output);
    if (!piece.reader->startReading()) {
      why = piece.reader->error();
      if (why.empty()) why = "cannot read the sound of " + piece.segment.sourceURL;
      return false;
    }
    // With the pitch kept, the reader delivers the source at its own speed and the filter changes
    // the length afterwards.
    if (stretched && keepPitch_) {
      piece.stretch = AudioTimeStretch::create(rate_, channels_, speed, why);
      if (!piece.stretch) return false;
    }
    return true;
  }

  // Makes at least `frames` frames pending: decoded (and stretched) sound, silence after the
  // source ran out (a stretch ends a little short or long; the piece's length is the target's).
  bool fill(Piece& piece, std::int64_t frames, std::string& why) {
    // Counted in samples over all channels: 4096 stereo frames are 8192.
    const std::size_t wanted = static_cast<std::size_t>(frames * channels_);
    while (piece.pending.size() < wanted && !piece.sourceEnded) {
      CMSampleBufferRef buffer = piece.output->copyNextSampleBuffer();
      if (!buffer) {
        // A null buffer means either the end or a failure, and only the reader's status tells them
        // apart.
        if (piece.reader->status() != AVAssetReaderStatusCompleted) {
          why = piece.reader->error();
          if (why.empty()) why = "the sound of " + piece.segment.sourceURL + " ended early";
          return false;
        }
        piece.sourceEnded = true;
        // The filter still holds a tail that comes out only now. `sourceEnded` keeps the loop from
        // being entered again, so this happens once per piece.
        if (piece.stretch && !piece.stretch->flush(piece.pending, why)) return false;
        break;
      }
      if (piece.stretch) {
        if (!piece.stretch->push(buffer->samples.data(),
                                 static_cast<std::size_t>(buffer->numSamples()), piece.pending,
                                 why)) {
          return false;
        }
      } else {
        piece.pending.insert(piece.pending.end(), buffer->samples.begin(), buffer->samples.end());
      }
    }
    // Sound that ran short is padded; sound that ran long stays pending and is thrown away by
    // `closePiece`.
    if (piece.pending.size() < wanted) piece.pending.resize(wanted, 0);
    return true;
  }

  void closePiece() {
    if (current_ >= pieces_.size()) return;
    Piece& piece = pieces_[current_];
    if (piece.reader) piece.reader->cancelReading();
    piece.output.reset();
    piece.reader.reset();
    piece.stretch.reset();
    piece.pending.clear();
    // The piece stays in the list until the track is destroyed, so clearing alone would keep its
    // buffer allocated.
    piece.pending.shrink_to_fit();
  }

  AVAssetTrackPtr track_;
  int rate_;
  int channels_;
  bool keepPitch_;
  std::vector<Piece> pieces_;
  std::size_t current_ = 0;
};

std::unique_ptr<ExportAudioStage> ExportAudioStage::create(const AVAssetPtr& asset,
                                                           CMTimeRange range, AVAudioMixPtr mix,
                                                           bool keepPitch, std::string& why) {
  // Null with `why` empty tells the caller that no audio track reaches into the range, which is
  // not an error.
  why.clear();
  const auto tracks = asset->tracksWithMediaType(AVMediaTypeAudio);
  std::vector<AVAssetTrackPtr> used;
  for (const auto& track : tracks) {
    if (!CMTimeRangeGetIntersection(track->timeRange(), range).isEmpty()) used.push_back(track);
  }
  if (used.empty()) return nullptr;
  std::unique_ptr<ExportAudioStage> stage(new ExportAudioStage());
  // The first track's rate when an AAC encoder takes it, else 44.1 kHz; stereo unless every
  // track is mono.
  int rate = 0, channels = 1;
  for (const auto& track : used) {
    for (const auto& segment : track->segments()) {
      if (!segment.sourceTrack) continue;
      if (rate == 0) rate = static_cast<int>(segment.sourceTrack->sampleRate());
      // Never more than stereo: a six-channel source counts as two.
      channels = std::max(channels, std::min(2, segment.sourceTrack->channelCount()));
    }
  }
  stage->sampleRate_ = rate >= 8000 && rate <= 96000 ? rate : 44100;
  stage->channels_ = channels;
  stage->mix_ = std::move(mix);
  stage->range_ = range;
  // Fixes the length of the stream: 10 s at 48000 Hz is 480000 frames, sent as 117 full pieces and
  // a last one of 768.
  stage->totalFrames_ = framesIn(range.duration, stage->sampleRate_);
  for (const auto& track : used) {
    stage->tracks_.push_back(std::make_unique<TrackAudio>(track, range, stage->sampleRate_,
                                                          stage->channels_, keepPitch));
  }
  return stage;
}

ExportAudioStage::~ExportAudioStage() {
  // The worker may be blocked on a full queue, so it has to be released before the join, and
  // joined before the members it uses go away.
  cancel();
  if (thread_.joinable()) thread_.join();
}

void ExportAudioStage::start() {
  // To be called once: assigning over a thread that is still joinable terminates the program.
  thread_ = std::thread([this] { run(); });
}

void ExportAudioStage::fail(const std::string& why) {
  {
    std::lock_guard<std::mutex> hold(errorLock_);
    // The first error is kept, and it is stored before the abort so that a consumer whose `next`
    // returns false can already read it.
    if (error_.empty()) error_ = why;
  }
  queue_.abort();
}

void ExportAudioStage::run() {
  std::vector<std::int16_t> trackSamples;
  std::vector<std::int32_t> sum;
  for (std::int64_t at = 0; at < totalFrames_ && !cancelled_; at += kPieceFrames) {
    const std::int64_t count = std::min(kPieceFrames, totalFrames_ - at);
    // Sums are 32-bit so that loud tracks can exceed the 16-bit range until the end: 30000 + 10000
    // gives 40000, which is then clamped to 32767.
    sum.assign(static_cast<std::size_t>(count * channels_), 0);
    // The volume of a piece is the mix's at its start: a ramp moves in steps of 0.1 s.
    const CMTime when = CMTimeAdd(range_.start, CMTimeMake(at, sampleRate_));
    AudioPiece apartPiece;
    apartPiece.firstFrame = at;
    for (auto& track : tracks_) {
      trackSamples.clear();
      std::string why;
      if (!track->read(at, count, trackSamples, why)) {
        fail(why);
        return;
      }
      // In this mode the tracks stay separate and unscaled, each listed with its ID at the same
      // index, and the mix's volumes are not applied.
      if (apart_) {
        apartPiece.tracks.push_back(trackSamples);
        apartPiece.trackIDs.push_back(track->trackID());
        continue;
      }
      const float volume = mix_ ? mix_->volumeOfTrackAtTime(track->trackID(), when) : 1.0f;
      // A silent track is skipped only after it was read, because `read` needs its calls without
      // gaps.
      if (volume <= 0) continue;
      for (std::size_t i = 0; i < sum.size(); ++i) {
        sum[i] += static_cast<std::int32_t>(std::lround(trackSamples[i] * volume));
      }
    }
    if (apart_) {
      // A refused push means the queue was aborted, so the thread just ends.
      if (!queue_.push(std::move(apartPiece))) return;
      continue;
    }
    AudioPiece piece;
    piece.firstFrame = at;
    piece.samples.resize(sum.size());
    for (std::size_t i = 0; i < sum.size(); ++i) {
      piece.samples[i] = static_cast<std::int16_t>(std::clamp(sum[i], -32768, 32767));
    }
    if (!queue_.push(std::move(piece))) return;
  }
  // Closing, unlike aborting, lets the consumer take the pieces still queued before `next` returns
  // false.
  queue_.close();
}

// Waits for a piece. False covers the normal end, a failure and a cancel; a failure is the case in
// which `error` has text.
bool ExportAudioStage::next(AudioPiece& piece) { return queue_.pop(piece); }

// Does not wait for the thread. The flag stops the loop before its next piece, and the abort wakes
// a push or pop that is waiting.
void ExportAudioStage::cancel() {
  cancelled_ = true;
  queue_.abort();
}

std::string ExportAudioStage::error() const {
  std::lock_guard<std::mutex> hold(errorLock_);
  return error_;
}

}  // namespace media::detail
