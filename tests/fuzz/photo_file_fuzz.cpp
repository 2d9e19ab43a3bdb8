// Any bytes as a file in the photo library: the header reader and the scaled thumbnail
// decoder give a size, a date or nothing, never a crash, a hang or an unbounded allocation.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/graphics/detail/ImageCodecs.h"
#include "platform/media/detail/ImageHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/photo_file_fuzz-" + std::to_string(::getpid()) + ".jpg";
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  photo_library_detail::readImageHeader(path);
  std::string error;
  platform_detail::decodeJPEGScaled(data, size, 176, 176, error);
  return 0;
}
