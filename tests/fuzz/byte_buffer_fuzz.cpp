// The byte buffer driven by arbitrary bytes: the first byte says how many operations follow
// (five bytes each: what to do and a 32-bit argument), the rest is the buffer. Whatever the
// counts and cursors, a read happens whole or not at all and nothing reads outside the bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "faceswap/MyMutableData.h"
#include "platform/foundation/TextEncoding.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t operations = std::min<std::size_t>(data[0] % 32, (size - 1) / 5);
  const std::uint8_t* program = data + 1;
  const std::size_t contentStart = 1 + operations * 5;
  MyMutableData buffer = MyMutableData::dataWithData(data + contentStart, size - contentStart);
  check(buffer.ar().size() == size - contentStart);

  std::string scratch(64, '\0');
  for (std::size_t i = 0; i < operations; ++i) {
    const std::uint8_t what = program[i * 5];
    std::uint32_t argument = 0;
    std::memcpy(&argument, program + i * 5 + 1, 4);
    // The high bit asks for a count beyond 32 bits, where a sum with the cursor would wrap.
    const std::uint64_t count = (what & 0x80) ? (~std::uint64_t{0} - argument) : argument;
    const std::int32_t before = buffer.baseind();
    const std::uint64_t length = buffer.ar().size();
    const bool cursorValid = before >= 0 && static_cast<std::uint64_t>(before) <= length;
    switch (what % 6) {
      case 0: {
        const bool fits = cursorValid && count <= length - static_cast<std::uint64_t>(before);
        // A count larger than the scratch space is asked only where it must be refused.
        if (fits && count > scratch.size()) break;
        check(buffer.readBytes(scratch.data(), count) == fits);
        check(buffer.baseind() == (fits ? before + static_cast<std::int32_t>(count) : before));
        break;
      }
      case 1: {
        const auto read = buffer.readData(count);
        const bool fits = cursorValid && count <= length - static_cast<std::uint64_t>(before);
        check(read.has_value() == fits);
        if (read) {
          check(read->size() == count);
          check(read->empty() ||
                std::memcmp(read->data(), buffer.ar().data() + before, read->size()) == 0);
          check(buffer.baseind() == before + static_cast<std::int32_t>(count));
        } else {
          check(buffer.baseind() == before);
        }
        break;
      }
      case 2: {
        const auto text = buffer.readString();
        if (text) check(validUTF8(*text) == *text);
        check(buffer.baseind() >= before || !cursorValid);
        check(!cursorValid || static_cast<std::uint64_t>(buffer.baseind()) <= length);
        break;
      }
      case 3:
        buffer.setBaseind(static_cast<std::int32_t>(argument));
        break;
      case 4: {
        const std::size_t n = std::min<std::size_t>(argument % 64, size);
        check(buffer.appendBytes(data, n));
        check(buffer.ar().size() == length + n);
        break;
      }
      case 5: {
        const std::string text(reinterpret_cast<const char*>(data),
                               std::min<std::size_t>(argument % 32, size));
        check(buffer.writeString(text));
        MyMutableData copy = MyMutableData::dataWithData(buffer.ar());
        copy.setBaseind(static_cast<std::int32_t>(length));
        const auto back = copy.readString();
        const std::string expected = text.c_str();
        check(!back || *back == expected);
        check(back || validUTF8(expected) != expected);
        break;
      }
    }
  }
  return 0;
}
