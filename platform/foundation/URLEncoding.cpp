/*
 * Escapes a string byte by byte, so a multi-byte UTF-8 character becomes several escapes: C3 A9
 * turns into %C3%A9.
 */
#include "platform/foundation/URLEncoding.h"

std::string percentEncodeQueryValue(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size() * 3);
  // Unsigned, because a negative char shifted right would index before the start of hex.
  for (unsigned char c : value) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(hex[c >> 4]);
      encoded.push_back(hex[c & 15]);
    }
  }
  return encoded;
}
