/*
 * Keeps typed settings in a map in memory and mirrors them to a line-based text file. Construction
 * parses the file, and the getters then answer from the map, converting between types where they
 * can. A setter changes the map under the lock and then rewrites the whole file through save. Keys
 * and text are escaped on the way out, so in a saved line the first raw '=' separates key from
 * value. Parsing fills a separate map that replaces the live one only after the last line was
 * accepted, so a damaged file yields no partial settings.
 */
#include "platform/foundation/NSUserDefaults.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/foundation/FileSystem.h"

namespace {

// The settings are a few dozen short values; a file far beyond that is not one of ours, and
// reading it whole at start-up would only delay the first screen.
constexpr std::size_t kMaxDefaultsBytes = 1 << 20;

// One value a line: a type letter, a space, the escaped key, '=', the escaped value.
// Escaping keeps '\', '=' and newlines out of the way of the parser.
std::string escape(const std::string& s) {
  // The key a=b becomes a\eb. Doubling the backslash keeps a literal backslash followed by n apart
  // from an escaped newline when the text is read back.
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '=')
      out += "\\e";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Reverses escape. A backslash at the very end, or one followed by an unknown letter, returns
// false, which load reports as damage; `out` may then hold part of the text.
bool unescape(const std::string& s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i >= s.size()) return false;
    if (s[i] == '\\')
      out += '\\';
    else if (s[i] == 'e')
      out += '=';
    else if (s[i] == 'n')
      out += '\n';
    else
      return false;
  }
  return true;
}

std::string defaultPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // Only an absolute XDG_CONFIG_HOME counts; the XDG base directory specification tells programs
  // to ignore a relative one.
  if (config && *config == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.config";
  } else {
    base = ".";
  }
  return base + "/faceswap/defaults";
}

// Creates the folders above the file from the outermost inwards, because mkdir makes one level at
// a time. For /a/b/defaults it tries /a, then /a/b; the last part has no slash after it and is
// left alone. Searching from index 1 skips the leading slash, which would give an empty folder
// name.
bool makeParentFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    // A folder that is already there is the usual case and no failure. New ones are open to their
    // owner only.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
  // Never deleted, so code that runs while static objects are destroyed can still use it. The
  // language makes this initialisation happen once even when threads race to it.
  static NSUserDefaults* defaults = new NSUserDefaults(defaultPath());
  return *defaults;
}

NSUserDefaults::NSUserDefaults(std::string path) : path_(std::move(path)) { load(); }

void NSUserDefaults::load() {
  std::vector<std::uint8_t> bytes;
  struct stat info;
  if (::stat(path_.c_str(), &info) != 0) return;  // no file yet: empty defaults
  std::string error;
  if (!readFileContents(path_, bytes, kMaxDefaultsBytes, error)) {
    std::fprintf(stderr, "User defaults: %s; starting empty\n", error.c_str());
    return;
  }
  std::string text(bytes.begin(), bytes.end());
  std::map<std::string, Value> values;
  std::size_t start = 0;
  int lineNumber = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // A last line without a newline sets start one past the end of the text, which ends the loop.
    start = end + 1;
    ++lineNumber;
    if (line.empty()) continue;
    std::size_t equals = line.find('=');
    std::string key, value;
    // In "i count=5" the '=' is at index 7, so the key is the 5 characters from index 2 and the
    // value is what follows the '='.
    if (line.size() < 3 || line[1] != ' ' || equals == std::string::npos ||
        !unescape(line.substr(2, equals - 2), key) || !unescape(line.substr(equals + 1), value)) {
      std::fprintf(stderr, "User defaults: %s is damaged at line %d; starting empty\n",
                   path_.c_str(), lineNumber);
      return;
    }
    char* rest = nullptr;
    errno = 0;
    switch (line[0]) {
      case 'i': {
        long long n = std::strtoll(value.c_str(), &rest, 10);
        // The three tests reject an overflowing number, a value without digits, and text left over
        // after the number, such as 12x.
        if (errno || rest == value.c_str() || *rest) goto damaged;
        values[key] = static_cast<std::int64_t>(n);
        break;
      }
      case 'd': {
        double d = std::strtod(value.c_str(), &rest);
        if (errno || rest == value.c_str() || *rest) goto damaged;
        values[key] = d;
        break;
      }
      case 'b':
        if (value != "0" && value != "1") goto damaged;
        values[key] = value == "1";
        break;
      case 's':
        values[key] = value;
        break;
      default:
        goto damaged;
    }
    continue;
  damaged:
    std::fprintf(stderr, "User defaults: %s is damaged at line %d; starting empty\n", path_.c_str(),
                 lineNumber);
    return;
  }
  std::lock_guard<std::mutex> guard(lock_);
  values_ = std::move(values);
}

