#pragma once
// User defaults: a few typed values by key, kept in a small file under the XDG config folder
// ($XDG_CONFIG_HOME/faceswap/defaults, default ~/.config/faceswap/defaults). Every change is
// written at once by writing a temporary file and renaming it into place, so a crash never
// leaves a half-written file. A damaged or unreadable file gives empty defaults and a message
// on standard error; the file is only replaced by the next change.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

class NSUserDefaults {
 public:
  static NSUserDefaults& standardUserDefaults();
  // Defaults kept in another file (tests, tools).
  explicit NSUserDefaults(std::string path);

  // 0, 0.0, false or "" when the key is absent or holds another type (numbers convert).
  std::int64_t integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  std::string stringForKey(const std::string& key) const;
  bool hasKey(const std::string& key) const;

  // Each returns whether the file was written.
  bool setInteger(std::int64_t value, const std::string& key);
  bool setDouble(double value, const std::string& key);
  bool setBool(bool value, const std::string& key);
  bool setString(const std::string& value, const std::string& key);
  bool removeObjectForKey(const std::string& key);
  // Writes the current values (they are written on every change already).
  bool synchronize();

  const std::string& path() const { return path_; }

 private:
  using Value = std::variant<std::int64_t, double, bool, std::string>;
  void load();
  bool save();
  bool set(const std::string& key, Value value);

  std::string path_;
  mutable std::mutex lock_;  // guards values_
  std::map<std::string, Value> values_;
};
