/*
 * Reads XML property lists into a tree of PropertyList values and writes such a tree back as XML.
 * Reading goes from the file through parsePropertyList to Parser, whose methods share one position
 * in the text and call each other for nested values; the first failure records its reason and
 * unwinds the whole parse. Writing walks the tree recursively and builds one string before the
 * file is touched. The tree's copies share their dictionaries and arrays, so changes have to go
 * through mutableEntries and mutableItems, which separate a shared container first.
 */
#include "platform/foundation/PropertyList.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/foundation/FileSystem.h"

namespace {

// entries() and items() return references, so they need a lasting empty container to refer to when
// the value is of another kind.
const PropertyList::Dictionary kNoEntries;
const PropertyList::Array kNoItems;

// Deep enough for any sample, shallow enough that hostile nesting cannot exhaust the stack.
constexpr int kMaxDepth = 64;
// Property lists here are short descriptions; anything larger is not one of ours.
constexpr std::size_t kMaxFileBytes = 4u << 20;

// NaN and the infinities get fixed spellings, which strtod accepts, so parseNumber can read them
// back.
std::string formatReal(double number) {
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number > 0 ? "+infinity" : "-infinity";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", number);
  return buffer;
}

// Strict decimal number of the whole text (surrounding blanks allowed); false otherwise.
bool parseNumber(const std::string& text, double& out) {
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r') ++begin;
  if (*begin == '\0') return false;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(begin, &end);
  if (end == begin) return false;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  if (*end != '\0') return false;
  // `out` is written only on success, so a caller's earlier value survives text such as 12px,
  // where the conversion stops before the end.
  out = value;
  return true;
}

// Escaping these three is enough for text placed between tags; quotes would need it only inside
// attributes.
void appendEscaped(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

// Writes the code point as one to four bytes, with six bits in each byte after the first. 0xE9
// becomes 0xC3 0xA9: the top bits give 3 and the low six give 0x29. The caller has already refused
// values above 0x10FFFF, so four bytes suffice.
void appendUtf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A recursive-descent reader of the property-list document shape. Every failure sets `error`
// and unwinds by returning false.
class Parser {
 public:
  // Both arguments are kept by reference and must outlive the parser.
  Parser(const std::string& xml, std::string& error) : s_(xml), error_(error) {}

  bool document(PropertyList& out) {
    skipMisc();
    if (startsWith("<?xml")) {
      if (!skipPast("?>")) return fail("unterminated XML declaration");
      skipMisc();
    }
    if (startsWith("<!DOCTYPE")) {
      // Only the plain public identifier form: an internal subset could declare entities.
      std::size_t close = s_.find('>', pos_);
      if (close == std::string::npos) return fail("unterminated DOCTYPE");
      // Without a '[' the search gives npos, which is larger than any position, so the test passes
      // over a plain DOCTYPE. A '[' beyond the closing '>' belongs to later text and does not
      // matter.
      if (s_.find('[', pos_) < close) return fail("a DOCTYPE with declarations is not read");
      pos_ = close + 1;
      skipMisc();
    }
    std::string name;
    bool empty = false;
    if (!openTag(name, empty)) return false;
    if (name == "plist") {
      if (empty) return fail("an empty plist");
      skipMisc();
      if (!value(out, 1)) return false;
      skipMisc();
      if (!closeTag("plist")) return false;
    } else {
      // A bare value without the plist wrapper reads the same.
      if (!valueAfterOpen(name, empty, out, 1)) return false;
    }
    skipMisc();
    // Blanks and comments may follow the root element, but a second element or stray text is
    // refused.
    if (pos_ != s_.size()) return fail("text after the document");
    return true;
  }

 private:
  // Keeps the first reason only, so the innermost failure is not overwritten while the callers
  // unwind. This relies on the error text being empty when parsing starts.
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why + " (at byte " + std::to_string(pos_) + ")";
    return false;
  }
  bool startsWith(const char* text) const { return s_.compare(pos_, strlen(text), text) == 0; }
  static std::size_t strlen(const char* text) { return std::char_traits<char>::length(text); }
  bool skipPast(const char* text) {
    std::size_t at = s_.find(text, pos_);
    if (at == std::string::npos) return false;
    pos_ = at + strlen(text);
    return true;
  }
  void skipBlanks() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }
  // Blanks, comments and processing instructions between elements.
  void skipMisc() {
    // Loops because blanks, comments and instructions may follow one another in any order. The XML
    // declaration is left for document to handle; one that turns up later is refused by openTag,
    // which finds no name after the '<'.
    for (;;) {
      skipBlanks();
      if (startsWith("<!--")) {
        if (!skipPast("-->")) pos_ = s_.size();
      } else if (startsWith("<?") && !startsWith("<?xml ")) {
        if (!skipPast("?>")) pos_ = s_.size();
      } else {
        return;
      }
    }
  }

