/*
 * Drives the movie writer end to end: drawn frames and generated tones go in, and the finished
 * file is read back with ffprobe and ffmpeg to compare its facts, pixels and sound with the input.
 * Each drawn picture carries its index, so a decoded frame tells which input it came from, and the
 * same picture converted to NV12 supplies the expected colours. Writes follow the order create,
 * append, finish; ending the session, cancelling or destroying the writer comes in between where a
 * test is about that. Failure tests look at the reason text and at what is left on disk. The last
 * test exercises the pixel buffer alone.
 */
#include "platform/media/MovieWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/media/MediaFixtures.h"
#include "tests/platform/media/MovieProbe.h"
#include "tools/MediaFixture.h"

namespace {

namespace fs = std::filesystem;

// BT.601 video range, the writer's own target, so that an NV12 source made here carries the
// same colours as the BGRA fixture frame.
void bgraToNV12(const CVPixelBuffer& bgra, CVPixelBuffer& nv12) {
  const int w = bgra.width(), h = bgra.height();
  // BGRA keeps blue in the first byte, so p[0] goes to b and p[2] to r. Rows are found by
  // bytesPerRow and not by 4 * w, because a row may be padded.
  auto rgbAt = [&](int x, int y, double& r, double& g, double& b) {
    const std::uint8_t* p = bgra.baseAddressOfPlane(0) + y * bgra.bytesPerRowOfPlane(0) + 4 * x;
    b = p[0];
    g = p[1];
    r = p[2];
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double r, g, b;
      rgbAt(x, y, r, g, b);
      // The three weights add up to 219, so white (255, 255, 255) gives 16 + 219 = 235 and black
      // gives 16, the two ends of video-range luma.
      nv12.baseAddressOfPlane(0)[y * nv12.bytesPerRowOfPlane(0) + x] = static_cast<std::uint8_t>(
          std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
    }
  }
  // Chroma has half the resolution both ways. The top left pixel of each 2 x 2 group stands for
  // the group; nothing is averaged. An odd last row or column would have no chroma sample, so
  // sizes should be even.
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      double r, g, b;
      rgbAt(2 * x, 2 * y, r, g, b);
      std::uint8_t* uv = nv12.baseAddressOfPlane(1) + y * nv12.bytesPerRowOfPlane(1) + 2 * x;
      // Cb comes first in each pair, then Cr. Both sets of weights add up to zero, so any grey
      // gives 128; pure blue gives 128 + 112 = 240 here, and pure red gives the same 240 for Cr.
      uv[0] = static_cast<std::uint8_t>(
          std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255));
      uv[1] =
          static_cast<std::uint8_t>(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
    }
  }
}

// The picture is drawn as BGRA whatever the format asked for, and converted afterwards, so both
// formats show the same image. Any other format is filled as a luma plane followed by one
// interleaved chroma plane, so it must have that layout.
CVPixelBufferRef fixtureFrame(int width, int height, int index, OSType format) {
  auto bgra = CVPixelBuffer::create(width, height, kCVPixelFormatType_32BGRA);
  media_fixture::drawFrame(bgra->baseAddressOfPlane(0), width, height, bgra->bytesPerRowOfPlane(0),
                           index);
  if (format == kCVPixelFormatType_32BGRA) return bgra;
  auto nv12 = CVPixelBuffer::create(width, height, format);
  bgraToNV12(*bgra, *nv12);
  return nv12;
}

