#pragma once
// A growable byte buffer with a read cursor: the sequential binary writer and reader of the
// animated-image container. Writes append at the end; reads take bytes from the cursor on and
// happen whole or not at all, so a truncated or lying input never reads past the end.
// Strings are a signed 32-bit little-endian byte count followed by that many UTF-8 bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class MyMutableData {
 public:
  // The cursor is a signed 32-bit offset, so no buffer may grow beyond what it can reach.
  static constexpr std::uint64_t kMaxLength = 0x7FFFFFFF;

  MyMutableData() = default;

  // The file's bytes; an unreadable file, or one larger than kMaxLength, gives an empty
  // buffer on which every read finds nothing.
  static MyMutableData dataWithContentsOfFile(const std::string& path);
  // A copy of the bytes; empty when there are more than kMaxLength of them.
  static MyMutableData dataWithData(const std::uint8_t* bytes, std::size_t length);
  static MyMutableData dataWithData(const std::vector<std::uint8_t>& data);

  std::int32_t baseind() const { return baseind_; }
  void setBaseind(std::int32_t cursor) { baseind_ = cursor; }
  const std::vector<std::uint8_t>& ar() const { return ar_; }
  void setAr(std::vector<std::uint8_t> bytes) { ar_ = std::move(bytes); }

  // False, with nothing appended, when the buffer would outgrow kMaxLength.
  bool appendBytes(const void* bytes, std::uint64_t length);
  // The byte count of the string up to its first NUL, then those bytes; no string writes
  // the count 0 alone.
  bool writeString(const std::optional<std::string>& text);

  // n bytes from the cursor into `out`, advancing the cursor; when fewer than n remain,
  // nothing is copied, the cursor stays and false comes back.
  bool readBytes(void* out, std::uint64_t n);
  // The same test; the n bytes as new data, or nothing.
  std::optional<std::vector<std::uint8_t>> readData(std::uint64_t n);
  // A count, then that many bytes as text up to their first NUL. "" for the count 0, for a
  // negative count and for a count larger than what remains (the cursor then stands just
  // after the count); nothing when the bytes are not valid UTF-8.
  std::optional<std::string> readString();

  // All bytes, always through the atomic writer: a half-written file is never left behind,
  // whatever `atomically` asks.
  bool writeToFile(const std::string& path, bool atomically) const;

 private:
  // Whether n bytes remain after the cursor, tested as n <= length - cursor so that no sum
  // can wrap; never when the cursor was set outside the buffer.
  bool canRead(std::uint64_t n) const;

  std::int32_t baseind_ = 0;
  std::vector<std::uint8_t> ar_;
};
