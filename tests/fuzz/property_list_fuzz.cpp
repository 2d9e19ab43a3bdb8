// Property lists from sample descriptions: any bytes must parse or fail cleanly, and what
// parses must write out and read back to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PropertyList value;
  std::string error;
  if (!parsePropertyList(std::string(reinterpret_cast<const char*>(data), size), value, error)) {
    return 0;
  }
  const std::string written = serializePropertyList(value);
  PropertyList again;
  if (!parsePropertyList(written, again, error)) std::abort();
  if (serializePropertyList(again) != written) std::abort();
  return 0;
}