bool NSUserDefaults::save() {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [key, value] : values_) {
      char buffer[64];
      if (auto* i = std::get_if<std::int64_t>(&value)) {
        std::snprintf(buffer, sizeof buffer, "%" PRId64, *i);
        text += "i " + escape(key) + "=" + buffer + "\n";
      } else if (auto* d = std::get_if<double>(&value)) {
        // 17 significant digits are enough for a finite double to read back exactly; 0.1 is
        // written as 0.10000000000000001.
        std::snprintf(buffer, sizeof buffer, "%.17g", *d);
        text += "d " + escape(key) + "=" + buffer + "\n";
      } else if (auto* b = std::get_if<bool>(&value)) {
        text += "b " + escape(key) + "=" + (*b ? "1" : "0") + "\n";
      } else {
        text += "s " + escape(key) + "=" + escape(std::get<std::string>(value)) + "\n";
      }
    }
  }
  if (!makeParentFolders(path_) || !writeFileAtomically(path_, text.data(), text.size())) {
    std::fprintf(stderr, "User defaults: cannot write %s\n", path_.c_str());
    return false;
  }
  return true;
}

// The guard's block must end before save is called: save takes the same mutex, which is not
// recursive, so holding it here would deadlock.
bool NSUserDefaults::set(const std::string& key, Value value) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    values_[key] = std::move(value);
  }
  return save();
}

// The type of the argument picks the variant's alternative, and with it the type letter written to
// the file.
bool NSUserDefaults::setInteger(std::int64_t value, const std::string& key) {
  return set(key, value);
}
bool NSUserDefaults::setDouble(double value, const std::string& key) { return set(key, value); }
bool NSUserDefaults::setBool(bool value, const std::string& key) { return set(key, value); }
bool NSUserDefaults::setString(const std::string& value, const std::string& key) {
  return set(key, value);
}

bool NSUserDefaults::removeObjectForKey(const std::string& key) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Removing an absent key changes nothing, so it counts as success without touching the file.
    if (values_.erase(key) == 0) return true;
  }
  return save();
}

bool NSUserDefaults::synchronize() { return save(); }

bool NSUserDefaults::hasKey(const std::string& key) const {
  std::lock_guard<std::mutex> guard(lock_);
  return values_.count(key) != 0;
}

std::int64_t NSUserDefaults::integerForKey(const std::string& key) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = values_.find(key);
  if (it == values_.end()) return 0;
  if (auto* i = std::get_if<std::int64_t>(&it->second)) return *i;
  if (auto* d = std::get_if<double>(&it->second)) {
    // Converting a double that does not fit the integer type is undefined, so the limit sits just
    // below 2^63, about 9.22e18. NaN, infinities and larger magnitudes give 0; 2.9 gives 2.
    return std::isfinite(*d) && std::fabs(*d) < 9.2e18 ? static_cast<std::int64_t>(*d) : 0;
  }
  if (auto* b = std::get_if<bool>(&it->second)) return *b ? 1 : 0;
  // Text converts by its leading digits: "12 px" gives 12, and text that starts with no number
  // gives 0.
  return std::strtoll(std::get<std::string>(it->second).c_str(), nullptr, 10);
}

double NSUserDefaults::doubleForKey(const std::string& key) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = values_.find(key);
  if (it == values_.end()) return 0;
  if (auto* d = std::get_if<double>(&it->second)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&it->second)) return static_cast<double>(*i);
  if (auto* b = std::get_if<bool>(&it->second)) return *b ? 1 : 0;
  return std::strtod(std::get<std::string>(it->second).c_str(), nullptr);
}

bool NSUserDefaults::boolForKey(const std::string& key) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = values_.find(key);
  if (it == values_.end()) return false;
  if (auto* b = std::get_if<bool>(&it->second)) return *b;
  if (auto* i = std::get_if<std::int64_t>(&it->second)) return *i != 0;
  if (auto* d = std::get_if<double>(&it->second)) return *d != 0;
  const std::string& s = std::get<std::string>(it->second);
  // Three exact spellings count as true, as does a leading integer other than zero. "2" is true,
  // while "0.5" is false because the integer conversion stops at the point.
  return s == "YES" || s == "yes" || s == "true" || std::strtoll(s.c_str(), nullptr, 10) != 0;
}

std::string NSUserDefaults::stringForKey(const std::string& key) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = values_.find(key);
  if (it == values_.end()) return {};
  if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&it->second)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&it->second)) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", *d);
    return buffer;
  }
  return std::get<bool>(it->second) ? "1" : "0";
}
