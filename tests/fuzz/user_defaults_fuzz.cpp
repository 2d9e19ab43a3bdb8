// Any bytes in the user defaults file load as some defaults (possibly none), never a crash,
// and whatever loaded writes back and reloads to the same values.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSUserDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = temporaryDirectory() + "fuzz_defaults";
  if (!writeFileAtomically(path, data, size)) return 0;
  NSUserDefaults defaults(path);
  std::int64_t before = defaults.integerForKey("face2ind");
  std::string text = defaults.stringForKey("s");
  if (!defaults.synchronize()) return 0;
  NSUserDefaults reloaded(path);
  if (reloaded.integerForKey("face2ind") != before || reloaded.stringForKey("s") != text) {
    std::abort();
  }
  return 0;
}
