/*
 * Moves decoded sound from the export stage to the output. takePiece() mixes one decoded piece
 * into pending_, and writeFrames() takes frames from there, stretches them if the rate asks for it
 * and hands them to the output. Either run() on the feed's thread or writeUpTo() on the caller's
 * drives this pair. pending_ and the two frame counters have no lock, so the two drivers must not
 * run together. heardTime() and error() may be called beside the thread, hence the atomic flags
 * and errorLock_.
 */
#include "platform/media/detail/PlayerAudioFeed.h"

#include <algorithm>
#include <cmath>

namespace media::detail {

std::unique_ptr<PlayerAudioFeed> PlayerAudioFeed::create(const AVAssetPtr& asset,
                                                         const Settings& settings, MixSource mix,
                                                         AudioOutput& output,
                                                         AudioOutputFormat* openFormat,
                                                         std::string& why) {
  // Cleared first, because a null result with an empty reason means "no sound", not a failure.
  why.clear();
  if (CMTimeCompare(settings.end, settings.start) <= 0) return nullptr;
  auto stage =
      ExportAudioStage::create(asset, CMTimeRangeFromTimeToTime(settings.start, settings.end),
                               nullptr, settings.keepPitch, why);
  if (!stage) return nullptr;
  std::unique_ptr<PlayerAudioFeed> feed(new PlayerAudioFeed());
  feed->sampleRate_ = stage->sampleRate();
  feed->channels_ = stage->channels();
  const AudioOutputFormat format{feed->sampleRate_, feed->channels_};
  // An output already open in this format is kept as it is. Without openFormat there is nothing to
  // compare with, so the output is opened.
  if (!openFormat || openFormat->sampleRate != format.sampleRate ||
      openFormat->channels != format.channels) {
    if (!output.open(format, why)) return nullptr;
    if (openFormat) *openFormat = format;
  }
  // A rate within a millionth of 1 counts as 1, and the samples then bypass the stretcher.
  if (std::abs(settings.rate - 1) > 1e-6) {
    const auto method = AudioTimeStretch::Method::Atempo;
    feed->stretch_ =
        AudioTimeStretch::create(feed->sampleRate_, feed->channels_, settings.rate, why, &method);
    if (!feed->stretch_) return nullptr;
  }
  // takePiece() needs the tracks separate to give each its own volume.
  stage->keepTracksApart();
  stage->start();
  feed->stage_ = std::move(stage);
  feed->mix_ = std::move(mix);
  feed->output_ = &output;
  feed->settings_ = settings;
  return feed;
}

PlayerAudioFeed::~PlayerAudioFeed() {
  // The flag goes up before the join so that run() leaves its loop at the next check. The join
  // comes before the members go, since the thread uses them.
  stopping_ = true;
  if (stage_) stage_->cancel();
  if (thread_.joinable()) thread_.join();
}

bool PlayerAudioFeed::takePiece() {
  if (stageEnded_) return false;
  AudioPiece piece;
  if (!stage_->next(piece)) {
    stageEnded_ = true;
    const std::string why = stage_->error();
    if (!why.empty()) {
      std::lock_guard<std::mutex> hold(errorLock_);
      error_ = why;
    }
    return false;
  }
  // The volumes in force where the piece starts, read now rather than when it was decoded.
  const AVAudioMixPtr mix = mix_ ? mix_() : nullptr;
  // firstFrame counts from the run's start: with a start of 2 s, frame 22050 at 44100 Hz is item
  // time 2.5 s.
  const CMTime when = CMTimeAdd(settings_.start, CMTimeMake(piece.firstFrame, sampleRate_));
  std::size_t length = 0;
  // Tracks may differ in length; a shorter one adds silence after its end. Muted tracks count too,
  // so the piece keeps its duration.
  for (const auto& track : piece.tracks) length = std::max(length, track.size());
  std::vector<std::int32_t> sum(length, 0);
  for (std::size_t t = 0; t < piece.tracks.size(); ++t) {
    const float volume = mix ? mix->volumeOfTrackAtTime(piece.trackIDs[t], when) : 1.0f;
    if (volume <= 0) continue;
    const auto& samples = piece.tracks[t];
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Summed in 32 bits and clamped only once all tracks are in: 30000 + 10000 gives 40000,
      // stored as 32767 instead of wrapping to a negative sample.
      sum[i] += static_cast<std::int32_t>(std::lround(samples[i] * volume));
    }
  }
  for (std::int32_t value : sum) {
    pending_.push_back(static_cast<std::int16_t>(std::clamp(value, -32768, 32767)));
  }
  return true;
}

