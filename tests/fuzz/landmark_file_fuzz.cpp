// Landmark files as the swap tool reads them: any bytes, as a point record or as .pts text,
// give points within the range of any image or a reason, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/LandmarkFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const LandmarkFileResult& r : {parsePointRecord(bytes), parsePtsText(bytes)}) {
    if (r.points) {
      if (r.points->np != 68) std::abort();
      if (!pointsInRange(*r.points, 68)) std::abort();
    } else if (r.error.empty()) {
      std::abort();
    }
  }
  return 0;
}