  // "<name attr="...">" or "<name/>"; attributes are skipped.
  bool openTag(std::string& name, bool& empty) {
    if (pos_ >= s_.size() || s_[pos_] != '<') return fail("an element was expected");
    ++pos_;
    std::size_t start = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) != 0)) ++pos_;
    name = s_.substr(start, pos_ - start);
    if (name.empty()) return fail("an element name was expected");
    while (pos_ < s_.size() && s_[pos_] != '>') {
      // A quoted value is jumped over whole, so a '>' inside it does not end the tag. The position
      // lands on the closing quote and the increment below steps past it.
      if (s_[pos_] == '"' || s_[pos_] == '\'') {
        std::size_t close = s_.find(s_[pos_], pos_ + 1);
        if (close == std::string::npos) return fail("unterminated attribute");
        pos_ = close;
      }
      ++pos_;
    }
    if (pos_ >= s_.size()) return fail("unterminated element <" + name + ">");
    // The character before the '>' tells <dict/> from <dict>.
    empty = s_[pos_ - 1] == '/';
    ++pos_;
    return true;
  }

  // The prefix match alone would accept </dictionary> for dict; requiring '>' after optional
  // blanks rules that out.
  bool closeTag(const std::string& name) {
    std::string expected = "</" + name;
    if (!startsWith(expected.c_str())) return fail("</" + name + "> was expected");
    pos_ += expected.size();
    skipBlanks();
    if (pos_ >= s_.size() || s_[pos_] != '>') return fail("</" + name + "> was expected");
    ++pos_;
    return true;
  }

  // Character data up to the next '<', entities decoded.
  bool text(std::string& out) {
    out.clear();
    // Stops at the '<' without consuming it, because closeTag expects to find it there.
    while (pos_ < s_.size() && s_[pos_] != '<') {
      char c = s_[pos_];
      if (c != '&') {
        out += c;
        ++pos_;
        continue;
      }
      std::size_t semi = s_.find(';', pos_);
      // The distance limit keeps a bare '&' from pairing with a semicolon much further on. The
      // longest plain reference, &#x10FFFF;, has its semicolon 9 bytes after the '&' and fits.
      if (semi == std::string::npos || semi - pos_ > 12) return fail("malformed entity");
      std::string entity = s_.substr(pos_ + 1, semi - pos_ - 1);
      if (entity == "amp")
        out += '&';
      else if (entity == "lt")
        out += '<';
      else if (entity == "gt")
        out += '>';
      else if (entity == "quot")
        out += '"';
      else if (entity == "apos")
        out += '\'';
      else if (entity.size() > 1 && entity[0] == '#') {
        // For #xE9 the digits start at index 2 in base 16; for #233 they start at index 1 in base
        // 10. Both name the same character.
        bool hex = entity[1] == 'x' || entity[1] == 'X';
        const char* digits = entity.c_str() + (hex ? 2 : 1);
        char* end = nullptr;
        unsigned long code = std::strtoul(digits, &end, hex ? 16 : 10);
        // Besides malformed digits this refuses zero, values beyond Unicode's last code point, and
        // the surrogate range, which has no valid UTF-8 form.
        if (*digits == '\0' || *end != '\0' || code == 0 || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
          return fail("bad character reference");
        }
        appendUtf8(out, code);
      } else {
        return fail("unknown entity &" + entity + ";");
      }
      pos_ = semi + 1;
    }
    return true;
  }

  // `depth` is the level of the value about to be read: the root is 1, and containers pass depth +
  // 1 for what they hold.
  bool value(PropertyList& out, int depth) {
    std::string name;
    bool empty = false;
    if (!openTag(name, empty)) return false;
    return valueAfterOpen(name, empty, out, depth);
  }

  // Separate from value because document has already consumed the opening tag when it finds a root
  // without the plist wrapper.
  bool valueAfterOpen(const std::string& name, bool empty, PropertyList& out, int depth) {
    // Tested before any descent, so recursion is bounded: a value at level 64 is read and one at
    // level 65 fails.
    if (depth > kMaxDepth) return fail("nested too deeply");
    if (name == "dict") return dictionary(empty, out, depth);
    if (name == "array") return array(empty, out, depth);
    if (name == "true" || name == "false") {
      // <true></true> reads the same as <true/>, but nothing may stand between the two tags.
      if (!empty && !closeTag(name)) return false;
      out = PropertyList::boolean(name == "true");
      return true;
    }
    std::string content;
    // For an empty element the content stays empty, so <string/> is an empty string while <real/>
    // and <integer/> fail below.
    if (!empty && (!text(content) || !closeTag(name))) return false;
    if (name == "string") {
      out = PropertyList::string(content);
    } else if (name == "real") {
      double number = 0;
      if (!parseNumber(content, number)) return fail("<real> holds no number");
      out = PropertyList::real(number);
    } else if (name == "integer") {
      char* end = nullptr;
      errno = 0;
      long long number = std::strtoll(content.c_str(), &end, 10);
      // Text left after the digits fails, so 12.5 is no integer, and so does a number outside the
      // range of long long.
      if (content.empty() || *end != '\0' || errno == ERANGE) {
        return fail("<integer> holds no integer");
      }
      out = PropertyList::integer(number);
    } else {
      return fail("unknown element <" + name + ">");
    }
    return true;
  }

  bool dictionary(bool empty, PropertyList& out, int depth) {
    out = PropertyList::dictionary();
    if (empty) return true;
    // `out` was just given a new container that nothing else shares, so this reference stays good
    // while the loop fills it.
    auto& entries = out.mutableEntries();
    for (;;) {
      skipMisc();
      if (startsWith("</")) return closeTag("dict");
      std::string name;
      bool emptyKey = false;
      if (!openTag(name, emptyKey)) return false;
      if (name != "key") return fail("<key> was expected in a dictionary");
      std::string key;
      if (!emptyKey && (!text(key) || !closeTag("key"))) return false;
      skipMisc();
      PropertyList item;
      // A key without a value fails here: the next thing is </dict>, and openTag finds no name
      // after its '<'.
      if (!value(item, depth + 1)) return false;
      entries[key] = std::move(item);  // the last of duplicate keys holds
    }
  }

  bool array(bool empty, PropertyList& out, int depth) {
    out = PropertyList::array();
    if (empty) return true;
    auto& items = out.mutableItems();
    for (;;) {
      skipMisc();
      // Any closing tag ends the items, and closeTag then checks that it is the array's own.
      if (startsWith("</")) return closeTag("array");
      PropertyList item;
      if (!value(item, depth + 1)) return false;
      items.push_back(std::move(item));
    }
  }

  const std::string& s_;
  std::string& error_;
  std::size_t pos_ = 0;
};

