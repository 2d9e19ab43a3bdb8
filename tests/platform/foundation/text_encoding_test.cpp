/*
 * Checks that arbitrary bytes become valid UTF-8, with good sequences left unchanged, and that
 * fixed-size char fields are read without running past their end.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/TextEncoding.h"

TEST(TextEncoding, InvalidSequencesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Each rejected byte gets its own replacement character: the surrogate ED A0 80 gives three, and
  // the cut-off E2 82 gives two.
  const Case cases[] = {
      {"ascii", "Swap", "Swap"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"stray continuation",
       "a\x80"
       "b",
       "a" + r + "b"},
      {"truncated at the end", "ab\xE2\x82", "ab" + r + r},
      {"overlong slash", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"invalid lead", "\xFF", r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validUTF8(c.in), c.out);
  }
}

TEST(TextEncoding, CharFieldsStopAtTheirNulOrTheirEnd) {
  char field[8] = {'a', 'b', '\0', 'c', 'd', 'e', 'f', 'g'};
  EXPECT_EQ(stringFromCharField(field, sizeof field), "ab");
  // There is no terminator here, so only the size passed in ends the read.
  char full[4] = {'w', 'x', 'y', 'z'};
  EXPECT_EQ(stringFromCharField(full, sizeof full), "wxyz");
  EXPECT_EQ(stringFromCharField(nullptr, 4), "");
}
