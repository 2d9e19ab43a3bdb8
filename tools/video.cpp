// video: what a movie file holds, and single frames of it as pictures.
//   video info FILE                               each track: kind, duration, size, transform,
//                                                 average frame rate, channels and rate
//   video frame FILE SECONDS -o OUT.png [--upright]   the frame at that time
//   video speed FILE RATE -o OUT.mp4              the clip at RATE times its speed (0.5 half
//                                                 as fast), its sound keeping its pitch
//   video crop FILE "t,x,y,w,h;..." -o OUT.mp4    the key-framed crop of the upright picture
//   video grab FILE "t,x,y,w,h;..." SECONDS -o OUT.png   one frame of that crop
//   video trim FILE START END [--cut] [--speed R] -o OUT.mp4   an edited video (a range kept
//                                                 or cut out, then a speed), as the editor
//                                                 builds it
//   video sample N -o OUT.mp4                     a built-in sample exported again from its
//                                                 description
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "app/picker/SpeedComposition.h"
#include "platform/foundation/FileSystem.h"
#include "platform/graphics/UIImage.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVAssetExportSession.h"
#include "platform/media/AVAssetImageGenerator.h"
#include "tools/EditedVideoCommands.h"
#include "tools/ToolMain.h"
#include "tools/VideoEngineCommands.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: video info FILE\n"
               "       video frame FILE SECONDS -o OUT.png [--upright]\n"
               "       video speed FILE RATE -o OUT.mp4\n"
               "       video crop FILE \"t,x,y,w,h;...\" -o OUT.mp4\n"
               "       video grab FILE \"t,x,y,w,h;...\" SECONDS -o OUT.png\n"
               "       video trim FILE START END [--cut] [--speed R] -o OUT.mp4\n"
               "       video sample N (-o OUT.mp4 | --check) [--folder DIR] [--clone 0|1|2]\n");
  return 2;
}

int info(const std::string& file) {
  auto asset = AVURLAsset::URLAssetWithURL(file);
  if (!asset->isReadable()) {
    std::fprintf(stderr, "video: %s\n", asset->loadError().c_str());
    return 1;
  }
  std::printf("file %s\nduration %.3f s\n", file.c_str(), CMTimeGetSeconds(asset->duration()));
  for (const auto& track : asset->tracks()) {
    const CMTimeRange range = track->timeRange();
    const std::string codec =
        track->formatDescriptions().empty() ? "" : track->formatDescriptions().front().codecName;
    if (track->mediaType() == AVMediaTypeVideo) {
      const CGAffineTransform t = track->preferredTransform();
      std::printf(
          "track %d video %s duration %.3f s size %.0fx%.0f transform [%g %g %g %g %g %g] "
          "rate %.3f fps\n",
          track->trackID(), codec.c_str(), CMTimeGetSeconds(range.duration),
          track->naturalSize().width, track->naturalSize().height, t.a, t.b, t.c, t.d, t.tx, t.ty,
          track->nominalFrameRate());
    } else {
      std::printf("track %d audio %s duration %.3f s channels %d rate %.0f Hz\n", track->trackID(),
                  codec.c_str(), CMTimeGetSeconds(range.duration), track->channelCount(),
                  track->sampleRate());
    }
  }
  return 0;
}

int frame(const std::string& file, const std::string& secondsText, const std::string& output,
          bool upright) {
  char* end = nullptr;
  const double seconds = std::strtod(secondsText.c_str(), &end);
  if (end == secondsText.c_str() || *end != '\0' || !std::isfinite(seconds)) {
    std::fprintf(stderr, "video: %s is not a time in seconds\n", secondsText.c_str());
    return 2;
  }
  auto generator =
      AVAssetImageGenerator::assetImageGeneratorWithAsset(AVURLAsset::URLAssetWithURL(file));
  generator->appliesPreferredTrackTransform = upright;
  generator->requestedTimeToleranceBefore = kCMTimeZero;
  generator->requestedTimeToleranceAfter = kCMTimeZero;
  std::string why;
  CMTime actual = kCMTimeInvalid;
  CGImageRef image =
      generator->copyCGImageAtTime(CMTimeMakeWithSeconds(seconds, 600000), &actual, &why);
  if (!image) {
    std::fprintf(stderr, "video: %s\n", why.c_str());
    return 1;
  }
  const std::vector<std::uint8_t> png = UIImagePNGRepresentation(UIImage::imageWithCGImage(image));
  if (png.empty() || !writeFileAtomically(output, png)) {
    std::fprintf(stderr, "video: cannot write %s\n", output.c_str());
    return 1;
  }
  std::printf("frame at %.3f s, %zux%zu, written to %s\n", CMTimeGetSeconds(actual), image->width(),
              image->height(), output.c_str());
  return 0;
}

