/*
 * Runs real exports on small generated movies and checks the results by probing and decoding the
 * files written. An export test writes a source whose frames carry their own number and whose
 * sound is a steady tone, sets up a session on it and hands that to runExport, which blocks until
 * the completion handler has run. The test then compares status, progress and error text with what
 * is found on disk, so lost, doubled or reordered frames and shifted pitch show up as plain
 * numbers. Two further tests check the time stretcher and the audio mix volumes directly, without
 * an export. Sources and outputs share one scratch folder per test, which is also searched for
 * unfinished files.
 */
#include "platform/media/AVAssetExportSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/media/AVComposition.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/detail/AudioTimeStretch.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/platform/media/MovieProbe.h"
#include "tools/MediaFixture.h"

namespace {

namespace fs = std::filesystem;

// Left at its defaults this describes one second of silent video, 30 frames at 30 per second.
// Length follows from frames and framesPerSecond together, so a test that changes one has to think
// of the other.
struct Fixture {
  int width = 160;
  int height = 120;
  int framesPerSecond = 30;
  int frames = 30;
  double toneHz = 0;  // 0: no sound
  int sampleRate = 44100;
  CGAffineTransform transform = CGAffineTransformIdentity;
};

// A movie like make_media's: frame n shows n, the sound a steady tone as long as the video.
void writeFixture(const std::string& path, const Fixture& f) {
  // GoogleTest's ASSERT macros need a function returning void, which is why this helper returns
  // nothing. A failed one leaves only this helper; the calling test carries on.
  MovieWriterSettings settings;
  settings.width = f.width;
  settings.height = f.height;
  settings.frameDuration = CMTimeMake(1, f.framesPerSecond);
  settings.preferredTransform = f.transform;
  settings.hasAudio = f.toneHz > 0;
  settings.sampleRate = f.sampleRate;
  std::string why;
  auto writer = MovieWriter::create(path, settings, why);
  ASSERT_TRUE(writer) << why;
  auto frame = CVPixelBuffer::create(f.width, f.height, kCVPixelFormatType_32BGRA);
  // Whole samples per frame, so the sample rate must divide evenly by the frame rate or the sound
  // falls behind the picture: 44100 / 30 gives 1470, 48000 / 240 gives 200.
  const std::int64_t samplesPerFrame = f.sampleRate / f.framesPerSecond;
  for (int n = 0; n < f.frames; ++n) {
    if (settings.hasAudio) {
      // Two interleaved channels. The start position n * samplesPerFrame makes each piece continue
      // the wave where the last one stopped; starting every piece at 0 could put a jump at each
      // frame border and disturb the measured frequency. The same position, over the sample rate,
      // is the time stamp.
      const auto tone = media_fixture::tone(f.toneHz, f.sampleRate, 2, n * samplesPerFrame,
                                            static_cast<std::size_t>(samplesPerFrame));
      // The writer counts sample frames, not single values, hence the division by the two
      // channels.
      ASSERT_TRUE(writer->appendAudioSamples(tone.data(), tone.size() / 2,
                                             CMTimeMake(n * samplesPerFrame, f.sampleRate)));
    }
    media_fixture::drawFrame(frame->baseAddressOfPlane(0), f.width, f.height,
                             frame->bytesPerRowOfPlane(0), n);
    ASSERT_TRUE(writer->appendVideoFrame(frame, CMTimeMake(n, f.framesPerSecond)));
  }
  ASSERT_TRUE(writer->finish(why)) << why;
}

// Runs an export to its end and records what the completion handler saw.
struct ExportResult {
  int completions = 0;
  bool onCallingThread = false;
  AVAssetExportSessionStatus statusInHandler = AVAssetExportSessionStatusUnknown;
  std::vector<float> progress;  // polled while it ran
};

// Starts the export, then polls from the calling thread until the handler has run. The handler
// writes into this function's locals by reference, so each access to completions goes through the
// mutex. whileRunning is called on the calling thread after each wait, which lets a test cancel at
// a chosen progress.
ExportResult runExport(AVAssetExportSession& session,
                       const std::function<void(AVAssetExportSession&)>& whileRunning = {}) {
  ExportResult result;
  std::mutex lock;
  std::condition_variable done;
  const auto caller = std::this_thread::get_id();
  session.exportAsynchronouslyWithCompletionHandler([&] {
    std::lock_guard<std::mutex> hold(lock);
    ++result.completions;
    result.onCallingThread = std::this_thread::get_id() == caller;
    // Read inside the handler to prove that the final status is already set when the handler is
    // called, not just some time after.
    result.statusInHandler = session.status();
    done.notify_all();
  });
  // Taken only after the export has been started: a handler called directly on this thread would
  // otherwise wait for a mutex its own thread already holds.
  std::unique_lock<std::mutex> hold(lock);
  // Generous: the sanitizer build on two cores is many times slower; a hang still ends.
  for (int waited = 0; result.completions == 0 && waited < 6000; ++waited) {
    done.wait_for(hold, std::chrono::milliseconds(50));
    // Released while polling, so the handler can get in and so whileRunning may call into the
    // session without holding a lock that the handler needs.
    hold.unlock();
    result.progress.push_back(session.progress());
    if (whileRunning) whileRunning(session);
    hold.lock();
  }
  // A second handler call would show up here.
  hold.unlock();
  // Waiting without the lock gives a second call the chance to raise completions to 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  hold.lock();
  return result;
}

class ExportSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so machines without the tools report
    // skipped tests, not failed ones.
    if (!movie_probe::toolsPresent()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  std::string path(const std::string& name) { return folder_.path() + "/" + name; }
  // Looks for names that go on after the extension, such as out.mp4.part. A finished out.mp4 has
  // no dot behind its extension and does not count.
  bool noLeftovers() {
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".mp4.") != std::string::npos || name.find(".mov.") != std::string::npos) {
        return false;
      }
    }
    return true;
  }
  // Decodes the file and reads the number drawn into each picture, in decoding order. Width and
  // height must be those of the stored picture, since the row length is taken as width * 4 bytes.
  std::vector<int> indicesOf(const std::string& file, int width, int height) {
    std::vector<int> indices;
    for (const auto& frame : movie_probe::decodeFrames(file, width, height)) {
      indices.push_back(
          media_fixture::readFrameIndex(frame.data(), width, height, width * 4, false));
    }
    return indices;
  }
  media_fixtures::ScratchFolder folder_;
};

