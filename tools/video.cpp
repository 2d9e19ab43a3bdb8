// video: what a movie file holds, and single frames of it as pictures.
//   video info FILE                               each track: kind, duration, size, transform,
//                                                 average frame rate, channels and rate
//   video frame FILE SECONDS -o OUT.png [--upright]   the frame at that time
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/UIImage.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVAssetImageGenerator.h"
#include "tools/ToolMain.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: video info FILE\n"
               "       video frame FILE SECONDS -o OUT.png [--upright]\n");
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
    return usage();
  });
}
