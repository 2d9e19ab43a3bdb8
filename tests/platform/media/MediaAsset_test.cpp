/*
 * Checks how an asset reports a movie's facts, how it loads in the background, and how unusable
 * inputs are turned down. Fixtures are built with movie() or written as raw bytes into the scratch
 * folder, opened through AVURLAsset, and compared by tracks, times, formats or error text. For
 * unusable inputs, firstFailure takes the asset through the image generator, the frame driver and
 * the audio reader in that order and returns the first complaint, so a case may fail at any of
 * these stages. A loopback socket stays open during that test to show that no input led to a
 * connection.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVAssetImageGenerator.h"
#include "platform/media/AVAssetReader.h"
#include "platform/media/AVComposition.h"
#include "platform/media/VideoFrameDriver.h"
#include "tests/platform/media/MediaTestSupport.h"

using media_test::movie;
using movie_fixtures::MovieSpec;

namespace {

// A point maps to (a*x + c*y + tx, b*x + d*y + ty), the argument order of CGAffineTransform.
CGAffineTransform turn(double a, double b, double c, double d, double tx, double ty) {
  return CGAffineTransform{a, b, c, d, tx, ty};
}

}  // namespace

TEST(AVAsset, FixturesGiveTheirFacts) {
  MovieSpec portrait;
  portrait.frames = 15;
  // A quarter turn sends corner (0, 0) to (240, 0) and (320, 240) to (0, 320); without the tx of
  // 240 the turned picture would lie at negative x.
  portrait.displayMatrix = turn(0, 1, -1, 0, 240, 0);
  MovieSpec audioOnly;
  // No frames means no video track at all, which the audio row below expects.
  audioOnly.frames = 0;
  audioOnly.audioSeconds = 1.5;
  audioOnly.sampleRate = 48000;
  audioOnly.channels = 1;
  MovieSpec fast;
  fast.width = 64;
  fast.height = 48;
  fast.frames = 480;
  // 480 frames at 240 fps last the 2 s expected in the table.
  fast.framesPerSecond = 240;
  fast.keyFrameInterval = 240;
  // A phone's variable rate: bursts at 60 fps between gaps, 32 frames over 0.9 s: an average
  // of 35.6 fps where FFmpeg's guessed base rate says 60.
  MovieSpec variable;
  variable.width = 64;
  variable.height = 48;
  // The last frame starts at 3 * 0.25 + 7 / 60 = 0.867 s, so it has to last about 1/30 s for the
  // whole to reach 0.9 s.
  for (int burst = 0; burst < 4; ++burst) {
    for (int i = 0; i < 8; ++i) variable.frameTimes.push_back(burst * 0.25 + i / 60.0);
  }
  MovieSpec matroska;
  matroska.container = "matroska";
  matroska.frames = 30;
  matroska.audioSeconds = 1;

  // The size, transform and frame rate are compared only if the file has a video track, the
  // channels and sample rate only if it has an audio track; zeros elsewhere are fillers.
  struct Case {
    std::string name;
    MovieSpec spec;
    int videoTracks, audioTracks;
    CGSize size;
    CGAffineTransform transform;
    float frameRate;
    int channels;
    double sampleRate;
    double seconds;
  } cases[] = {
      {"facts_landscape.mp4",
       [] {
         MovieSpec s;
         s.frames = 60;
         s.audioSeconds = 2;
         return s;
       }(),
       1,
       1,
       {320, 240},
       CGAffineTransformIdentity,
       30,
       2,
       44100,
       2},
      {"facts_portrait.mov", portrait, 1, 0, {320, 240}, turn(0, 1, -1, 0, 240, 0), 30, 0, 0, 0.5},
      {"facts_audio.m4a", audioOnly, 0, 1, {0, 0}, CGAffineTransformIdentity, 0, 1, 48000, 1.5},
      {"facts_240.mp4", fast, 1, 0, {64, 48}, CGAffineTransformIdentity, 240, 0, 0, 2},
      {"facts_variable.mp4",
       variable,
       1,
       0,
       {64, 48},
       CGAffineTransformIdentity,
       35.56f,
       0,
       0,
       0.9},
      {"facts_matroska.mkv",
       matroska,
       1,
       1,
       {320, 240},
       CGAffineTransformIdentity,
       30,
       2,
       44100,
       1},
  };
  // Taken by non-const reference because the next line may change the spec before the movie is
  // made.
  for (auto& c : cases) {
    if (c.name.ends_with(".mov")) c.spec.container = "mov";
    SCOPED_TRACE(c.name);
    auto asset = AVURLAsset::URLAssetWithURL(movie(c.name, c.spec));
    // A failed ASSERT leaves the whole test, so the rows after an unreadable file are not tried.
    ASSERT_TRUE(asset->isReadable()) << asset->loadError();
    const auto video = asset->tracksWithMediaType(AVMediaTypeVideo);
    const auto audio = asset->tracksWithMediaType(AVMediaTypeAudio);
    EXPECT_EQ(static_cast<int>(video.size()), c.videoTracks);
    EXPECT_EQ(static_cast<int>(audio.size()), c.audioTracks);
    EXPECT_NEAR(CMTimeGetSeconds(asset->duration()), c.seconds, 0.05);
    // Track IDs are the container's: 1, 2, ... in order.
    for (std::size_t i = 0; i < asset->tracks().size(); ++i) {
      EXPECT_EQ(asset->tracks()[i]->trackID(), static_cast<int>(i) + 1);
    }
    if (!video.empty()) {
      // The size is the stored one, before any turn: the portrait file still answers 320 x 240 and
      // only its transform tells that it stands upright.
      EXPECT_EQ(video[0]->naturalSize().width, c.size.width);
      EXPECT_EQ(video[0]->naturalSize().height, c.size.height);
      const CGAffineTransform t = video[0]->preferredTransform();
      EXPECT_TRUE(CGAffineTransformEqualToTransform(t, c.transform))
          << t.a << " " << t.b << " " << t.c << " " << t.d << " " << t.tx << " " << t.ty;
      // A margin of 0.5 accepts the average rate of 35.56 fps but not a base rate of 60.
      EXPECT_NEAR(video[0]->nominalFrameRate(), c.frameRate, 0.5);
    }
    if (!audio.empty()) {
      EXPECT_EQ(audio[0]->channelCount(), c.channels);
      EXPECT_EQ(audio[0]->sampleRate(), c.sampleRate);
      EXPECT_EQ(audio[0]->naturalSize().width, 0);
    }
  }
}

TEST(AVAsset, LoadsAsynchronouslyAndAnswersOnTheMainQueue) {
  TestRunLoop loop;
  auto asset = AVURLAsset::URLAssetWithURL("file://" + media_test::landscapeMovie());
  // Making the asset must not load it: the status stays unknown until the values are asked for.
  EXPECT_EQ(asset->statusOfValueForKey("tracks", nullptr), AVKeyValueStatusUnknown);
  bool answered = false;
  // `answered` is captured by reference, so the callback has to run before this body ends;
  // runUntilIdle below is what lets it.
  asset->loadValuesAsynchronouslyForKeys({"tracks", "duration"}, [&] {
    EXPECT_TRUE(RunLoop::main().isMainThread());
    answered = true;
  });
  EXPECT_FALSE(answered);  // never on the calling thread
  ASSERT_TRUE(loop.runUntilIdle());
  ASSERT_TRUE(answered);
  EXPECT_EQ(asset->statusOfValueForKey("tracks", nullptr), AVKeyValueStatusLoaded);
  EXPECT_EQ(asset->tracks().size(), 2u);
}

namespace {

// A TCP port on this machine that counts the connections made to it.
class ListeningPort {
 public:
  // Leaves the socket listening without accepting: the kernel completes incoming connections into
  // the backlog, where wasContacted can find them later.
  ListeningPort() {
    // Non-blocking, so that accept in wasContacted returns -1 at once when nobody has connected,
    // instead of hanging the test.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // Zeroed, so sin_port is 0 and bind picks a free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 4);
    socklen_t length = sizeof address;
    // The chosen port is known only after bind, so it is read back here, and converted from
    // network byte order below.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~ListeningPort() { close(fd_); }
  int port() const { return port_; }
  bool wasContacted() const {
    // Takes one waiting connection off the queue, so every call that answers true uses one up.
    const int accepted = accept(fd_, nullptr, nullptr);
    if (accepted >= 0) close(accepted);
    return accepted >= 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The temporary stream is closed at the end of the statement, so the file is complete on return.
// The string's own length counts, so NUL bytes inside it are written too.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// `keep` is the fraction of bytes to keep, from 0 to 1, rounded down: 0.6 of 1001 bytes keeps 600.
std::string truncatedCopy(const std::string& source, const std::string& name, double keep) {
  std::vector<std::uint8_t> bytes;
  readFileContents(source, bytes, 64u << 20);
  bytes.resize(static_cast<std::size_t>(bytes.size() * keep));
  const std::string path = media_test::scratchFolder() + "/" + name;
  writeFileAtomically(path, bytes);
  return path;
}

// The frame size in the sample description patched to `width`: a header claiming a huge frame.
std::string hugeFrameCopy(const std::string& source) {
  std::vector<std::uint8_t> bytes;
  readFileContents(source, bytes, 64u << 20);
  const std::string box = "stsd", tag = "avc1";
  // The search for avc1 starts at stsd because the same four letters can occur earlier, as a brand
  // in the ftyp box.
  auto at = std::search(bytes.begin(), bytes.end(), box.begin(), box.end());
  at = std::search(at, bytes.end(), tag.begin(), tag.end());
  // avc1 box: 6 reserved, 2 index, 16 pre-defined/reserved, then width and height (16 bits).
  const std::size_t width = static_cast<std::size_t>(at - bytes.begin()) + 4 + 24;
  // Box fields are big-endian: 9000 is stored as 35 then 40, since 35 * 256 + 40 = 9000.
  bytes[width] = 9000 >> 8;
  bytes[width + 1] = 9000 & 0xFF;
  const std::string path = media_test::scratchFolder() + "/huge.mp4";
  writeFileAtomically(path, bytes);
  return path;
}

// How each reader fares with a file: the asset's error, or the first reader's failure.
std::string firstFailure(const std::string& url) {
  // Returns an empty string when every stage gets through, which matches none of the expected
  // messages and so fails the caller's check.
  auto asset = AVURLAsset::URLAssetWithURL(url);
  if (!asset->isReadable()) return asset->loadError();
  std::string why;
  auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
  // Zero tolerances force the exact frame to be decoded; otherwise an earlier key frame could
  // satisfy the request.
  generator->requestedTimeToleranceBefore = kCMTimeZero;
  generator->requestedTimeToleranceAfter = kCMTimeZero;
  // A tenth of a second before the end, 1.9 s in a 2 s movie, is where a file cut short has no
  // data left.
  const CMTime last = CMTimeSubtract(asset->duration(), CMTimeMake(1, 10));
  if (!generator->copyCGImageAtTime(last, nullptr, &why)) return why;
  VideoFrameDriver::Options options;
  options.asset = asset;
  options.videoComposition =
      AVMutableVideoComposition::videoCompositionWithPropertiesOfAsset(*asset);
  VideoFrameDriver driver(options);
  if (!driver.start(&why)) return why;
  while (driver.copyNextFrame()) {
  }
  // copyNextFrame gives nothing both at the end and on failure, so the status tells them apart
  // once the loop has drained the driver.
  if (driver.status() != VideoFrameDriver::Status::Completed) return driver.error();
  auto reader = AVAssetReader::assetReaderWithAsset(asset, &why);
  for (const auto& track : asset->tracksWithMediaType(AVMediaTypeAudio)) {
    auto output = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, {});
    reader->addOutput(output);
    reader->startReading();
    while (output->copyNextSampleBuffer()) {
    }
    if (reader->status() != AVAssetReaderStatusCompleted) return reader->error();
  }
  return {};
}

}  // namespace

// Files of other kinds under a movie's name are refused as values, with nothing of the media
// library's own on standard error (a library scan meets many of them).
TEST(AVAsset, FilesOfOtherKindsNamedAsMoviesAreRefusedQuietly) {
  const std::string folder = media_test::scratchFolder();
  // The length is given because the NUL bytes would otherwise end the string early: 8 signature
  // bytes, 8 of chunk header and 13 of image header make 29.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 29);
  const std::string wav(
      "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0"
      "\x02\0\x10\0data\0\0\0\0",
      44);
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"picture.mp4", png},
      {"sound.mov", wav},
      {"playlist.m4v", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nclip.ts\n#EXT-X-ENDLIST\n"},
      {"words.mkv", "this is not a movie at all, just some words in a file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(folder + "/" + c.name, c.bytes);
    // The capture spans opening and probing, and must end within each round since googletest
    // allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    auto asset = AVURLAsset::URLAssetWithURL(folder + "/" + c.name);
    const bool readable = asset->isReadable();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(readable);
    EXPECT_NE(asset->loadError().find("not a movie"), std::string::npos) << asset->loadError();
    EXPECT_EQ(printed, "");
  }
}

TEST(AVAsset, HostileFilesGiveClearErrorsWithoutHangingOrConnecting) {
  ListeningPort port;
  const std::string folder = media_test::scratchFolder();
  const std::string network = "http://127.0.0.1:" + std::to_string(port.port()) + "/clip.mp4";
  writeText(folder + "/empty.mp4", "");
  // The playlist points at the listening port, so a reader that followed its entry would be
  // noticed.
  writeText(folder + "/playlist.mp4",
            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + network + "\n#EXT-X-ENDLIST\n");
  writeText(folder + "/text.mp4", "this is not a movie at all, just some words in a file\n");
  const std::string fifo = folder + "/pipe.mp4";
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so an
  // ordinary blocking open would hang the test.
  mkfifo(fifo.c_str(), 0600);
  MovieSpec faststart;
  faststart.frames = 60;
  faststart.audioSeconds = 2;
  // The index has to come first for the 0.6 cut to spare it; at the end of the file it would be
  // lost, and opening would fail instead of reading.
  faststart.faststart = true;
  const std::string whole = movie("whole.mp4", faststart);

  struct Case {
    std::string url;
    std::string mentions;
  } cases[] = {
      {folder + "/empty.mp4", "empty"},
      {folder + "/missing.mp4", "cannot open"},
      {folder + "/text.mp4", "not a movie"},
      {folder + "/playlist.mp4", "not a movie"},
      {fifo, "not a regular file"},
      {network, "not a local file"},
      {"rtmp://127.0.0.1:" + std::to_string(port.port()) + "/live", "not a local file"},
      {"file://example.com/clip.mp4", "another host"},
      // The index (written first) is whole but the media data stops part-way.
      {truncatedCopy(whole, "truncated.mp4", 0.6), "truncated.mp4"},
      {hugeFrameCopy(media_test::landscapeMovie()), "8192"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string failure = firstFailure(c.url);
    EXPECT_NE(failure.find(c.mentions), std::string::npos) << failure;
  }
  // Asked after all the rows, since a connection made by any of them would still be waiting in the
  // backlog.
  EXPECT_FALSE(port.wasContacted());
}