// The largest difference of the mean Y, Cb or Cr of a block between a decoded yuv420p frame
// and fixture frame `index` as BT.601 video range, over each block's inside (a margin away
// from its edges, where the encoder's transform rings).
int largestBlockDifference(const std::vector<std::uint8_t>& yuv, int width, int height, int index) {
  auto source = fixtureFrame(width, height, index, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  constexpr int kGrid = media_fixture::kGrid;
  const int cellW = width / kGrid, cellH = height / kGrid;
  // Samples in one chroma plane. At 320 x 240 the luma takes 76800 bytes, Cb starts at 76800 and
  // Cr 19200 bytes later, at 96000.
  const std::size_t chroma = static_cast<std::size_t>(width / 2) * (height / 2);
  double worst = 0;
  for (int block = 0; block < kGrid * kGrid; ++block) {
    double sums[3] = {}, expected[3] = {};
    int count = 0;
    const int x0 = (block % kGrid) * cellW, y0 = (block / kGrid) * cellH;
    // The margin of 8 on each side means that a cell has to be larger than 16 pixels both ways to
    // yield any sample; the division by count below depends on it.
    for (int y = y0 + 8; y < y0 + cellH - 8; y += 2) {
      for (int x = x0 + 8; x < x0 + cellW - 8; x += 2) {
        // The source interleaves Cb and Cr in one plane, while the decoded frame holds them in two
        // separate planes, hence the two different offsets for the same picture position.
        const std::uint8_t* uv =
            source->baseAddressOfPlane(1) + (y / 2) * source->bytesPerRowOfPlane(1) + 2 * (x / 2);
        const std::size_t at =
            static_cast<std::size_t>(width) * height + (y / 2) * (width / 2) + x / 2;
        expected[0] += source->baseAddressOfPlane(0)[y * source->bytesPerRowOfPlane(0) + x];
        expected[1] += uv[0];
        expected[2] += uv[1];
        sums[0] += yuv[static_cast<std::size_t>(y) * width + x];
        sums[1] += yuv[at];
        sums[2] += yuv[at + chroma];
        ++count;
      }
    }
    // The sums are subtracted before the absolute value is taken, so coding noise of both signs
    // cancels out within a block and only a shift of its mean colour counts.
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(sums[c] - expected[c]) / count);
  }
  // Rounding up keeps an integer limit exact: a worst mean of 3.0 passes a limit of 3, while 3.01
  // becomes 4 and fails.
  return static_cast<int>(std::ceil(worst));
}

class MovieWriterTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so machines without the tools report
  // skipped tests and not failed ones.
  void SetUp() override {
    if (!movie_probe::toolsPresent()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  std::string path(const std::string& name) { return folder_.path() + "/" + name; }
  // No temporary "<name>.XXXXXX" siblings left in the folder.
  bool noLeftovers() {
    // Looks only at the top level of the folder; entries inside subfolders are not visited.
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      const std::string name = entry.path().filename().string();
      // The dot after the extension makes the difference: "keep.mp4" is a finished file and does
      // not match, "keep.mp4.Ab12Cd" does.
      if (name.find(".mp4.") != std::string::npos || name.find(".mov.") != std::string::npos) {
        return false;
      }
    }
    return true;
  }
  media_fixtures::ScratchFolder folder_;
};

struct WriteCase {
  const char* name;
  const char* fileType;
  OSType format;
  bool faststart;
  bool audio;
  CGAffineTransform transform;
  double rotation;  // ffprobe's reading of the display matrix
};

