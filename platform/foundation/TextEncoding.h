#pragma once
// Text from bytes the program did not write itself: fixed-size C fields and byte runs that
// should be UTF-8 but may not be.

#include <cstddef>
#include <string>
#include <string_view>

// The bytes as UTF-8, every invalid sequence (stray continuation byte, truncated or overlong
// sequence, surrogate, value above U+10FFFF) replaced by U+FFFD.
std::string validUTF8(std::string_view bytes);

// A NUL-terminated field of `capacity` bytes, read up to its NUL or its end when it has none,
// as valid UTF-8.
std::string stringFromCharField(const char* field, std::size_t capacity);
