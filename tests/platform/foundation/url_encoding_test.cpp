#include <gtest/gtest.h>

#include "platform/foundation/URLEncoding.h"

TEST(URLEncoding, OnlyUnreservedCharactersStayAsTheyAre) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      // Characters that would end the value, add a parameter or start a fragment.
      {"x&y=z#w?v", "x%26y%3Dz%23w%3Fv"},
      {"../IMG 1.jpg", "..%2FIMG%201.jpg"},
      {"%41", "%2541"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percentEncodeQueryValue(in), out) << in;
}