TEST_F(MovieWriterTest, WrittenFilesHaveTheAskedForFactsAndFrames) {
  // The rows vary container, pixel format, index position, sound and transform together. The
  // second matrix sends (x, y) to (240 - y, x), a quarter turn that makes the 320 x 240 picture
  // 240 x 320; the third sends it to (320 - x, 240 - y), a half turn. The translations keep the
  // turned picture at non-negative coordinates.
  const WriteCase cases[] = {
      {"nv12.mp4", AVFileTypeMPEG4, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, true, true,
       CGAffineTransformIdentity, 0},
      {"bgra.mov", AVFileTypeQuickTimeMovie, kCVPixelFormatType_32BGRA, false, true,
       CGAffineTransformMake(0, 1, -1, 0, 240, 0), -90},
      {"silent.mp4", AVFileTypeMPEG4, kCVPixelFormatType_32BGRA, true, false,
       CGAffineTransformMake(-1, 0, 0, -1, 320, 240), 180},
  };
  constexpr int kWidth = 320, kHeight = 240, kFrames = 45;  // 1.5 s at 30
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MovieWriterSettings settings;
    settings.fileType = c.fileType;
    settings.shouldOptimizeForNetworkUse = c.faststart;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.frameDuration = CMTimeMake(1, 30);
    settings.preferredTransform = c.transform;
    settings.hasAudio = c.audio;
    settings.sampleRate = 48000;
    std::string why;
    auto writer = MovieWriter::create(path(c.name), settings, why);
    ASSERT_TRUE(writer) << why;
    for (int n = 0; n < kFrames; ++n) {
      // One video frame lasts 48000 / 30 = 1600 samples, so sound and picture advance together and
      // 45 rounds give 72000 samples, or 1.5 s. The offset n * 1600 continues the tone where the
      // previous piece stopped.
      if (c.audio) {
        const auto tone = media_fixture::tone(1000, 48000, 2, n * 1600, 1600);
        ASSERT_TRUE(writer->appendAudioSamples(tone.data(), 1600, CMTimeMake(n * 1600, 48000)));
      }
      // Times at another timescale than the movie's: 600ths of a second.
      ASSERT_TRUE(writer->appendVideoFrame(fixtureFrame(kWidth, kHeight, n, c.format),
                                           CMTimeMake(n * 20, 600)));
    }
    ASSERT_TRUE(writer->finish(why)) << why;
    EXPECT_TRUE(noLeftovers());

    const auto facts = movie_probe::probe(path(c.name));
    ASSERT_FALSE(facts.is_null());
    const std::string format = facts["format"].value("format_name", "");
    // ffprobe reports one shared list of names for the MP4 and QuickTime family, so a search for
    // "mp4" holds for the .mov row too.
    EXPECT_NE(format.find("mp4"), std::string::npos);
    const auto* video = movie_probe::stream(facts, "video");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->value("codec_name", ""), "h264");
    EXPECT_EQ(video->value("profile", ""), "High");
    EXPECT_EQ(video->value("pix_fmt", ""), "yuv420p");
    // "tv" is ffprobe's word for video range and "smpte170m" for the BT.601 matrix, which must
    // match the conversion used for the expected colours.
    EXPECT_EQ(video->value("color_range", ""), "tv");
    EXPECT_EQ(video->value("color_space", ""), "smpte170m");
    EXPECT_EQ(video->value("width", 0), kWidth);
    EXPECT_EQ(video->value("height", 0), kHeight);
    EXPECT_EQ(video->value("avg_frame_rate", ""), "30/1");
    EXPECT_EQ(movie_probe::number(*video, "nb_read_frames"), kFrames);
    EXPECT_NEAR(movie_probe::number(*video, "duration"), 1.5, 1.0 / 30);
    // Stays 0 when the stream carries no display matrix, which is a valid result for the identity
    // transform.
    double rotation = 0;
    if (video->contains("side_data_list")) {
      for (const auto& side : (*video)["side_data_list"]) {
        if (side.contains("rotation")) rotation = side["rotation"].get<double>();
      }
    }
    // Signs are dropped, so this checks the size of the turn but not its direction.
    EXPECT_EQ(std::abs(rotation), std::abs(c.rotation));
    // With moov ahead of mdat a player can start before the whole file has arrived; the rows
    // without the setting must have it behind.
    EXPECT_EQ(movie_probe::moovBeforeMdat(path(c.name)), c.faststart);
    const auto* audio = movie_probe::stream(facts, "audio");
    EXPECT_EQ(audio != nullptr, c.audio);
    if (audio) {
      EXPECT_EQ(audio->value("codec_name", ""), "aac");
      EXPECT_EQ(audio->value("sample_rate", ""), "48000");
      EXPECT_NEAR(movie_probe::number(*audio, "duration"), 1.5, 1.0 / 30);
      EXPECT_NEAR(movie_probe::toneFrequency(movie_probe::decodeSound(path(c.name)), 48000), 1000,
                  10);
    }
    // Decoded twice: four bytes per pixel for reading the drawn index, and planar YUV for
    // comparing colours without another conversion in between.
    const auto frames = movie_probe::decodeFrames(path(c.name), kWidth, kHeight);
    const auto planes = movie_probe::decodeFrames(path(c.name), kWidth, kHeight, true);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    ASSERT_EQ(planes.size(), static_cast<std::size_t>(kFrames));
    for (int n = 0; n < kFrames; ++n) {
      EXPECT_EQ(media_fixture::readFrameIndex(frames[n].data(), kWidth, kHeight, kWidth * 4, false),
                n);
      EXPECT_LE(largestBlockDifference(planes[n], kWidth, kHeight, n), 3) << "frame " << n;
    }
  }
}

