/*
 * Keeps one process-wide table of records and the code that fills it. loadRecList() zeroes the
 * table, lets the installed provider or, without one, the built-in file reader write it, and
 * returns the clamped count. parseRecListText() turns lines of text into records, storing their
 * fields through setRecField().
 */
#include "ui/RecList.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/foundation/FileSystem.h"

namespace {

// Built on first use, so a provider can be set even while other static objects are being
// initialised.
RecListProvider& provider() {
  static RecListProvider p;
  return p;
}

void builtInProvider(RecList& list) {
  const std::string path = stringByAppendingPathComponent(
      stringByAppendingPathComponent(resourcePath(), "favinfo.bundle"), "apps.txt");
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!readFileContents(path, bytes, 256 * 1024, error)) return;
  parseRecListText(std::string(bytes.begin(), bytes.end()), list);
}

}  // namespace

RecList& recList() {
  static RecList list;
  return list;
}

void setRecListProvider(RecListProvider p) { provider() = std::move(p); }

std::int32_t recCount() { return std::clamp<std::int32_t>(recList().count, 0, kRecListCapacity); }

std::int32_t loadRecList() {
  RecList& list = recList();
  // Byte-wise zeroing works because RecList holds only integers and char arrays.
  std::memset(&list, 0, sizeof list);
  if (provider()) {
    provider()(list);
  } else {
    builtInProvider(list);
  }
  return recCount();
}

void setRecField(char* field, std::size_t size, const std::string& text) {
  if (!field || size == 0) return;
  // A 64-byte field keeps at most 63 bytes. If a three-byte character starts at offset 62,
  // text[63] is a continuation byte, so length drops to 62 and the character is left out whole.
  std::size_t length = std::min(text.size(), size - 1);
  // Back up over continuation bytes so no character is cut in half.
  if (length < text.size()) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(field, text.data(), length);
  std::memset(field + length, 0, size - length);
}

bool isSafeRecImageName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find("..") == std::string::npos;
}

void parseRecListText(const std::string& text, RecList& list) {
  std::istringstream lines(text);
  std::string line;
  list.count = 0;
  while (list.count < kRecListCapacity && std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(
          line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // A short line gets empty fields and extra ones are dropped, so indexes 0 to 3 exist below.
    fields.resize(4);
    ZRITEM& item = list.items[list.count++];
    setRecField(item.name, fields[0]);
    setRecField(item.appid, fields[1]);
    setRecField(item.image, fields[2]);
    setRecField(item.desc, fields[3]);
  }
}
