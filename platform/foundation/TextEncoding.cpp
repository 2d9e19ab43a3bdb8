/*
 * Copies bytes through in whole UTF-8 sequences and puts a replacement character wherever no valid
 * sequence starts; the fixed-field reader only finds the length and hands over to the same pass.
 */
#include "platform/foundation/TextEncoding.h"

#include <cstring>

namespace {
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is invalid.
std::size_t sequenceLength(const unsigned char* s, std::size_t available) {
  unsigned char lead = s[0];
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned min;
  unsigned value;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  // Must precede the loop, which reads length bytes.
  if (available < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (s[i] & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, while C3 A9 gives 3 << 6 |
  // 0x29 = 0xE9 and passes.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}
}  // namespace

std::string validUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t n = sequenceLength(s + i, bytes.size() - i);
    if (n == 0) {
      out += kReplacement;
      // Skips one byte only, so that decoding resumes at the next possible lead: E2 82 41 gives
      // two replacements and then A.
      ++i;
    } else {
      out.append(bytes.data() + i, n);
      i += n;
    }
  }
  return out;
}

std::string stringFromCharField(const char* field, std::size_t capacity) {
  if (!field) return std::string();
  // The search stops at capacity, so a full field without a NUL is taken whole.
  const void* nul = std::memchr(field, '\0', capacity);
  std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : capacity;
  return validUTF8(std::string_view(field, length));
}