// Irregular times land on the constant-rate grid: gaps repeat the frame before, two frames
// for one slot keep the first, a late start repeats the first frame from zero.
TEST_F(MovieWriterTest, FramesAreKeptOnTheConstantRateGrid) {
  MovieWriterSettings settings;
  settings.width = 64;
  settings.height = 64;
  // Slots of 100 ms, so an input time in ms divided by 100 and rounded to the nearest whole number
  // gives its slot.
  settings.frameDuration = CMTimeMake(1, 10);
  std::string why;
  auto writer = MovieWriter::create(path("grid.mp4"), settings, why);
  ASSERT_TRUE(writer) << why;
  // (index shown, time in ms): slot 2 first, slot 3 twice, a gap over slots 5 and 6.
  const std::pair<int, int> input[] = {{0, 200}, {1, 290}, {2, 310}, {3, 400}, {4, 700}};
  for (const auto& [index, ms] : input) {
    ASSERT_TRUE(writer->appendVideoFrame(fixtureFrame(64, 64, index, kCVPixelFormatType_32BGRA),
                                         CMTimeMake(ms, 1000)));
  }
  // Ending at 1 s fixes the length at ten slots, so the last frame, placed in slot 7, is held
  // through slots 8 and 9.
  writer->endSessionAtSourceTime(CMTimeMake(1, 1));
  ASSERT_TRUE(writer->finish(why)) << why;
  // Frame 0 at 200 ms takes slot 2 and also fills 0 and 1. Frame 1 at 290 ms rounds to slot 3, so
  // frame 2 at 310 ms comes too late for it and never shows. Frame 3 holds slots 4 to 6, and frame
  // 4 the rest.
  const int expected[] = {0, 0, 0, 1, 3, 3, 3, 4, 4, 4};
  const auto frames = movie_probe::decodeFrames(path("grid.mp4"), 64, 64);
  ASSERT_EQ(frames.size(), std::size(expected));
  for (std::size_t n = 0; n < frames.size(); ++n) {
    EXPECT_EQ(media_fixture::readFrameIndex(frames[n].data(), 64, 64, 64 * 4, false), expected[n])
        << "slot " << n;
  }
}

TEST_F(MovieWriterTest, SeveralSoundTracksEachKeepTheirTone) {
  MovieWriterSettings settings;
  settings.hasVideo = false;
  settings.hasAudio = true;
  settings.audioTracks = 2;
  settings.sampleRate = 44100;
  settings.channels = 1;
  std::string why;
  auto writer = MovieWriter::create(path("tones.mp4"), settings, why);
  ASSERT_TRUE(writer) << why;
  const auto low = media_fixture::tone(500, 44100, 1, 0, 44100);
  const auto high = media_fixture::tone(2000, 44100, 1, 0, 44100);
  // The last argument picks the track. Each track gets its whole second in one call starting at
  // zero, so the second one begins after the first has already reached its end.
  ASSERT_TRUE(writer->appendAudioSamples(low.data(), 44100, kCMTimeZero, 0));
  ASSERT_TRUE(writer->appendAudioSamples(high.data(), 44100, kCMTimeZero, 1));
  ASSERT_TRUE(writer->finish(why)) << why;
  // Both tolerances are one percent, far less than the distance between the tones, so swapped
  // tracks would fail.
  EXPECT_NEAR(movie_probe::toneFrequency(movie_probe::decodeSound(path("tones.mp4"), 0), 44100),
              500, 5);
  EXPECT_NEAR(movie_probe::toneFrequency(movie_probe::decodeSound(path("tones.mp4"), 1), 44100),
              2000, 20);
}