// Exports the speed-change composition of the file as an MP4 that any player opens: H.264
// High and AAC, the index first, the source's turn kept as the display matrix.
int speed(const std::string& file, const std::string& rateText, const std::string& output) {
  char* end = nullptr;
  const double rate = std::strtod(rateText.c_str(), &end);
  if (end == rateText.c_str() || *end != '\0' || !std::isfinite(rate) || rate < 1.0 / 64 ||
      rate > 64) {
    std::fprintf(stderr, "video: the rate must be a number from 1/64 to 64, not %s\n",
                 rateText.c_str());
    return 2;
  }
  auto asset = AVURLAsset::URLAssetWithURL(file);
  if (!asset->isReadable()) {
    std::fprintf(stderr, "video: %s\n", asset->loadError().c_str());
    return 1;
  }
  AVMutableCompositionPtr composition = makeSpeedComposition(asset, static_cast<float>(rate));
  if (!composition) {
    std::fprintf(stderr, "video: %s has no video track\n", file.c_str());
    return 1;
  }
  auto session =
      AVAssetExportSession::exportSessionWithAsset(composition, AVAssetExportPresetHighestQuality);
  session->outputURL = output;
  session->outputFileType = AVFileTypeMPEG4;
  session->shouldOptimizeForNetworkUse = true;
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  session->exportAsynchronouslyWithCompletionHandler([&] {
    std::lock_guard<std::mutex> hold(lock);
    finished = true;
    done.notify_all();
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    while (!done.wait_for(hold, std::chrono::seconds(1), [&] { return finished; })) {
      if (isatty(fileno(stderr))) {
        std::fprintf(stderr, "\rexporting %3.0f%%", 100.0 * session->progress());
      }
    }
  }
  if (isatty(fileno(stderr))) std::fprintf(stderr, "\r");
  if (session->status() != AVAssetExportSessionStatusCompleted) {
    std::fprintf(stderr, "video: export failed: %s\n", session->error().c_str());
    return 1;
  }
  std::printf("%s: %.3f s at %g times the speed of %s\n", output.c_str(),
              CMTimeGetSeconds(composition->duration()), rate, file.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runTool("video", [&] {
    if (argc >= 3 && std::strcmp(argv[1], "info") == 0 && argc == 3) return info(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "frame") == 0) {
      std::string output;
      bool upright = false;
      for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
          output = argv[++i];
        } else if (std::strcmp(argv[i], "--upright") == 0) {
          upright = true;
        } else {
          return usage();
        }
      }
      if (output.empty()) return usage();
      return frame(argv[2], argv[3], output, upright);
    }
    if (argc == 6 && std::strcmp(argv[1], "speed") == 0 && std::strcmp(argv[4], "-o") == 0) {
      return speed(argv[2], argv[3], argv[5]);
    }
    if (argc == 6 && std::strcmp(argv[1], "crop") == 0 && std::strcmp(argv[4], "-o") == 0) {
      return videoCropCommand(argv[2], argv[3], argv[5]);
    }
    if (argc == 7 && std::strcmp(argv[1], "grab") == 0 && std::strcmp(argv[5], "-o") == 0) {
      return videoGrabCommand(argv[2], argv[3], argv[4], argv[6]);
    }
    if (argc >= 2 && std::strcmp(argv[1], "trim") == 0)
      return edited_video::trimCommand(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "sample") == 0)
      return edited_video::sampleCommand(argc, argv);
    return usage();
  });
}
