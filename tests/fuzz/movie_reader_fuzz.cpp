// Any bytes as a movie file: the asset's facts, a frame through the frame driver, a little of
// the sound, and the photo library's poster (whose upright clips decode their first key frame
// on a path of their own), each ending with a result or a reason, never a crash or a hang.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/foundation/FileSystem.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVAssetImageGenerator.h"
#include "platform/media/AVAssetReader.h"
#include "platform/media/PHAsset.h"
#include "platform/media/PHImageManager.h"

namespace {

// The readers take files only: every input is written to one scratch file of this process.
const std::string& scratchPath() {
  static const std::string path = [] {
    std::string pattern = "/tmp/movie_reader_fuzz-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    return pattern;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!writeFileAtomically(scratchPath(), data, size)) return 0;
  PHAsset::Fields fields;
  fields.filePath = scratchPath();
  fields.mediaType = PHAssetMediaTypeVideo;
  std::string posterError;
  photo_library_detail::renderAssetImage(PHAsset(fields), CGSizeMake(64, 64),
                                         PHImageContentModeAspectFill, posterError);
  auto asset = AVURLAsset::URLAssetWithURL(scratchPath());
  if (!asset->isReadable()) return 0;
  for (const auto& track : asset->tracks()) {
    (void)track->naturalSize();
    (void)track->preferredTransform();
  }
  auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
  generator->maximumSize = CGSizeMake(64, 64);
  std::string why;
  generator->copyCGImageAtTime(kCMTimeZero, nullptr, &why);
  const auto audio = asset->tracksWithMediaType(AVMediaTypeAudio);
  if (!audio.empty()) {
    auto reader = AVAssetReader::assetReaderWithAsset(asset, &why);
    auto output = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(audio.front(), {});
    reader->addOutput(output);
    reader->startReading();
    // A few buffers are enough to walk the decoder; a lying duration must not make this long.
    for (int i = 0; i < 4 && output->copyNextSampleBuffer(); ++i) {
    }
  }
  return 0;
}
