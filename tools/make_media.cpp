// make_media: writes the test movies that the video code is checked against. See usage().

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/media/MovieWriter.h"
#include "tools/MediaFixture.h"
#include "tools/ToolMain.h"

namespace {

// Only prints to stderr; the caller returns exit status 2 itself. The option names and defaults in
// this text are written out by hand, so a change to the parsing or the initial settings in run()
// has to be repeated here.
void usage() {
  std::fprintf(
      stderr,
      "usage: make_media OUT.mp4|OUT.mov [options]\n"
      "Writes a test movie (H.264 and AAC; QuickTime for a .mov name, else MP4). Each frame\n"
      "shows its index as a 4x4 grid of colour blocks (top-left block red, the other fifteen\n"
      "light for a 1 bit and dark for a 0, bit 0 first, row by row); each sound track is a\n"
      "sine tone.\n"
      "  --size WxH          frame size in pixels, even (default 320x240)\n"
      "  --duration SECONDS  length (default 2)\n"
      "  --fps N             frames a second (default 30; 240 for a high-speed clip)\n"
      "  --vfr               variable frame rate: intervals of 1/60 s with every eighth\n"
      "                      frame held for 8/60 s (32 frames a second on average)\n"
      "  --tone HZ           one sound track with this tone; repeat for more tracks\n"
      "                      (default one track at 440 Hz)\n"
      "  --no-audio          video only\n"
      "  --audio-only        sound only\n"
      "  --sample-rate HZ    (default 44100)\n"
      "  --channels N        (default 2)\n"
      "  --transform NAME    display matrix: none, rotate90, rotate180, rotate270\n"
      "                      (quarter turns clockwise, as a phone held upright records),\n"
      "                      mirror (left-right) or mirror-vertical (upside-down flip)\n"
      "  --faststart         index at the front of the file\n");
}

// Accepts the text only if strtod consumes all of it: "29.97" passes, while "30fps" and an empty
// string fail. The finite check matters because NaN would slip through the range comparisons in
// run(), which are both false for it. On failure, value may still have been overwritten.
bool parseNumber(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value);
}

// Each matrix turns or flips about the origin, then shifts the picture back into positive
// coordinates. For rotate90 at 320x240, (x, y) goes to (240 - y, x), so the top-left corner lands
// at (240, 0), the top right of a 240x320 picture. An unknown name returns false and leaves out
// untouched.
bool transformNamed(const std::string& name, int width, int height, CGAffineTransform& out) {
  const double w = width, h = height;
  if (name == "none")
    out = CGAffineTransformIdentity;
  else if (name == "rotate90")
    out = CGAffineTransformMake(0, 1, -1, 0, h, 0);
  else if (name == "rotate180")
    out = CGAffineTransformMake(-1, 0, 0, -1, w, h);
  else if (name == "rotate270")
    out = CGAffineTransformMake(0, -1, 1, 0, 0, w);
  else if (name == "mirror")
    out = CGAffineTransformMake(-1, 0, 0, 1, w, 0);
  else if (name == "mirror-vertical")
    out = CGAffineTransformMake(1, 0, 0, -1, 0, h);
  else
    return false;
  return true;
}

