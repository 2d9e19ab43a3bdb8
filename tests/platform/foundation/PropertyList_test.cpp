/*
 * Checks the property list parser, the writer and the value type they share. Text is parsed into a
 * tree of dictionaries, arrays and scalars, which the tests walk with find, items, entries and
 * number. The round trip goes through a file, so it covers serializing and bounded reading as well
 * as parsing. Malformed documents must give an error message and leave the caller's value alone.
 */
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/foundation/FileSystem.h"

namespace {

// A parse failure is recorded together with the XML, but the helper still returns, so the calling
// test goes on with whatever the value then holds.
PropertyList parsed(const std::string& xml) {
  PropertyList out;
  std::string error;
  EXPECT_TRUE(parsePropertyList(xml, out, error)) << error << "\n" << xml;
  return out;
}

}  // namespace

TEST(PropertyList, ReadsASampleDescriptionWithNumbersWrittenBothWays) {
  PropertyList p = parsed(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//X//DTD PLIST 1.0//EN" "plist.dtd">
<plist version="1.0">
<!-- mode 1: video over an image -->
<dict>
  <key>type</key><string>2</string>
  <key>posAr</key>
  <array>
    <real>0</real><integer>10</integer><string>20.5</string><real>3e2</real><real>1.5E1</real>
  </array>
  <key>flag</key><true/>
  <key>empty</key><array/>
  <key>name</key><string>a &lt;b&gt; &amp; &#x4e2d;&#25991;</string>
</dict>
</plist>
)");
  ASSERT_TRUE(p.isDictionary());
  ASSERT_NE(p.find("type"), nullptr);
  EXPECT_EQ(p.find("type")->number(), 2);
  // number() reads integers, reals and numeric strings alike, exponents included: the string 20.5
  // gives 20.5, 3e2 gives 300 and 1.5E1 gives 15.
  const auto& keys = p.find("posAr")->items();
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[1].number(), 10);
  EXPECT_EQ(keys[2].number(), 20.5);
  EXPECT_EQ(keys[3].number(), 300);
  EXPECT_EQ(keys[4].number(), 15);
  EXPECT_EQ(p.find("flag")->number(), 1);
  EXPECT_TRUE(p.find("empty")->isArray());
  EXPECT_TRUE(p.find("empty")->items().empty());
  // Hexadecimal and decimal references both become UTF-8: x4e2d gives E4 B8 AD, and 25991, which
  // is hexadecimal 6587, gives E6 96 87.
  EXPECT_EQ(p.find("name")->text(), "a <b> & \xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(p.find("missing"), nullptr);
  // A string that holds no number falls back, as a dictionary does.
  EXPECT_EQ(PropertyList::string("abc").number(-1), -1);
  EXPECT_EQ(p.number(-1), -1);
}

TEST(PropertyList, WrittenDocumentsReadBackToTheSameValues) {
  PropertyList root;
  auto& entries = root.mutableEntries();
  entries["type"] = PropertyList::integer(-7);
  entries["frontAr"] = PropertyList::array(
      {PropertyList::real(0.1), PropertyList::real(1.0 / 3), PropertyList::real(-2.5e-7)});
  entries["text"] = PropertyList::string("x < y & \"z\"");
  entries["nested"] = PropertyList::dictionary({{"off", PropertyList::boolean(false)}});
  entries["none"] = PropertyList::dictionary();

  const std::string path = temporaryDirectory() + "round.plist";
  ASSERT_TRUE(writePropertyListFile(path, root));
  PropertyList back;
  std::string error;
  ASSERT_TRUE(readPropertyListFile(path, back, error)) << error;
  EXPECT_EQ(back.find("type")->number(), -7);
  // The kind is checked as well because number() would return -7 for a real too.
  EXPECT_EQ(back.find("type")->kind(), PropertyList::Kind::Integer);
  const auto& reals = back.find("frontAr")->items();
  ASSERT_EQ(reals.size(), 3u);
  EXPECT_EQ(reals[0].number(), 0.1);  // bit for bit
  // One third has no finite decimal form, so the writer must emit enough digits for the parser to
  // land on the same double.
  EXPECT_EQ(reals[1].number(), 1.0 / 3);
  EXPECT_EQ(reals[2].number(), -2.5e-7);
  EXPECT_EQ(back.find("text")->text(), "x < y & \"z\"");
  // The fallback of 1 differs from the stored false, so a 0 can only come from the entry itself.
  EXPECT_EQ(back.find("nested")->find("off")->number(1), 0);
  EXPECT_TRUE(back.find("none")->entries().empty());
  EXPECT_EQ(serializePropertyList(back), serializePropertyList(root));
}

TEST(PropertyList, CopiesDoNotShareChanges) {
  PropertyList a = PropertyList::array({PropertyList::integer(1)});
  PropertyList b = a;
  // Changing the copy must not reach the original, even if both shared storage until this call.
  b.mutableItems().push_back(PropertyList::integer(2));
  EXPECT_EQ(a.items().size(), 1u);
  EXPECT_EQ(b.items().size(), 2u);
}

TEST(PropertyList, RefusesWhatIsNotAPropertyList) {
  // All 100 arrays are closed properly, so depth is the only thing wrong with this document.
  std::string nested;
  for (int i = 0; i < 100; ++i) nested += "<array>";
  for (int i = 0; i < 100; ++i) nested += "</array>";
  // Some rows are well-formed XML with an impossible value: 99999999999999999999 is beyond 64
  // bits, where even the unsigned maximum is about 1.8e19, and D800 is half of a surrogate pair,
  // not a character.
  struct Case {
    const char* what;
    std::string xml;
  } cases[] = {
      {"empty", ""},
      {"unterminated", "<plist><dict><key>a</key>"},
      {"wrong close", "<plist><array></dict></plist>"},
      {"unknown element", "<plist><data>AAAA</data></plist>"},
      {"value without key", "<dict><string>x</string></dict>"},
      {"real without number", "<real>twelve</real>"},
      {"integer out of range", "<integer>99999999999999999999</integer>"},
      {"unknown entity", "<string>&ext;</string>"},
      {"entity declared in the document",
       "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
       "<plist><string>&ext;</string></plist>"},
      {"surrogate reference", "<string>&#xD800;</string>"},
      {"nested past the limit", nested},
      {"text after the document", "<true/><false/>"},
  };
  for (const Case& c : cases) {
    PropertyList out = PropertyList::string("kept");
    std::string error;
    EXPECT_FALSE(parsePropertyList(c.xml, out, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(out.text(), "kept") << c.what;  // untouched on failure
  }
  // A FIFO or a folder where the file should be is refused by the bounded reader.
  PropertyList out;
  std::string error;
  EXPECT_FALSE(readPropertyListFile(temporaryDirectory(), out, error));
  EXPECT_FALSE(error.empty());
}
