#pragma once
// The application's main bundle: its resource folder and the files in it.

#include <map>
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

  // The bundle's information ("CFBundleName", "CFBundleDisplayName", "CFBundleVersion",
  // "CFBundleIdentifier") and its translations for the user's language (none ship, so the
  // localized dictionary starts empty). Tests may change both.
  std::map<std::string, std::string>& infoDictionary() { return info_; }
  std::map<std::string, std::string>& localizedInfoDictionary() { return localizedInfo_; }
  // The value under the key, the localized one first; empty when neither has it.
  std::string objectForInfoDictionaryKey(const std::string& key) const;
  // Back to the information the application ships with.
  void resetInfoDictionaries();

 private:
  NSBundle() { resetInfoDictionaries(); }
  std::map<std::string, std::string> info_;
  std::map<std::string, std::string> localizedInfo_;
};
