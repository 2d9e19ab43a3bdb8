// One pixel of the swap engine's RGBA buffers (R in the lowest byte), as the tests spell them.
#pragma once

#include <cstdint>

namespace testsupport {

inline std::uint32_t rgba(int r, int g, int b, int a = 255) {
  return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 |
         static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(a) << 24;
}

}  // namespace testsupport
