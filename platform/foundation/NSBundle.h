#pragma once
// The application's main bundle: its resource folder and the files in it.

#include <string>

class NSBundle {
 public:
  static NSBundle& mainBundle();

  std::string resourcePath() const;
  // The path of "name.type" (or of `name` when `type` is empty) when the file exists; empty
  // otherwise.
  std::string pathForResource(const std::string& name, const std::string& type) const;
  // The translation of `key` in the string table `table` (empty: the default table). No
  // tables ship yet, so a key has no translation: the answer is `value`, or the key itself
  // when `value` is empty, as the platform answers for a missing key.
  std::string localizedStringForKey(const std::string& key, const std::string& value,
                                    const std::string& table) const;

 private:
  NSBundle() = default;
};
