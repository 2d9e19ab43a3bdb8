#pragma once
// Property lists in their XML form: dictionaries, arrays, strings, reals, integers and
// booleans, as the bundled samples and their writers use them. The reader is a small parser of
// that one document shape: it follows no DTD and expands no entity beyond XML's five and
// character references, so a file can name nothing outside itself.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class PropertyList {
 public:
  enum class Kind { Dictionary, Array, String, Real, Integer, Boolean };
  using Dictionary = std::map<std::string, PropertyList>;
  using Array = std::vector<PropertyList>;

  PropertyList();  // an empty dictionary
  static PropertyList dictionary(Dictionary entries = {});
  static PropertyList array(Array items = {});
  static PropertyList string(std::string text);
  static PropertyList real(double number);
  static PropertyList integer(std::int64_t number);
  static PropertyList boolean(bool value);

  Kind kind() const { return kind_; }
  bool isDictionary() const { return kind_ == Kind::Dictionary; }
  bool isArray() const { return kind_ == Kind::Array; }

  // Empty for another kind.
  const Dictionary& entries() const;
  const Array& items() const;
  // The value under `key`, or null when this is no dictionary or has no such key.
  const PropertyList* find(const std::string& key) const;
  // The text of a string; the number written out for a real or an integer; "" otherwise.
  std::string text() const;
  // A number from a real, an integer, a boolean or a string that holds one (the samples write
  // numbers both ways); `fallback` for anything else, NaN never replaced.
  double number(double fallback = 0) const;

  Dictionary& mutableEntries();
  Array& mutableItems();

 private:
  Kind kind_;
  std::shared_ptr<Dictionary> dictionary_;
  std::shared_ptr<Array> array_;
  std::string text_;
  double real_ = 0;
  std::int64_t integer_ = 0;
  bool boolean_ = false;
};

// Parses an XML property list. False, with the reason in `error`, for anything that is not one
// (malformed XML, an unknown element, nesting deeper than 64, a DOCTYPE with an internal
// subset, an entity other than XML's own).
bool parsePropertyList(const std::string& xml, PropertyList& out, std::string& error);
// Reads a property-list file through the bounded reader (regular files up to 4 MiB).
bool readPropertyListFile(const std::string& path, PropertyList& out, std::string& error);

// The XML document for `value` (dictionary keys in sorted order, reals with 17 significant
// digits so they read back to the same double).
std::string serializePropertyList(const PropertyList& value);
// Writes the document atomically; false when it could not be written.
bool writePropertyListFile(const std::string& path, const PropertyList& value);
