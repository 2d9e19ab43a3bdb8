/*
 * Runs the trim and sample commands: each checks its whole command line before opening any media,
 * then builds a video item and hands it to exportItem, which writes it while this thread turns the
 * main run loop. A bad command line returns 2, failed work returns 1 with the reason on stderr,
 * and success returns 0. The reason travels in `why`, and the || chains stop at the first failing
 * step so that its message is the one printed.
 */
#include "tools/EditedVideoCommands.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "faceswap/ImageClone.h"
#include "overlay/DVObj.h"
#include "overlay/engine/LayeredItems.h"
#include "overlay/engine/VideoInfo.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gl/GLContext.h"

namespace edited_video {
namespace {

// The whole argument must be one number: "1.5s" fails on the leftover "s", an empty text on `end
// == text`. Infinity and NaN are refused too, and `out` keeps its old value on failure.
bool parseSeconds(const char* text, float& out) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value) || value < 0 || value > 86400)
    return false;
  out = static_cast<float>(value);
  return true;
}

int trimUsage() {
  std::fprintf(stderr, "usage: video trim FILE START END [--cut] [--speed R] -o OUT.mp4\n");
  return 2;
}

int sampleUsage() {
  std::fprintf(stderr,
               "usage: video sample N (-o OUT.mp4 | --check) [--folder DIR] [--clone 0|1|2]\n");
  return 2;
}

bool glReady(std::string& why) {
  if (createGLContexts()) return true;
  why = "no GL to compose frames with: " + glContextError();
  return false;
}

}  // namespace

bool exportItem(const VideoItemPtr& item, const std::string& path, std::string& why) {
  RunLoop& loop = RunLoop::main();
  loop.claimCurrentThread();
  bool finished = false, ok = false;
  // The callback writes to this function's locals by reference, so the function must not return
  // before an ending type, 2 or 3, arrives. Only 2 counts as success; other types are ignored.
  exportVideoItem(item, path, [&](int type, const std::string& error, float) {
    if (type == 2 || type == 3) {
      finished = true;
      ok = type == 2;
      why = error;
    }
  });
  while (!finished) {
    // Sleeping only when runReady returns false keeps ready work moving without spinning while the
    // export is busy.
    if (!loop.runReady()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ok && why.empty()) why = "the export did not finish";
  return ok;
}

// The mode decides which side is a video and which an image. The front or back object it names is
// dereferenced here, so the sample must have been prepared first.
VideoItemPtr layeredItemOfSample(const SampleItem& sample, std::string& why) {
  const auto keys = PlacementKeys::make(sample.posAr);
  switch (sample.type) {
    case kSampleVideoOverVideo:
      return makeVideoOverVideoItem(sample.frontObj->item, sample.backObj->item, keys, &why);
    case kSampleVideoOverImage:
      return makeVideoOverImageItem(sample.frontObj->item, sample.backImg, keys, &why);
    case kSampleImageOverVideo:
      return makeImageOverVideoItem(sample.frontImg, sample.backObj->item, keys, &why);
    default:
      why = "unknown mode";
      return nullptr;
  }
}

int trimCommand(int argc, char** argv) {
  if (argc < 5) return trimUsage();
  float start = 0, end = 0, rate = 0;
  bool cut = false;
  std::string output;
  if (!parseSeconds(argv[3], start) || !parseSeconds(argv[4], end)) {
    std::fprintf(stderr, "video: START and END are seconds from 0\n");
    return 2;
  }
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cut") == 0) {
      cut = true;
    } else if (std::strcmp(argv[i], "--speed") == 0 && i + 1 < argc) {
      // Without --speed the rate stays 0, a value the option itself cannot give: anything under
      // 1/64 (0.015625) is refused.
      if (!parseSeconds(argv[++i], rate) || rate < 1.0f / 64 || rate > 64) {
        std::fprintf(stderr, "video: the speed must be a number from 1/64 to 64\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      output = argv[++i];
    } else {
      return trimUsage();
    }
  }
  // Equal times are refused as well, so 5 to 5 is a usage error, not an empty clip.
  if (output.empty() || !(end > start)) return trimUsage();
  DVObj video(AVURLAsset::URLAssetWithURL(argv[2]));
  if (!video.ass->isReadable()) {
    std::fprintf(stderr, "video: %s\n", video.ass->loadError().c_str());
    return 1;
  }
  video.st = start;
  video.et = end;
  video.mode = cut ? 1 : 0;
  video.rate = rate;
  const CGSize upright = VideoInfo::assSize(*video.ass);
  // A single crop rectangle covers the full frame, so nothing is cropped away.
  video.car = {CropItem{0, CGRectMake(0, 0, upright.width, upright.height)}};
  std::string why;
  // The order matters: the GL contexts come first, and recreateItem must have filled video.item
  // before it is exported.
  if (!glReady(why) || !video.recreateItem(&why) || !exportItem(video.item, output, why)) {
    std::fprintf(stderr, "video: %s\n", why.c_str());
    return 1;
  }
  std::printf("%s: %.3f s\n", output.c_str(), CMTimeGetSeconds(video.item->ass->duration()));
  return 0;
}

int sampleCommand(int argc, char** argv) {
  if (argc < 3) return sampleUsage();
  const int n = std::atoi(argv[2]);
  std::string output, folder = sampleFolder();
  int clone = kCloneModeMixed;
  bool check = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      output = argv[++i];
    } else if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
      folder = argv[++i];
    } else if (std::strcmp(argv[i], "--clone") == 0 && i + 1 < argc) {
      clone = std::atoi(argv[++i]);
    } else {
      return sampleUsage();
    }
  }
  // atoi turns a non-numeric N into 0, which the lower bound rejects. An output path may be left
  // out only with --check.
  if ((output.empty() && !check) || n < 1 || n > kSampleCount || clone < 0 || clone > 2)
    return sampleUsage();
  std::string why;
  // The check ends before any GL context is made, so it also works where none can be created; an
  // -o given with it is ignored.
  if (check) {
    const SampleItemPtr sample = prepareSampleItem(loadSampleItem(folder, n), &why);
    if (!sample) {
      std::fprintf(stderr, "video: sample %d: %s\n", n, why.c_str());
      return 1;
    }
    std::printf("sample %d: mode %d, %zu placement keys\n", n, sample->type, sample->posAr.size());
    return 0;
  }
  if (!glReady(why)) {
    std::fprintf(stderr, "video: %s\n", why.c_str());
    return 1;
  }
  // Set ahead of preparing and exporting, so that both run under the requested clone mode.
  setCloneMode(clone);
  setPreviewBlend(0);
  const SampleItemPtr sample = prepareSampleItem(loadSampleItem(folder, n), &why);
  // A null sample skips the composing step, which leaves the reason from the preparation in `why`.
  VideoItemPtr item = sample ? layeredItemOfSample(*sample, why) : nullptr;
  if (!item || !exportItem(item, output, why)) {
    std::fprintf(stderr, "video: sample %d: %s\n", n, why.c_str());
    return 1;
  }
  std::printf("%s: sample %d, mode %d, %.3f s\n", output.c_str(), n, sample->type,
              CMTimeGetSeconds(item->ass->duration()));
  return 0;
}

}  // namespace edited_video
