/*
 * Fills a byte buffer by appending or from a file, and reads it back in order through a cursor.
 * Raw reads ask canRead first and move the cursor only once it agrees, so a refused read leaves
 * the position as it was. Strings are built on the same append and read calls, so readString has
 * to start at the offset where writeString put its count.
 */
#include "faceswap/MyMutableData.h"

#include <cstring>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/TextEncoding.h"

MyMutableData MyMutableData::dataWithContentsOfFile(const std::string& path) {
  MyMutableData data;
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (readFileContents(path, bytes, kMaxLength, error)) data.ar_ = std::move(bytes);
  return data;
}

MyMutableData MyMutableData::dataWithData(const std::uint8_t* bytes, std::size_t length) {
  MyMutableData data;
  if (length > 0 && bytes) data.appendBytes(bytes, length);
  return data;
}

MyMutableData MyMutableData::dataWithData(const std::vector<std::uint8_t>& data) {
  return dataWithData(data.data(), data.size());
}

bool MyMutableData::appendBytes(const void* bytes, std::uint64_t length) {
  if (length > kMaxLength - ar_.size()) return false;
  if (length == 0) return true;
  if (!bytes) return false;
  const auto* begin = static_cast<const std::uint8_t*>(bytes);
  ar_.insert(ar_.end(), begin, begin + length);
  return true;
}

bool MyMutableData::writeString(const std::optional<std::string>& text) {
  const std::size_t length = text ? std::strlen(text->c_str()) : 0;
  // Count and text are tested together before either is written, so a refusal never leaves a count
  // without its text. "abc" needs 3 + 4 = 7 bytes of room.
  if (length > kMaxLength - 4 || length + 4 > kMaxLength - ar_.size()) return false;
  const auto count = static_cast<std::int32_t>(length);
  appendBytes(&count, sizeof count);
  // Without text the length is 0, and appendBytes accepts that before it looks at the null
  // pointer.
  return appendBytes(text ? text->data() : nullptr, length);
}

bool MyMutableData::canRead(std::uint64_t n) const {
  if (baseind_ < 0 || static_cast<std::uint64_t>(baseind_) > ar_.size()) return false;
  return n <= ar_.size() - static_cast<std::uint64_t>(baseind_);
}

bool MyMutableData::readBytes(void* out, std::uint64_t n) {
  if (!canRead(n)) return false;
  if (n == 0) return true;
  std::memcpy(out, ar_.data() + baseind_, n);
  baseind_ += static_cast<std::int32_t>(n);
  return true;
}

std::optional<std::vector<std::uint8_t>> MyMutableData::readData(std::uint64_t n) {
  if (!canRead(n)) return std::nullopt;
  const auto begin = ar_.begin() + baseind_;
  std::vector<std::uint8_t> out(begin, begin + static_cast<std::ptrdiff_t>(n));
  baseind_ += static_cast<std::int32_t>(n);
  return out;
}

std::optional<std::string> MyMutableData::readString() {
  std::int32_t count = 0;
  // The result can be ignored: with fewer than 4 bytes left, count stays 0 and the next test
  // returns the empty string.
  readBytes(&count, sizeof count);
  // Checked before allocating, so a lying count costs nothing.
  if (count <= 0 || !canRead(static_cast<std::uint64_t>(count))) return std::string();
  std::string bytes(static_cast<std::size_t>(count), '\0');
  readBytes(bytes.data(), bytes.size());
  // The cursor has already passed all count bytes, so anything behind a NUL is skipped, not left
  // for the next read.
  bytes.resize(std::strlen(bytes.c_str()));
  // Text that is not UTF-8 is refused, not repaired: it was not written by writeString.
  if (validUTF8(bytes) != bytes) return std::nullopt;
  return bytes;
}

bool MyMutableData::writeToFile(const std::string& path, bool /*atomically*/) const {
  return writeFileAtomically(path, ar_);
}
