/*
 * Decodes audio tracks through AVAssetReader into interleaved 16-bit samples and judges them by
 * count, pitch and loudness. readAll drains one reader into a ReadResult, and toneFrequency
 * measures the pitch from those samples. The tests cover plain files, conversion to another rate
 * or channel count, a composition with a silent gap, and inputs that must be refused.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/media/AVAsset.h"
#include "platform/media/AVAssetReader.h"
#include "platform/media/AVComposition.h"
#include "tests/platform/media/MediaTestSupport.h"

using media_test::movie;
using movie_fixtures::MovieSpec;

namespace {

// The status stays unknown when no reader could be made, and channels and rate stay 0 when no
// buffer arrived; otherwise they hold the last buffer's values.
struct ReadResult {
  AVAssetReaderStatus status = AVAssetReaderStatusUnknown;
  std::string error;
  std::vector<std::int16_t> samples;
  int channels = 0;
  int rate = 0;
  bool timesFollowOn = true;
};

// The asset needs at least one audio track, since front() is called on the track list; only the
// first one is read.
ReadResult readAll(const AVAssetPtr& asset, AVAudioOutputSettings settings = {}) {
  ReadResult result;
  std::string why;
  auto reader = AVAssetReader::assetReaderWithAsset(asset, &why);
  if (!reader) {
    result.error = why;
    return result;
  }
  auto output = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
      asset->tracksWithMediaType(AVMediaTypeAudio).front(), settings);
  reader->addOutput(output);
  EXPECT_TRUE(reader->startReading());
  // Starting at zero means the first buffer must begin at time 0, and each later one exactly where
  // the one before it ended.
  CMTime next = kCMTimeZero;
  while (auto buffer = output->copyNextSampleBuffer()) {
    result.timesFollowOn = result.timesFollowOn && buffer->presentationTimeStamp == next;
    next = CMTimeAdd(buffer->presentationTimeStamp, buffer->duration);
    result.channels = buffer->channelCount;
    result.rate = buffer->sampleRate;
    result.samples.insert(result.samples.end(), buffer->samples.begin(), buffer->samples.end());
  }
  // A null buffer ends the loop on success and on failure alike, so the status is taken after it.
  result.status = reader->status();
  result.error = reader->error();
  return result;
}

// Frequency of the first channel from its rising zero crossings, over the middle of the sound.
double toneFrequency(const ReadResult& read) {
  // Needs a non-zero channel count, so a read that delivered no buffers can't be measured.
  const std::size_t frames = read.samples.size() / read.channels;
  int crossings = 0;
  std::size_t first = 0, last = 0;
  // Leaves out the first and last tenth: of 96000 frames, 9601 to 86399 are looked at, away from
  // any fade at the ends.
  for (std::size_t i = frames / 10 + 1; i < frames * 9 / 10; ++i) {
    if (read.samples[(i - 1) * read.channels] < 0 && read.samples[i * read.channels] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  // n crossings enclose n - 1 periods: 101 crossings over 4800 frames at 48000 Hz give 100 * 48000
  // / 4800 = 1000 Hz.
  return crossings > 1 ? (crossings - 1) * static_cast<double>(read.rate) / (last - first) : 0;
}

}  // namespace

TEST(AVAssetReader, ReadsInterleaved16BitAtTheTrackRateOrTheAskedOne) {
  // A 0 in the settings keeps the track's own value: {48000, 0} on a stereo file at 44100 Hz gives
  // 48000 Hz, still stereo.
  struct Case {
    int fileRate, channels;
    AVAudioOutputSettings settings;
    int rate, outChannels;
  } cases[] = {
      {44100, 2, {}, 44100, 2},         {48000, 2, {}, 48000, 2},
      {48000, 1, {}, 48000, 1},         {44100, 2, {48000, 0}, 48000, 2},  // resampled
      {48000, 1, {44100, 2}, 44100, 2},  // resampled and made stereo
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fileRate) + " Hz x" + std::to_string(c.channels) + " -> " +
                 std::to_string(c.rate));
    MovieSpec spec;
    spec.frames = 0;
    spec.audioSeconds = 2;
    spec.sampleRate = c.fileRate;
    spec.channels = c.channels;
    spec.toneHz = 1000;
    // Rows with the same input share a name, so everything that shapes the file must be in it or
    // be the same for all rows.
    auto asset = AVURLAsset::URLAssetWithURL(movie(
        "tone_" + std::to_string(c.fileRate) + "_" + std::to_string(c.channels) + ".m4a", spec));
    const ReadResult read = readAll(asset, c.settings);
    ASSERT_EQ(read.status, AVAssetReaderStatusCompleted) << read.error;
    EXPECT_EQ(read.rate, c.rate);
    EXPECT_EQ(read.channels, c.outChannels);
    EXPECT_TRUE(read.timesFollowOn);
    // Exactly the track's length, to the sample.
    EXPECT_NEAR(static_cast<double>(read.samples.size()) / c.outChannels, 2.0 * c.rate, 2);
    EXPECT_NEAR(toneFrequency(read), 1000, 20);
  }
}

TEST(AVAssetReader, CompositionsReadAsTheyPlayWithGapsSilent) {
  MovieSpec spec;
  spec.frames = 0;
  spec.audioSeconds = 2;
  // With one channel a sample's index is also its frame number, which the gap check below relies
  // on.
  spec.channels = 1;
  auto source = AVURLAsset::URLAssetWithURL(movie("tone_44100_1.m4a", spec));
  const auto audio = source->tracksWithMediaType(AVMediaTypeAudio).front();
  auto composition = AVMutableComposition::composition();
  auto track = composition->addMutableTrackWithMediaType(AVMediaTypeAudio, 0);
  std::string why;
  // 0.5 s of silence, then 1 s of the tone from 0.5 s on.
  ASSERT_TRUE(track->insertTimeRange(CMTimeRangeMake(CMTimeMake(1, 2), CMTimeMake(1, 1)), *audio,
                                     CMTimeMake(1, 2), &why))
      << why;
  const ReadResult read = readAll(composition);
  ASSERT_EQ(read.status, AVAssetReaderStatusCompleted) << read.error;
  ASSERT_NEAR(static_cast<double>(read.samples.size()), 1.5 * 44100, 2);
  // The gap is 0.5 * 44100 = 22050 samples. Splitting at 22000 counts the last 50 with the tone,
  // which allows for a slightly early join. Not every tone sample is loud, as a wave passes
  // through zero, hence 20000 out of about 44100.
  int loudInGap = 0, loudAfter = 0;
  for (std::size_t i = 0; i < read.samples.size(); ++i) {
    const bool loud = std::abs(read.samples[i]) > 3000;
    (i < 22000 ? loudInGap : loudAfter) += loud ? 1 : 0;
  }
  EXPECT_EQ(loudInGap, 0);
  EXPECT_GT(loudAfter, 20000);
}

TEST(AVAssetReader, VideoTracksAndUnreadableAssetsAreRefused) {
  auto asset = AVURLAsset::URLAssetWithURL(media_test::landscapeMovie());
  std::string why;
  auto reader = AVAssetReader::assetReaderWithAsset(asset, &why);
  auto output = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
      asset->tracksWithMediaType(AVMediaTypeVideo).front(), {});
  reader->addOutput(output);
  // Adding the video output raises no error here; the refusal shows only when reading starts, and
  // the output then yields nothing.
  EXPECT_FALSE(reader->startReading());
  EXPECT_EQ(reader->status(), AVAssetReaderStatusFailed);
  EXPECT_EQ(output->copyNextSampleBuffer(), nullptr);
  EXPECT_EQ(
      AVAssetReader::assetReaderWithAsset(AVURLAsset::URLAssetWithURL("/no/such/file.mp4"), &why),
      nullptr);
  EXPECT_NE(why.find("/no/such/file.mp4"), std::string::npos);
}