// Appends one value at `indent` tabs, with children one tab deeper. Each case ends its output with
// a newline, so siblings can simply follow one another.
void serialize(std::string& out, const PropertyList& value, int indent) {
  std::string pad(static_cast<std::size_t>(indent), '\t');
  switch (value.kind()) {
    case PropertyList::Kind::Dictionary:
      if (value.entries().empty()) {
        out += pad + "<dict/>\n";
        break;
      }
      out += pad + "<dict>\n";
      // The map iterates in key order, so equal dictionaries give the same text whatever order
      // their entries were added in.
      for (const auto& [key, item] : value.entries()) {
        out += pad + "\t<key>";
        appendEscaped(out, key);
        out += "</key>\n";
        serialize(out, item, indent + 1);
      }
      out += pad + "</dict>\n";
      break;
    case PropertyList::Kind::Array:
      if (value.items().empty()) {
        out += pad + "<array/>\n";
        break;
      }
      out += pad + "<array>\n";
      for (const auto& item : value.items()) serialize(out, item, indent + 1);
      out += pad + "</array>\n";
      break;
    case PropertyList::Kind::String:
      out += pad + "<string>";
      appendEscaped(out, value.text());
      out += "</string>\n";
      break;
    case PropertyList::Kind::Real:
      // Needs no escaping: a formatted number contains none of the characters that XML reserves.
      out += pad + "<real>" + value.text() + "</real>\n";
      break;
    case PropertyList::Kind::Integer:
      out += pad + "<integer>" + value.text() + "</integer>\n";
      break;
    case PropertyList::Kind::Boolean:
      // number() gives 1 or 0 for a boolean, which makes it the way to read the flag from outside
      // the class.
      out += pad + (value.number() != 0 ? "<true/>\n" : "<false/>\n");
      break;
  }
}

}  // namespace

// Leaves the dictionary pointer null, so a default value allocates no container. entries() and
// mutableEntries() both allow for that.
PropertyList::PropertyList() : kind_(Kind::Dictionary) {}

// Like the other factories, starts from a default value and then sets the kind with its matching
// field. The kind decides which field counts; the rest keep their defaults.
PropertyList PropertyList::dictionary(Dictionary entries) {
  PropertyList p;
  p.kind_ = Kind::Dictionary;
  p.dictionary_ = std::make_shared<Dictionary>(std::move(entries));
  return p;
}