// What a caller can get wrong or the system can refuse: each ends in a clear reason, no file
// at the path (or the earlier file untouched) and no temporary file left behind.
TEST_F(MovieWriterTest, RefusedSettingsAndPathsGiveAReasonAndNoFile) {
  fs::create_directories(path("folder.mp4"));
  fs::create_directories(path("readonly"));
  // Removes the owner's write permission, so that creating a file in this folder fails with a
  // permission error. It is given back after the loop.
  chmod(path("readonly").c_str(), 0500);
  const bool root = geteuid() == 0;  // root writes into read-only folders anyway
  // Each row breaks one rule where it can: 8194 is even, so only the upper limit can refuse it,
  // and 63 is within the limit but odd. The reason is a fragment to be found somewhere in the
  // message.
  struct Case {
    const char* name;
    std::string target;
    int width, height;
    const char* fileType;
    const char* reason;
  } cases[] = {
      {"missing folder", path("nowhere/out.mp4"), 64, 64, AVFileTypeMPEG4, "No such file"},
      {"folder in the way", path("folder.mp4"), 64, 64, AVFileTypeMPEG4, "other than a file"},
      {"read-only folder", path("readonly/out.mp4"), 64, 64, AVFileTypeMPEG4, "Permission"},
      {"odd width", path("odd.mp4"), 63, 64, AVFileTypeMPEG4, "not even"},
      {"too large", path("huge.mp4"), 8194, 64, AVFileTypeMPEG4, "8192"},
      {"zero size", path("zero.mp4"), 0, 0, AVFileTypeMPEG4, "not even or outside"},
      {"unknown type", path("x.avi"), 64, 64, "public.avi", "not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (root && std::string(c.name) == "read-only folder") continue;
    MovieWriterSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    settings.fileType = c.fileType;
    std::string why;
    EXPECT_FALSE(MovieWriter::create(c.target, settings, why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    // In the "folder in the way" row the target exists beforehand and must still be a folder; in
    // the others nothing may have appeared.
    EXPECT_TRUE(fs::is_directory(c.target) || !fs::exists(c.target));
  }
  chmod(path("readonly").c_str(), 0700);
  EXPECT_TRUE(noLeftovers());
}

TEST_F(MovieWriterTest, FailedOrCancelledWritesLeaveAnEarlierFileUntouched) {
  const std::string target = path("keep.mp4");
  {
    // The inner scope closes the stream, so the text is on disk before any writer is opened on the
    // same path.
    std::ofstream earlier(target);
    earlier << "earlier";
  }
  auto earlierContents = [&] {
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    return text;
  };
  MovieWriterSettings settings;
  settings.width = 64;
  settings.height = 64;
  enum class Ending { WrongSize, BadTime, NoFrames, Cancel, Destroyed };
  // Every round opens a new writer on the same target, so each ending is checked against the same
  // earlier file, and a round that damaged it would show in the comparison at its end.
  for (Ending ending :
       {Ending::WrongSize, Ending::BadTime, Ending::NoFrames, Ending::Cancel, Ending::Destroyed}) {
    SCOPED_TRACE(static_cast<int>(ending));
    std::string why;
    auto writer = MovieWriter::create(target, settings, why);
    ASSERT_TRUE(writer) << why;
    if (ending != Ending::NoFrames) {
      ASSERT_TRUE(writer->appendVideoFrame(fixtureFrame(64, 64, 0, kCVPixelFormatType_32BGRA),
                                           kCMTimeZero));
    }
    switch (ending) {
      case Ending::WrongSize:
        EXPECT_FALSE(writer->appendVideoFrame(fixtureFrame(128, 64, 1, kCVPixelFormatType_32BGRA),
                                              CMTimeMake(1, 30)));
        EXPECT_NE(writer->error().find("128x64"), std::string::npos) << writer->error();
        // Once failed, further frames are refused too.
        EXPECT_FALSE(writer->appendVideoFrame(fixtureFrame(64, 64, 2, kCVPixelFormatType_32BGRA),
                                              CMTimeMake(2, 30)));
        break;
      case Ending::BadTime:
        EXPECT_FALSE(writer->appendVideoFrame(fixtureFrame(64, 64, 1, kCVPixelFormatType_32BGRA),
                                              kCMTimeInvalid));
        break;
      case Ending::Cancel:
        // The second call checks that cancelling twice does no harm.
        writer->cancel();
        writer->cancel();
        break;
      case Ending::Destroyed:
        // Destroys the writer without finish or cancel, so its destructor alone has to clean up.
        // The pointer is null afterwards, which is why finish is guarded below.
        writer.reset();
        break;
      case Ending::NoFrames:
        break;
    }
    if (writer) {
      EXPECT_FALSE(writer->finish(why));
      EXPECT_FALSE(why.empty());
    }
    EXPECT_EQ(earlierContents(), "earlier");
    EXPECT_TRUE(noLeftovers());
  }
  // A finished write replaces it.
  std::string why;
  auto writer = MovieWriter::create(target, settings, why);
  ASSERT_TRUE(writer) << why;
  ASSERT_TRUE(
      writer->appendVideoFrame(fixtureFrame(64, 64, 0, kCVPixelFormatType_32BGRA), kCMTimeZero));
  ASSERT_TRUE(writer->finish(why)) << why;
  // The old text could not decode as a movie, so one frame proves the replacement. It also shows
  // that a single frame at time zero fills one slot.
  EXPECT_EQ(movie_probe::decodeFrames(target, 64, 64).size(), 1u);
}

// Uses no fixture class, so it runs even where ffmpeg is not installed.
TEST(CVPixelBufferTest, RefusesSizesAndFormatsItCannotHold) {
  std::string why;
  EXPECT_TRUE(CVPixelBuffer::create(8192, 2, kCVPixelFormatType_32BGRA, &why));
  EXPECT_FALSE(CVPixelBuffer::create(8193, 2, kCVPixelFormatType_32BGRA, &why));
  EXPECT_NE(why.find("8192"), std::string::npos);
  EXPECT_FALSE(CVPixelBuffer::create(0, 2, kCVPixelFormatType_32BGRA, &why));
  // The odd width is refused for NV12, whose chroma plane has half the width, although 8193 x 2
  // above fails for its size alone.
  EXPECT_FALSE(CVPixelBuffer::create(3, 2, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &why));
  EXPECT_FALSE(CVPixelBuffer::create(2, 2, 0x79757679, &why));
  auto nv12 = CVPixelBuffer::create(6, 4, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  ASSERT_TRUE(nv12);
  EXPECT_EQ(nv12->planeCount(), 2u);
  EXPECT_EQ(nv12->widthOfPlane(1), 3);
  EXPECT_EQ(nv12->heightOfPlane(1), 2);
  // A luma row of 6 pixels is padded to a multiple of 64 bytes, which is why code here must step
  // by bytesPerRow and not by width.
  EXPECT_EQ(nv12->bytesPerRowOfPlane(0) % 64, 0u);
}

}  // namespace