// The whole file and a part of it, through the plain compositor and without a composition,
// into both containers: ffprobe's facts and every frame decoded back.
TEST_F(ExportSessionTest, ExportedFilesCarryTheSourceFramesAndSound) {
  Fixture fixture;
  fixture.frames = 45;
  fixture.toneHz = 1000;
  // A quarter turn: x' = 120 - y and y' = x, so the 160x120 picture lands exactly on a 120x160
  // area, with corner (160, 0) going to (120, 160).
  fixture.transform = CGAffineTransformMake(0, 1, -1, 0, 120, 0);
  writeFixture(path("source.mp4"), fixture);
  struct Case {
    const char* name;
    const char* fileType;
    bool plainCompositor;
    int firstFrame, frameCount;
  } cases[] = {
      {"whole.mp4", AVFileTypeMPEG4, false, 0, 45},
      {"part.mov", AVFileTypeQuickTimeMovie, false, 15, 20},
      {"composed.mp4", AVFileTypeMPEG4, true, 0, 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto asset = AVURLAsset::URLAssetWithURL(path("source.mp4"));
    auto session =
        AVAssetExportSession::exportSessionWithAsset(asset, AVAssetExportPresetHighestQuality);
    ASSERT_TRUE(session);
    // Given as a file URL here, while other tests pass a plain path; both forms have to work.
    session->outputURL = "file://" + path(c.name);
    session->outputFileType = c.fileType;
    session->shouldOptimizeForNetworkUse = true;
    // Only the partial case sets a range, from 15/30 to 35/30 of a second. The others leave the
    // session's own default in place and so test that it means the whole movie.
    if (c.firstFrame > 0 || c.frameCount < 45) {
      session->timeRange =
          CMTimeRangeMake(CMTimeMake(c.firstFrame, 30), CMTimeMake(c.frameCount, 30));
    }
    if (c.plainCompositor) {
      session->videoComposition =
          AVMutableVideoComposition::videoCompositionWithPropertiesOfAsset(*asset);
    }
    const ExportResult result = runExport(*session);
    ASSERT_EQ(result.completions, 1);
    EXPECT_FALSE(result.onCallingThread);
    ASSERT_EQ(session->status(), AVAssetExportSessionStatusCompleted) << session->error();
    EXPECT_EQ(result.statusInHandler, AVAssetExportSessionStatusCompleted);
    EXPECT_EQ(session->progress(), 1.0f);
    EXPECT_TRUE(noLeftovers());

    const auto facts = movie_probe::probe(path(c.name));
    ASSERT_FALSE(facts.is_null());
    const auto* video = movie_probe::stream(facts, "video");
    const auto* audio = movie_probe::stream(facts, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->value("codec_name", ""), "h264");
    EXPECT_EQ(video->value("profile", ""), "High");
    EXPECT_EQ(video->value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(audio->value("codec_name", ""), "aac");
    // Follows from shouldOptimizeForNetworkUse above: with the index ahead of the media data a
    // player can start before the whole file has arrived.
    EXPECT_TRUE(movie_probe::moovBeforeMdat(path(c.name)));
    const double seconds = c.frameCount / 30.0;
    EXPECT_NEAR(movie_probe::number(facts["format"], "duration"), seconds, 1.0 / 30);
    EXPECT_EQ(movie_probe::number(*video, "nb_read_frames"), c.frameCount);
    EXPECT_NEAR(movie_probe::toneFrequency(movie_probe::decodeSound(path(c.name)), 44100), 1000,
                20);
    // Stored as the source: the plain compositor turns the picture upright instead of
    // carrying the turn as a display matrix.
    const int width = c.plainCompositor ? 120 : 160, height = c.plainCompositor ? 160 : 120;
    EXPECT_EQ(video->value("width", 0), width);
    EXPECT_EQ(video->value("height", 0), height);
    if (c.plainCompositor) continue;  // an upright frame does not read as an upright index
    std::vector<int> expected(static_cast<std::size_t>(c.frameCount));
    // For part.mov this gives 15 to 34. Comparing whole lists catches a missing, repeated or
    // swapped frame as well as a range that starts one frame off.
    for (int n = 0; n < c.frameCount; ++n) expected[static_cast<std::size_t>(n)] = c.firstFrame + n;
    EXPECT_EQ(indicesOf(path(c.name), width, height), expected);
  }
}

// A clip slowed as the picker slows high-speed ones: eight times as long, at an eighth of the
// frame rate, every source frame once, its sound stretched with the pitch kept.
TEST_F(ExportSessionTest, SlowedCompositionKeepsFramesAndPitch) {
  Fixture fixture;
  // 240 frames at 240 per second last one second. Stretched to eight seconds they come to 240 / 8
  // = 30 frames per second, which is the rate expected below.
  fixture.framesPerSecond = 240;
  fixture.frames = 240;
  fixture.toneHz = 1000;
  fixture.sampleRate = 48000;
  writeFixture(path("fast.mp4"), fixture);
  auto asset = AVURLAsset::URLAssetWithURL(path("fast.mp4"));
  auto composition = AVMutableComposition::composition();
  for (const auto& type : {AVMediaTypeVideo, AVMediaTypeAudio}) {
    const auto source = asset->tracksWithMediaType(type).front();
    auto track = composition->addMutableTrackWithMediaType(type, kCMPersistentTrackID_Invalid);
    ASSERT_TRUE(track->insertTimeRange(source->timeRange(), *source, kCMTimeZero, nullptr));
    // Each track is scaled separately, so picture and sound both need this call to end at the same
    // length. One second divided by 0.125 is 8 seconds, or 4800 ticks at timescale 600.
    track->scaleTimeRange(
        CMTimeRangeMake(kCMTimeZero, source->timeRange().duration),
        CMTimeMakeWithSeconds(CMTimeGetSeconds(source->timeRange().duration) / 0.125, 600));
  }
  auto session =
      AVAssetExportSession::exportSessionWithAsset(composition, AVAssetExportPresetHighestQuality);
  session->outputURL = path("slow.mp4");
  session->outputFileType = AVFileTypeMPEG4;
  const ExportResult result = runExport(*session);
  ASSERT_EQ(session->status(), AVAssetExportSessionStatusCompleted) << session->error();
  const auto facts = movie_probe::probe(path("slow.mp4"));
  const auto* video = movie_probe::stream(facts, "video");
  const auto* audio = movie_probe::stream(facts, "audio");
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(video->value("avg_frame_rate", ""), "30/1");
  EXPECT_NEAR(movie_probe::number(*video, "duration"), 8.0, 1.0 / 30);
  EXPECT_NEAR(movie_probe::number(*audio, "duration"), 8.0, 1.0 / 30);
  const auto indices = indicesOf(path("slow.mp4"), 160, 120);
  // Stops the test on a wrong count, since the loop below indexes 240 entries without checking.
  ASSERT_EQ(indices.size(), 240u);
  for (int n = 0; n < 240; ++n) EXPECT_EQ(indices[static_cast<std::size_t>(n)], n);
  const double frequency =
      movie_probe::toneFrequency(movie_probe::decodeSound(path("slow.mp4")), 48000);
  // Sound merely played eight times slower would come out at 125 Hz.
  EXPECT_NEAR(frequency, 1000, 20) << "the slowed tone must keep its pitch";
}

TEST_F(ExportSessionTest, AudioMixVolumesScaleEachTrack) {
  Fixture fixture;
  fixture.toneHz = 500;
  fixture.frames = 30;
  writeFixture(path("tone.mp4"), fixture);
  // Root mean square over the middle half, leaving out the start and end where encoding may
  // disturb the tone. With 8 samples it sums indices 2 to 5 and divides by 4. No samples at all
  // give 0 / 0, which is NaN and fails every comparison below, so a lost sound track cannot pass
  // for silence.
  auto rms = [](const std::vector<std::int16_t>& samples) {
    double sum = 0;
    for (std::size_t i = samples.size() / 4; i < samples.size() * 3 / 4; ++i)
      sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / (samples.size() / 2));
  };
  double loudness[3] = {};
  const float volumes[3] = {1.0f, 0.5f, 0.0f};
  for (int i = 0; i < 3; ++i) {
    auto asset = AVURLAsset::URLAssetWithURL(path("tone.mp4"));
    auto session =
        AVAssetExportSession::exportSessionWithAsset(asset, AVAssetExportPresetMediumQuality);
    auto parameters = AVMutableAudioMixInputParameters::audioMixInputParametersWithTrack(
        *asset->tracksWithMediaType(AVMediaTypeAudio).front());
    parameters->setVolume(volumes[i], kCMTimeZero);
    auto mix = AVMutableAudioMix::audioMix();
    mix->inputParameters.push_back(parameters);
    session->audioMix = mix;
    session->outputURL = path("mixed" + std::to_string(i) + ".mp4");
    session->outputFileType = AVFileTypeMPEG4;
    runExport(*session);
    ASSERT_EQ(session->status(), AVAssetExportSessionStatusCompleted) << session->error();
    loudness[i] = rms(movie_probe::decodeSound(session->outputURL));
  }
  // Makes sure there is a real tone before its level is used as the divisor in the next check.
  EXPECT_GT(loudness[0], 5000);
  EXPECT_NEAR(loudness[1] / loudness[0], 0.5, 0.05);
  // A bound instead of exactly 0, because AAC is lossy and need not decode to pure zeros.
  EXPECT_LT(loudness[2], 50);
}

// The callback protocol: one completion, on the export's thread, after progress rose to 1;
// an existing file replaced by a finished export.
TEST_F(ExportSessionTest, CompletionComesOnceAndReplacesAnExistingFile) {
  Fixture fixture;
  fixture.frames = 60;
  writeFixture(path("source.mp4"), fixture);
  {
    // The inner block closes the stream, so the old text is on disk before the export starts.
    std::ofstream earlier(path("out.mp4"));
    earlier << "an older export";
  }
  auto session = AVAssetExportSession::exportSessionWithAsset(
      AVURLAsset::URLAssetWithURL(path("source.mp4")), AVAssetExportPresetHighestQuality);
  EXPECT_EQ(session->status(), AVAssetExportSessionStatusUnknown);
  session->outputURL = path("out.mp4");
  session->outputFileType = AVFileTypeMPEG4;
  const ExportResult result = runExport(*session);
  EXPECT_EQ(result.completions, 1);
  EXPECT_EQ(result.statusInHandler, AVAssetExportSessionStatusCompleted);
  // Equal neighbours are allowed, since two polls may fall between updates. Only a step backwards
  // fails.
  for (std::size_t i = 1; i < result.progress.size(); ++i) {
    EXPECT_GE(result.progress[i], result.progress[i - 1]);
  }
  EXPECT_EQ(indicesOf(path("out.mp4"), 160, 120).size(), 60u);
  // A session exports once; a second call answers at once and changes nothing.
  int again = 0;
  // The handler is expected to run before this call returns, on the same thread, so a plain
  // counter can be read on the next line without a lock.
  session->exportAsynchronouslyWithCompletionHandler([&] { ++again; });
  EXPECT_EQ(again, 1);
  EXPECT_EQ(session->status(), AVAssetExportSessionStatusCompleted);
}

TEST_F(ExportSessionTest, CancelMidWayEndsCancelledAndKeepsTheEarlierFile) {
  Fixture fixture;
  fixture.width = 640;
  fixture.height = 360;
  // Ten seconds at a larger size, to give the 50 ms polling time to see the export under way; a
  // tiny clip could finish between two polls.
  fixture.frames = 300;
  fixture.toneHz = 440;
  writeFixture(path("long.mp4"), fixture);
  {
    std::ofstream earlier(path("out.mp4"));
    earlier << "earlier";
  }
  auto session = AVAssetExportSession::exportSessionWithAsset(
      AVURLAsset::URLAssetWithURL(path("long.mp4")), AVAssetExportPresetHighestQuality);
  session->outputURL = path("out.mp4");
  session->outputFileType = AVFileTypeMPEG4;
  float progressAtCancel = -1;
  const ExportResult result = runExport(*session, [&](AVAssetExportSession& s) {
    // The starting value -1 marks that no cancel has been sent, so cancelExport is called once
    // although this runs after every poll.
    if (progressAtCancel < 0 && s.progress() > 0.05f) {
      progressAtCancel = s.progress();
      s.cancelExport();
    }
  });
  EXPECT_EQ(result.completions, 1);
  ASSERT_GT(progressAtCancel, 0) << "the export ended before it could be cancelled";
  EXPECT_LT(progressAtCancel, 1);
  EXPECT_EQ(session->status(), AVAssetExportSessionStatusCancelled);
  EXPECT_EQ(result.statusInHandler, AVAssetExportSessionStatusCancelled);
  std::ifstream kept(path("out.mp4"));
  std::string text;
  std::getline(kept, text);
  // The old content must survive a cancelled export, so the output path may not be touched until
  // an export has finished.
  EXPECT_EQ(text, "earlier");
  EXPECT_TRUE(noLeftovers());
}

// Exports that cannot be done end failed, once, with a reason, and write nothing.
TEST_F(ExportSessionTest, ExportsThatCannotBeDoneFailWithAReason) {
  Fixture fixture;
  fixture.frames = 30;
  fixture.toneHz = 440;
  writeFixture(path("source.mp4"), fixture);
  // Cut to 60 % of its bytes: the index (at the end) is gone.
  {
    std::ifstream in(path("source.mp4"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stream is a temporary that closes at the end of this statement, so the shortened file is
    // complete before any export reads it.
    std::ofstream(path("cut.mp4"), std::ios::binary).write(bytes.data(), bytes.size() * 6 / 10);
  }
  // reason is a piece of text the error must contain. For the two damaged sources it is the file
  // name, so the message has to say which file could not be used.
  struct Case {
    const char* name;
    std::string source, output, fileType;
    CMTimeRange range;
    const char* reason;
  } cases[] = {
      {"network output", path("source.mp4"), "http://example.com/out.mp4", AVFileTypeMPEG4,
       kCMTimeRangeInvalid, "only local files"},
      {"no file type", path("source.mp4"), path("a.mp4"), "", kCMTimeRangeInvalid, "file type"},
      {"other file type", path("source.mp4"), path("a.mp4"), "public.avi", kCMTimeRangeInvalid,
       "not supported"},
      {"missing folder", path("source.mp4"), path("none/a.mp4"), AVFileTypeMPEG4,
       kCMTimeRangeInvalid, "cannot write"},
      {"range past the end", path("source.mp4"), path("a.mp4"), AVFileTypeMPEG4,
       CMTimeRangeMake(CMTimeMake(5, 1), CMTimeMake(1, 1)), "nothing to export"},
      {"truncated source", path("cut.mp4"), path("a.mp4"), AVFileTypeMPEG4, kCMTimeRangeInvalid,
       "cut.mp4"},
      {"empty source", path("empty.mp4"), path("a.mp4"), AVFileTypeMPEG4, kCMTimeRangeInvalid,
       "empty.mp4"},
  };
  std::ofstream(path("empty.mp4")).close();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = AVAssetExportSession::exportSessionWithAsset(
        AVURLAsset::URLAssetWithURL(c.source), AVAssetExportPresetHighestQuality);
    session->outputURL = c.output;
    session->outputFileType = c.fileType;
    session->timeRange = c.range;
    const ExportResult result = runExport(*session);
    EXPECT_EQ(result.completions, 1);
    EXPECT_EQ(session->status(), AVAssetExportSessionStatusFailed);
    EXPECT_NE(session->error().find(c.reason), std::string::npos) << session->error();
    // The cases share a.mp4 as their output, so a file left by one would make the following ones
    // fail too.
    EXPECT_FALSE(fs::exists(path("a.mp4")));
  }
  EXPECT_TRUE(noLeftovers());
  // An unsupported preset is refused at creation with no session, unlike the cases above, which
  // get a session and fail when it runs.
  EXPECT_FALSE(AVAssetExportSession::exportSessionWithAsset(
      AVURLAsset::URLAssetWithURL(path("source.mp4")), "AVAssetExportPresetAppleM4A"));
}

// Slower than half speed atempo needs a chain; rubberband takes any tempo in one step. Both
// keep a tone's pitch.
TEST(AudioTimeStretchTest, BothMethodsKeepThePitch) {
  using media::detail::AudioTimeStretch;
  // The steps of a chain multiply to the wanted tempo: 0.5 * 0.5 * 0.5 = 0.125, 0.5 * 0.6 = 0.3
  // and 2 * 2 * 1.25 = 5. Steps of 0.5 or 2 are taken until the rest lies between them.
  EXPECT_EQ(media::detail::timeStretchFilters(0.125, AudioTimeStretch::Method::Atempo),
            "atempo=0.5,atempo=0.5,atempo=0.5");
  EXPECT_EQ(media::detail::timeStretchFilters(0.3, AudioTimeStretch::Method::Atempo),
            "atempo=0.5,atempo=0.6");
  EXPECT_EQ(media::detail::timeStretchFilters(5, AudioTimeStretch::Method::Atempo),
            "atempo=2,atempo=2,atempo=1.25");
  EXPECT_EQ(media::detail::timeStretchFilters(0.125, AudioTimeStretch::Method::Rubberband),
            "rubberband=tempo=0.125");
  std::vector<AudioTimeStretch::Method> methods = {AudioTimeStretch::Method::Atempo};
  // Rubberband is optional in an FFmpeg build, so it is tried only where present; atempo is tested
  // in any case.
  if (AudioTimeStretch::rubberbandAvailable())
    methods.push_back(AudioTimeStretch::Method::Rubberband);
  for (const auto method : methods) {
    SCOPED_TRACE(static_cast<int>(method));
    std::string why;
    auto stretch = AudioTimeStretch::create(44100, 1, 0.25, why, &method);
    ASSERT_TRUE(stretch) << why;
    const auto tone = media_fixture::tone(880, 44100, 1, 0, 44100);
    std::vector<std::int16_t> out;
    ASSERT_TRUE(stretch->push(tone.data(), tone.size(), out, why)) << why;
    // Hands out the samples the filter still holds back; the length check below counts both calls'
    // output in the same vector.
    ASSERT_TRUE(stretch->flush(out, why)) << why;
    // About four times as long (atempo's windows lose a little at the end; the exporter pads
    // each piece to its exact length).
    EXPECT_NEAR(static_cast<double>(out.size()), 4 * 44100.0, 4 * 44100 * 0.1);
    // Slowing to a quarter without keeping the pitch would give 220 Hz.
    EXPECT_NEAR(movie_probe::toneFrequency(out, 44100), 880, 880 * 0.02);
  }
  std::string why;
  EXPECT_FALSE(AudioTimeStretch::create(44100, 2, 0, why));
  // NaN needs its own case, because it compares false with everything and would slip past a simple
  // test for tempo <= 0.
  EXPECT_FALSE(AudioTimeStretch::create(44100, 2, NAN, why));
}

}  // namespace

namespace {

// A size preset fits the picture into its box either way round, never enlarging it.
TEST_F(ExportSessionTest, SizePresetsFitThePictureIntoTheirBox) {
  Fixture fixture;
  fixture.width = 1280;
  fixture.height = 720;
  fixture.frames = 5;
  writeFixture(path("wide.mp4"), fixture);
  // The smaller of the two side ratios decides: for 640x480 they are 640 / 1280 = 0.5 and 480 /
  // 720 = 0.67, so 0.5 gives 640x360. For 1920x1080 both are 1.5, which would enlarge, so the size
  // stays.
  const struct {
    const std::string& preset;
    int width, height;
  } cases[] = {{AVAssetExportPreset640x480, 640, 360},
               {AVAssetExportPreset1920x1080, 1280, 720},
               {AVAssetExportPresetLowQuality, 1280, 720}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    auto session = AVAssetExportSession::exportSessionWithAsset(
        AVURLAsset::URLAssetWithURL(path("wide.mp4")), c.preset);
    session->outputURL = path("fitted.mp4");
    session->outputFileType = AVFileTypeMPEG4;
    runExport(*session);
    ASSERT_EQ(session->status(), AVAssetExportSessionStatusCompleted) << session->error();
    const auto facts = movie_probe::probe(path("fitted.mp4"));
    const auto* video = movie_probe::stream(facts, "video");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->value("width", 0), c.width);
    EXPECT_EQ(video->value("height", 0), c.height);
  }
}

TEST(AudioMixTest, VolumesStepAndRampOverTime) {
  AVMutableAudioMixInputParameters parameters(2);
  parameters.setVolume(0.5f, CMTimeMake(1, 1));
  parameters.setVolumeRampFromStartVolume(1.0f, 0.0f,
                                          CMTimeRangeMake(CMTimeMake(2, 1), CMTimeMake(2, 1)));
  parameters.setVolume(2.0f, kCMTimeInvalid);  // ignored
  // Volume is 1 before the first setting, steps to 0.5 at 1 s and holds until the ramp begins at 2
  // s. At 3 s the ramp is halfway from 1 to 0, hence 0.5, and from 4 s on its end value stays.
  const struct {
    double seconds;
    float volume;
  } rows[] = {{0, 1}, {1, 0.5f}, {1.5, 0.5f}, {2, 1}, {3, 0.5f}, {4, 0}, {9, 0}};
  for (const auto& row : rows) {
    EXPECT_FLOAT_EQ(parameters.volumeAtTime(CMTimeMakeWithSeconds(row.seconds, 600)), row.volume)
        << row.seconds << " s";
  }
  AVMutableAudioMix mix;
  mix.inputParameters.push_back(std::make_shared<AVMutableAudioMixInputParameters>(parameters));
  EXPECT_FLOAT_EQ(mix.volumeOfTrackAtTime(2, CMTimeMake(1, 1)), 0.5f);
  // The mix has no parameters for track 1, so that track plays at full volume.
  EXPECT_FLOAT_EQ(mix.volumeOfTrackAtTime(1, CMTimeMake(1, 1)), 1.0f);
}

}  // namespace
