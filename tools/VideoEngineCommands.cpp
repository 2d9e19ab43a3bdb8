/*
 * Turns crop keys and a time given as text into a cropping item on a movie, then exports it or
 * renders one frame to PNG. Both commands go the same way: cropItemOf checks the keys, the file
 * and its video track, glOrSay creates the GL contexts, and only then does the engine render.
 * Failures are printed where they are found, and the int that travels back is the exit status. The
 * export reports through a callback, so videoCropCommand runs the main loop until that callback
 * has set its flags.
 */
#include "tools/VideoEngineCommands.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include "overlay/engine/CropItem.h"
#include "overlay/engine/VideoItem.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gl/GLContext.h"
#include "platform/graphics/UIImage.h"
#include "platform/media/AVAsset.h"

namespace {

// A day: no export of a phone clip takes longer; the loop only needs an end.
constexpr double kLongestExportSeconds = 24 * 3600;

std::optional<double> numberOf(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be one finite number: "1.5s" stops at the s, and "nan" or "1e999" is not
  // finite.
  if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// "t,x,y,w,h;t,x,y,w,h..." into keys; nullopt with the reason printed.
std::optional<std::vector<CropItem>> keysOf(const std::string& text) {
  std::vector<CropItem> keys;
  std::stringstream list(text);
  std::string entry;
  while (std::getline(list, entry, ';')) {
    // Skips the gap left by a leading or doubled semicolon.
    if (entry.empty()) continue;
    std::stringstream fields(entry);
    std::string field;
    std::vector<double> numbers;
    while (std::getline(fields, field, ',')) {
      const std::optional<double> value = numberOf(field);
      if (!value) {
        std::fprintf(stderr, "video: \"%s\" is not a number in the key \"%s\"\n", field.c_str(),
                     entry.c_str());
        return std::nullopt;
      }
      numbers.push_back(*value);
    }
    // A comma at the end adds no field, as getline yields nothing after it, so "0,10,20,100,50,"
    // still counts five.
    if (numbers.size() != 5) {
      std::fprintf(stderr, "video: a key is \"t,x,y,w,h\", not \"%s\"\n", entry.c_str());
      return std::nullopt;
    }
    keys.push_back(CropItem{static_cast<float>(numbers[0]),
                            CGRectMake(numbers[1], numbers[2], numbers[3], numbers[4])});
  }
  std::string why;
  if (!isUsableKeyList(keys, &why)) {
    std::fprintf(stderr, "video: the crop keys cannot be used: %s\n", why.c_str());
    return std::nullopt;
  }
  return keys;
}

// The item, or null with the reason printed; `status` says which exit code.
VideoItemPtr cropItemOf(const std::string& file, const std::string& keyText, int* status) {
  // The keys are parsed before the file is opened, so unusable keys give status 2 even when the
  // file is missing. `status` is written only on the paths that return null.
  const std::optional<std::vector<CropItem>> keys = keysOf(keyText);
  if (!keys) {
    *status = 2;
    return nullptr;
  }
  auto asset = AVURLAsset::URLAssetWithURL(file);
  if (!asset->isReadable()) {
    std::fprintf(stderr, "video: %s\n", asset->loadError().c_str());
    *status = 1;
    return nullptr;
  }
  if (asset->tracksWithMediaType(AVMediaTypeVideo).empty()) {
    std::fprintf(stderr, "video: %s has no video track\n", file.c_str());
    *status = 1;
    return nullptr;
  }
  std::string why;
  VideoItemPtr item = makeCropVideoItem(asset, *keys, &why);
  if (!item) {
    std::fprintf(stderr, "video: %s\n", why.c_str());
    *status = 2;
  }
  return item;
}

bool glOrSay() {
  if (createGLContexts()) return true;
  std::fprintf(stderr, "video: the effects engine needs OpenGL ES: %s\n", glContextError().c_str());
  return false;
}

}  // namespace

int videoCropCommand(const std::string& file, const std::string& keys, const std::string& output) {
  int status = 0;
  VideoItemPtr item = cropItemOf(file, keys, &status);
  if (!item) return status;
  if (!glOrSay()) return 1;
  bool finished = false;
  bool done = false;
  std::string error;
  // The progress line is rewritten in place with a carriage return, which only suits a terminal;
  // redirected output gets none of it.
  const bool tty = isatty(fileno(stderr)) != 0;
  // Type 1 is progress as a fraction, 2 is success and anything above 2 a failure explained by
  // `why`. Lower types leave the flags alone, so the loop below keeps waiting.
  exportVideoItem(item, output, [&](int type, const std::string& why, float progress) {
    if (type == 1 && tty) std::fprintf(stderr, "\rexporting %3.0f%%", 100.0 * progress);
    if (type < 2) return;
    finished = true;
    done = type == 2;
    error = why;
  });
  // If the time runs out before the callback reports an end, `done` is still false and the command
  // returns 1.
  runMainLoopUntil([&] { return finished; }, kLongestExportSeconds);
  if (tty) std::fprintf(stderr, "\r");
  if (!done) {
    std::fprintf(stderr, "video: export failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %.0fx%.0f, %.3f s cropped from %s\n", output.c_str(), item->renderSize.width,
              item->renderSize.height, CMTimeGetSeconds(item->ass->duration()), file.c_str());
  return 0;
}

int videoGrabCommand(const std::string& file, const std::string& keys, const std::string& seconds,
                     const std::string& output) {
  const std::optional<double> t = numberOf(seconds);
  // numberOf has already refused infinities and NaN, so only the sign is left to check. A bad time
  // returns 2 before the file is opened.
  if (!t || *t < 0) {
    std::fprintf(stderr, "video: %s is not a time in seconds\n", seconds.c_str());
    return 2;
  }
  int status = 0;
  VideoItemPtr item = cropItemOf(file, keys, &status);
  if (!item) return status;
  if (!glOrSay()) return 1;
  const UIImagePtr image = renderedFrameOfItem(*item, static_cast<float>(*t));
  if (!image) {
    std::fprintf(stderr, "video: no frame of %s at %s s (nor just before it)\n", file.c_str(),
                 seconds.c_str());
    return 1;
  }
  const std::vector<std::uint8_t> png = UIImagePNGRepresentation(image);
  if (png.empty() || !writeFileAtomically(output, png)) {
    std::fprintf(stderr, "video: cannot write %s\n", output.c_str());
    return 1;
  }
  // The size is counted in pixels from the CGImage, since a UIImage's own size is in points.
  std::printf("%s: %zux%zu, the crop at %s s\n", output.c_str(), image->CGImage()->width(),
              image->CGImage()->height(), seconds.c_str());
  return 0;
}