PropertyList PropertyList::array(Array items) {
  PropertyList p;
  p.kind_ = Kind::Array;
  p.array_ = std::make_shared<Array>(std::move(items));
  return p;
}

PropertyList PropertyList::string(std::string text) {
  PropertyList p;
  p.kind_ = Kind::String;
  p.text_ = std::move(text);
  return p;
}

PropertyList PropertyList::real(double number) {
  PropertyList p;
  p.kind_ = Kind::Real;
  p.real_ = number;
  return p;
}

PropertyList PropertyList::integer(std::int64_t number) {
  PropertyList p;
  p.kind_ = Kind::Integer;
  p.integer_ = number;
  return p;
}

PropertyList PropertyList::boolean(bool value) {
  PropertyList p;
  p.kind_ = Kind::Boolean;
  p.boolean_ = value;
  return p;
}

const PropertyList::Dictionary& PropertyList::entries() const {
  return kind_ == Kind::Dictionary && dictionary_ ? *dictionary_ : kNoEntries;
}

const PropertyList::Array& PropertyList::items() const {
  return kind_ == Kind::Array && array_ ? *array_ : kNoItems;
}

const PropertyList* PropertyList::find(const std::string& key) const {
  const Dictionary& all = entries();
  auto it = all.find(key);
  // The pointer leads into the dictionary's own storage, so it must not be used after that entry
  // is removed or the container is gone.
  return it == all.end() ? nullptr : &it->second;
}

std::string PropertyList::text() const {
  switch (kind_) {
    case Kind::String:
      return text_;
    case Kind::Real:
      return formatReal(real_);
    case Kind::Integer:
      return std::to_string(integer_);
    default:
      return "";
  }
}

double PropertyList::number(double fallback) const {
  switch (kind_) {
    case Kind::Real:
      return real_;
    case Kind::Integer:
      return static_cast<double>(integer_);
    case Kind::Boolean:
      return boolean_ ? 1 : 0;
    case Kind::String: {
      double value = 0;
      // A string counts as a number only when the whole of it is one: "12" gives 12, "12px" gives
      // the fallback.
      return parseNumber(text_, value) ? value : fallback;
    }
    default:
      return fallback;
  }
}

// Copies share their containers until one of them is changed.
PropertyList::Dictionary& PropertyList::mutableEntries() {
  // Asking another kind for entries turns it into an empty dictionary and drops its old value.
  if (kind_ != Kind::Dictionary) *this = dictionary();
  if (!dictionary_) dictionary_ = std::make_shared<Dictionary>();
  // With two values on one container the count is 2, so the one being changed takes its own copy
  // and the other keeps the old entries. Nested values go on sharing their containers until they
  // are changed themselves. A reference obtained before a later copy still writes to the container
  // both share, so call this again after copying.
  if (dictionary_.use_count() > 1) dictionary_ = std::make_shared<Dictionary>(*dictionary_);
  return *dictionary_;
}

PropertyList::Array& PropertyList::mutableItems() {
  // Follows the same rules as mutableEntries: another kind is replaced by an empty array, and a
  // shared array is copied before it is handed out.
  if (kind_ != Kind::Array) *this = array();
  if (array_.use_count() > 1) array_ = std::make_shared<Array>(*array_);
  return *array_;
}

bool parsePropertyList(const std::string& xml, PropertyList& out, std::string& error) {
  // Must come before parsing, since the parser keeps any message it finds already set.
  error.clear();
  // Parsing fills a local value, so `out` is unchanged when the document is refused halfway.
  PropertyList result;
  if (!Parser(xml, error).document(result)) return false;
  out = std::move(result);
  return true;
}

bool readPropertyListFile(const std::string& path, PropertyList& out, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!readFileContents(path, bytes, kMaxFileBytes, error)) return false;
  if (!parsePropertyList(std::string(bytes.begin(), bytes.end()), out, error)) {
    // Parse errors give only a reason and a byte position, so the path is added here; a message
    // from the failed read above is passed on as it is.
    error = path + ": " + error;
    return false;
  }
  return true;
}

std::string serializePropertyList(const PropertyList& value) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<plist version=\"1.0\">\n";
  serialize(out, value, 0);
  out += "</plist>\n";
  return out;
}

bool writePropertyListFile(const std::string& path, const PropertyList& value) {
  // The whole document is built in memory first, so the file writer receives it in one piece.
  std::string document = serializePropertyList(value);
  return writeFileAtomically(path, document.data(), document.size());
}