// Returns 2 for a bad command line, 1 when the movie cannot be created or written, and 0 on
// success.
int run(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    usage();
    return 2;
  }
  const std::string out = argv[1];
  MovieWriterSettings settings;
  settings.width = 320;
  settings.height = 240;
  double duration = 2, fps = 30;
  bool vfr = false;
  std::vector<double> tones;
  bool noAudio = false;
  std::string transform = "none";
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    double value = 0;
    // Reads the argument after the option into value, with both limits allowed. hasValue is tested
    // first so that the null at the end of argv never reaches strtod. The index moves past the
    // number only on success.
    auto number = [&](double low, double high) {
      if (!hasValue || !parseNumber(argv[i + 1], value) || value < low || value > high) {
        std::fprintf(stderr, "make_media: %s needs a number from %g to %g\n", option.c_str(), low,
                     high);
        return false;
      }
      ++i;
      return true;
    };
    if (option == "--size" && hasValue) {
      int w = 0, h = 0;
      char tail = 0;
      // The extra %c catches trailing text: "320x240" converts two fields, "320x240p" three and
      // "320" one, so only the first is accepted.
      if (std::sscanf(argv[++i], "%dx%d%c", &w, &h, &tail) != 2) {
        std::fprintf(stderr, "make_media: --size needs WxH\n");
        return 2;
      }
      settings.width = w;
      settings.height = h;
    } else if (option == "--duration") {
      if (!number(0.01, 3600)) return 2;
      duration = value;
    } else if (option == "--fps") {
      if (!number(1, 1000)) return 2;
      fps = value;
    } else if (option == "--vfr") {
      vfr = true;
    } else if (option == "--tone") {
      if (!number(1, 20000)) return 2;
      tones.push_back(value);
    } else if (option == "--no-audio") {
      noAudio = true;
    } else if (option == "--audio-only") {
      settings.hasVideo = false;
    } else if (option == "--sample-rate") {
      if (!number(8000, 96000)) return 2;
      settings.sampleRate = static_cast<int>(value);
    } else if (option == "--channels") {
      if (!number(1, 8)) return 2;
      settings.channels = static_cast<int>(value);
    } else if (option == "--transform" && hasValue) {
      transform = argv[++i];
    } else if (option == "--faststart") {
      settings.shouldOptimizeForNetworkUse = true;
    } else {
      usage();
      return 2;
    }
  }
  // --no-audio wins over --tone in whichever order they come. The 440 Hz default is added only
  // when no tone was given, so a single --tone replaces it.
  if (noAudio)
    tones.clear();
  else if (tones.empty())
    tones.push_back(440);
  settings.hasAudio = !tones.empty();
  settings.audioTracks = static_cast<int>(tones.size());
  // Waits until all options are read, because the shifts depend on the final size and --transform
  // may come before --size.
  if (!transformNamed(transform, settings.width, settings.height, settings.preferredTransform)) {
    std::fprintf(stderr, "make_media: unknown transform \"%s\"\n", transform.c_str());
    return 2;
  }
  const std::size_t dot = out.rfind('.');
  if (dot != std::string::npos && (out.compare(dot, std::string::npos, ".mov") == 0 ||
                                   out.compare(dot, std::string::npos, ".MOV") == 0)) {
    settings.fileType = AVFileTypeQuickTimeMovie;
  }
  // Times on a grid fine enough for every rate asked for: 1/600 s for variable rate, else the
  // frame rate itself when whole, else thousandths of a frame.
  constexpr std::int32_t kVfrTimescale = 600;
  CMTime frameDuration;
  // With --vfr this is the step of the time grid, not the spacing of the frames, and --fps has no
  // effect.
  if (vfr) {
    frameDuration = CMTimeMake(1, kVfrTimescale);
    settings.variableFrameRate = true;
  } else if (fps == std::floor(fps)) {
    frameDuration = CMTimeMake(1, static_cast<std::int32_t>(fps));
  } else {
    // For example, 29.97 becomes 1000/29970 s, which keeps the frame times in whole numbers.
    frameDuration = CMTimeMake(1000, static_cast<std::int32_t>(std::lround(fps * 1000)));
  }
  settings.frameDuration = frameDuration;

  std::string why;
  auto writer = MovieWriter::create(out, settings, why);
  if (!writer) {
    std::fprintf(stderr, "make_media: %s\n", why.c_str());
    return 1;
  }
  const CMTime end = CMTimeMakeWithSeconds(duration, 600);
  // Frame times: a constant step, or the variable pattern in sixtieths of a second.
  std::vector<CMTime> frameTimes;
  if (settings.hasVideo) {
    std::int64_t ticks = 0;  // in 1/600 s for variable rate, else in frames
    for (int n = 0;; ++n) {
      const CMTime t = vfr ? CMTimeMake(ticks, kVfrTimescale)
                           : CMTimeMake(frameDuration.value * n, frameDuration.timescale);
      // The end is exclusive: 2 s at 30 frames a second gives frames 0 to 59. The index limit can
      // end the pictures before the requested duration, while the sound still runs its full
      // length.
      if (t >= end || n > media_fixture::kMaximumIndex) break;
      frameTimes.push_back(t);
      // Seven steps of 10 and one of 80 make 150 ticks, so eight frames take a quarter of a
      // second. Frame 7 starts at tick 70 and is held until frame 8 at 150.
      ticks += (n % 8 == 7) ? 80 : 10;
    }
  }
  const std::int64_t totalSamples =
      settings.hasAudio ? static_cast<std::int64_t>(std::llround(duration * settings.sampleRate))
                        : 0;
  std::int64_t samplesWritten = 0;
  // Carries on from samplesWritten up to the given sample, in pieces of at most 1024, and never
  // past totalSamples. At 44100 Hz and 30 frames a second, reaching frame 1 means 1470 samples:
  // pieces of 1024 and 446. Every track gets a piece before the count advances, which keeps the
  // tracks in step. Without sound it does nothing and succeeds.
  auto writeSoundUntil = [&](std::int64_t untilSample) {
    constexpr std::int64_t kPiece = 1024;
    while (samplesWritten < std::min(untilSample, totalSamples)) {
      const std::int64_t count =
          std::min({kPiece, untilSample - samplesWritten, totalSamples - samplesWritten});
      const CMTime at = CMTimeMake(samplesWritten, settings.sampleRate);
      for (std::size_t track = 0; track < tones.size(); ++track) {
        const auto samples =
            media_fixture::tone(tones[track], settings.sampleRate, settings.channels,
                                samplesWritten, static_cast<std::size_t>(count));
        if (!writer->appendAudioSamples(samples.data(), static_cast<std::size_t>(count), at,
                                        static_cast<int>(track))) {
          return false;
        }
      }
      samplesWritten += count;
    }
    return true;
  };
  CVPixelBufferRef frame;
  // One buffer is redrawn for every frame. It stays unset for sound only, where frameTimes is
  // empty and the drawing loop never runs.
  if (settings.hasVideo) {
    frame = CVPixelBuffer::create(settings.width, settings.height, kCVPixelFormatType_32BGRA, &why);
    if (!frame) {
      std::fprintf(stderr, "make_media: %s\n", why.c_str());
      return 1;
    }
  }
  bool ok = true;
  for (std::size_t n = 0; ok && n < frameTimes.size(); ++n) {
    media_fixture::drawFrame(frame->baseAddressOfPlane(0), frame->width(), frame->height(),
                             frame->bytesPerRowOfPlane(0), static_cast<int>(n));
    // Sound up to the frame's time goes in before the frame, so both kinds of data reach the
    // writer in time order. A sound failure skips the frame and ends the loop.
    ok = writeSoundUntil(CMTimeConvertScale(frameTimes[n], settings.sampleRate).value) &&
         writer->appendVideoFrame(frame, frameTimes[n]);
  }
  // Writes the sound after the last frame's start, or the whole of it when there are no pictures.
  ok = ok && writeSoundUntil(totalSamples);
  if (ok && !vfr) writer->endSessionAtSourceTime(end);
  // After a failed append, finish() is not called and so gives no reason; the message then comes
  // from the writer's own error.
  if (!ok || !writer->finish(why)) {
    if (why.empty()) why = writer->error();
    std::fprintf(stderr, "make_media: %s\n", why.c_str());
    return 1;
  }
  std::printf("%s: %zu frames, %zu sound tracks\n", out.c_str(), frameTimes.size(), tones.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runTool("make_media", [&] { return run(argc, argv); });
}
