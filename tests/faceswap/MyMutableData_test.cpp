/*
 * Tests a growable byte buffer with a read cursor. Appends and string writes add at the end and
 * leave the cursor alone, while raw reads start at the cursor and move it past what they took, or
 * leave it in place when refused. A string is stored as a four-byte count followed by its bytes,
 * so what was written can be read back without rewinding.
 */
#include "faceswap/MyMutableData.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MyMutableData, StringsRoundTripWithTheirCount) {
  struct Case {
    std::optional<std::string> written;
    Bytes stored;
    std::string read;
  };
  // The count is in bytes, lowest first, so the two accented letters and the t make 5. No string
  // at all is stored like an empty one, and both come back as the empty string.
  const Case cases[] = {
      {"abc", {3, 0, 0, 0, 'a', 'b', 'c'}, "abc"},
      {std::nullopt, {0, 0, 0, 0}, ""},
      {"", {0, 0, 0, 0}, ""},
      // The count is that of the text up to its NUL, as a C string would be written.
      {std::string("ab\0cd", 5), {2, 0, 0, 0, 'a', 'b'}, "ab"},
      {"\xC3\xA9t\xC3\xA9", {5, 0, 0, 0, 0xC3, 0xA9, 't', 0xC3, 0xA9}, "\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    MyMutableData data;
    ASSERT_TRUE(data.writeString(c.written));
    EXPECT_EQ(data.ar(), c.stored);
    EXPECT_EQ(data.baseind(), 0);
    EXPECT_EQ(data.readString(), c.read);
    EXPECT_EQ(data.baseind(), static_cast<std::int32_t>(c.stored.size()));
  }
}

TEST(MyMutableData, ReadsHappenWholeOrNotAtAll) {
  MyMutableData data = MyMutableData::dataWithData(Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Two of the ten bytes remain, so reads of three or four are refused with the cursor and the
  // target untouched.
  data.setBaseind(8);
  std::uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_FALSE(data.readBytes(out, 4));
  EXPECT_EQ(data.baseind(), 8);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_FALSE(data.readData(3));
  EXPECT_EQ(data.baseind(), 8);
  // Counts that would wrap a sum of cursor and count are refused, not wrapped.
  for (std::uint64_t n : {std::numeric_limits<std::uint64_t>::max(),
                          std::numeric_limits<std::uint64_t>::max() - 7, std::uint64_t{1} << 63})
    EXPECT_FALSE(data.readBytes(out, n)) << n;
  EXPECT_EQ(data.baseind(), 8);

  EXPECT_TRUE(data.readBytes(out, 2));
  EXPECT_EQ(out[0], 8);
  EXPECT_EQ(out[1], 9);
  EXPECT_EQ(data.baseind(), 10);
  // At the very end an empty read still succeeds, unlike one from a cursor outside the buffer,
  // which yields no value.
  const auto empty = data.readData(0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(data.baseind(), 10);

  data.setBaseind(3);
  EXPECT_EQ(data.readData(4), (Bytes{3, 4, 5, 6}));
  EXPECT_EQ(data.baseind(), 7);

  // A cursor set outside the buffer reads nothing at all.
  for (std::int32_t cursor : {-1, 11, std::numeric_limits<std::int32_t>::max()}) {
    data.setBaseind(cursor);
    EXPECT_FALSE(data.readBytes(out, 1)) << cursor;
    EXPECT_FALSE(data.readData(0)) << cursor;
    EXPECT_EQ(data.readString(), "") << cursor;
    EXPECT_EQ(data.baseind(), cursor);
  }
}

TEST(MyMutableData, ShortOrLyingStringCounts) {
  struct Case {
    const char* name;
    std::int32_t count;
    std::size_t following;  // bytes after the count
    std::optional<std::string> read;
    std::int32_t cursorAfter;
  };
  const Case cases[] = {
      {"count beyond the end", 100, 20, "", 4},
      {"negative count", -5, 20, "", 4},
      {"most negative count", std::numeric_limits<std::int32_t>::min(), 8, "", 4},
      {"largest count", std::numeric_limits<std::int32_t>::max(), 8, "", 4},
      {"exact", 20, 20, std::string(20, 'x'), 24},
  };
  for (const Case& c : cases) {
    MyMutableData data;
    // The raw count bypasses writeString so that it can disagree with the text. A bad count is
    // still consumed, which leaves the cursor at 4, and reads as the empty string.
    data.appendBytes(&c.count, 4);
    const std::string tail(c.following, 'x');
    data.appendBytes(tail.data(), tail.size());
    EXPECT_EQ(data.readString(), c.read) << c.name;
    EXPECT_EQ(data.baseind(), c.cursorAfter) << c.name;
  }

  // Fewer than four bytes: no count at all reads as the empty string and moves nothing.
  MyMutableData shortData = MyMutableData::dataWithData(Bytes{5, 0});
  EXPECT_EQ(shortData.readString(), "");
  EXPECT_EQ(shortData.baseind(), 0);

  // Bytes that are not UTF-8 are no string.
  MyMutableData bad = MyMutableData::dataWithData(Bytes{2, 0, 0, 0, 0xC3, 0x28});
  // 0xC3 opens a two-byte sequence that 0x28 cannot continue. Here the result is no value, not the
  // empty string that a bad count gives.
  EXPECT_FALSE(bad.readString());
}

TEST(MyMutableData, GrowthBeyondTheCursorsReachIsRefused) {
  MyMutableData data;
  const std::uint8_t byte = 7;
  // With one byte stored, a further kMaxLength would make the total kMaxLength + 1. The source
  // holds a single byte, so copying before the check would run past it.
  ASSERT_TRUE(data.appendBytes(&byte, 1));
  // Refused on the sizes alone, before a byte is read from the source.
  EXPECT_FALSE(data.appendBytes(&byte, MyMutableData::kMaxLength));
  EXPECT_FALSE(data.appendBytes(&byte, std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(data.ar(), Bytes{7});
  EXPECT_TRUE(data.appendBytes(nullptr, 0));
  EXPECT_EQ(data.ar(), Bytes{7});
}

TEST(MyMutableData, FilesRoundTripThroughTheAtomicWriter) {
  const std::string path =
      temporaryDirectory() + "mymutabledata-" + std::to_string(::getpid()) + ".bin";
  MyMutableData data;
  data.writeString("name");
  const std::int32_t value = 0x01020304;
  data.appendBytes(&value, 4);
  ASSERT_TRUE(data.writeToFile(path, false));

  MyMutableData read = MyMutableData::dataWithContentsOfFile(path);
  EXPECT_EQ(read.readString(), "name");
  std::int32_t back = 0;
  EXPECT_TRUE(read.readBytes(&back, 4));
  EXPECT_EQ(back, value);
  // The file has to go before the next load, which checks that a missing file gives an empty
  // buffer.
  std::filesystem::remove(path);

  MyMutableData missing = MyMutableData::dataWithContentsOfFile(path);
  EXPECT_TRUE(missing.ar().empty());
  EXPECT_FALSE(missing.readBytes(&back, 1));
  EXPECT_EQ(missing.readString(), "");
  EXPECT_FALSE(data.writeToFile(temporaryDirectory() + "no-such-folder/x.bin", true));
}

}  // namespace