// Writes `frames` item-speed frames from pending_ (stretched when the rate asks).
bool PlayerAudioFeed::writeFrames(std::int64_t frames) {
  const std::size_t count = static_cast<std::size_t>(frames * channels_);
  std::vector<std::int16_t> out;
  std::string why;
  if (stretch_) {
    if (!stretch_->push(pending_.data(), static_cast<std::size_t>(frames), out, why)) {
      std::lock_guard<std::mutex> hold(errorLock_);
      error_ = why;
      return false;
    }
  } else {
    out.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  // consumed_ counts frames at item speed, written_ those after stretching. At rate 2, 4410
  // consumed frames become about 2205 written ones.
  consumed_ += frames;
  const std::size_t outFrames = out.size() / static_cast<std::size_t>(channels_);
  // The stretcher may keep what it was given and return nothing yet, which is no failure.
  if (outFrames == 0) return true;
  // Handed over in slices of a fiftieth of a second: an output with a short buffer takes a
  // long piece (a slowed clip's) only as it plays, and what has been heard, which the picture
  // waits for, is known from the first slice on instead of once the whole piece is taken.
  const std::size_t slice = std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate_ / 50));
  for (std::size_t done = 0; done < outFrames;) {
    const std::size_t now = std::min(slice, outFrames - done);
    const CMTime at = CMTimeAdd(settings_.start, CMTimeMake(written_, sampleRate_));
    written_ += static_cast<std::int64_t>(now);
    const bool ok =
        output_->write(out.data() + done * static_cast<std::size_t>(channels_), now, at);
    wroteAny_ = true;
    if (!ok) return false;
    done += now;
  }
  return true;
}

void PlayerAudioFeed::writeUpTo(CMTime until) {
  if (finished_ || writesOnItsOwnThread()) return;
  const CMTime offset = CMTimeSubtract(until, settings_.start);
  std::int64_t target = std::max<std::int64_t>(0, CMTimeConvertScale(offset, sampleRate_).value);
  // From the end on, the target is unbounded, so rounding cannot leave a last few frames behind;
  // the loop then runs until the stage ends or a write fails.
  if (CMTimeCompare(until, settings_.end) >= 0) target = INT64_MAX;
  while (consumed_ < target) {
    const std::int64_t have = static_cast<std::int64_t>(pending_.size()) / channels_;
    if (have == 0 && !takePiece()) {
      finished_ = true;
      return;
    }
    // Counted again because takePiece() may just have filled pending_. An empty piece gives 0, and
    // the loop simply asks for the next.
    const std::int64_t now = std::min<std::int64_t>(
        static_cast<std::int64_t>(pending_.size()) / channels_, target - consumed_);
    if (now > 0 && !writeFrames(now)) {
      finished_ = true;
      return;
    }
  }
}

void PlayerAudioFeed::startThread() {
  thread_ = std::thread([this] { run(); });
}

void PlayerAudioFeed::run() {
  while (!stopping_) {
    if (pending_.empty() && !takePiece()) break;
    const std::int64_t frames = static_cast<std::int64_t>(pending_.size()) / channels_;
    if (frames > 0 && !writeFrames(frames)) break;
  }
  finished_ = true;
}

CMTime PlayerAudioFeed::heardTime() const {
  if (!wroteAny_) return kCMTimeInvalid;
  const CMTime heard = output_->currentTime();
  if (!heard.isNumeric()) return kCMTimeInvalid;
  // The output's time line runs at the output's speed from the start; the item's at the rate.
  const CMTime played = CMTimeMaximum(kCMTimeZero, CMTimeSubtract(heard, settings_.start));
  // With a start of 10 s, rate 2 and the output at 13 s, 3 s have played, which is item time 16 s.
  const CMTime item = CMTimeAdd(settings_.start, CMTimeMultiplyByFloat64(played, settings_.rate));
  return CMTimeMinimum(item, settings_.end);
}

std::string PlayerAudioFeed::error() const {
  std::lock_guard<std::mutex> hold(errorLock_);
  return error_;
}

}  // namespace media::detail
