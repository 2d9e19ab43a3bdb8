#pragma once
// The list of recommended applications the popup advertises: one process-wide table of fixed
// records, filled by a list provider each time a popup loads. Record 0 is the featured
// application, the others are the popup's rows.
//
// The table is plain memory a provider writes, so everything read from it is checked: the
// count is clamped to the table, text fields are read only up to their size (a field without
// its terminating NUL cannot run into the next one), picture names that could leave their
// folder are refused and a store id must be decimal digits.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct ZRITEM {
  char name[64];
  char appid[64];
  char image[64];
  char desc[128];
};

inline constexpr std::int32_t kRecListCapacity = 128;

struct RecList {
  std::int32_t count;
  ZRITEM items[kRecListCapacity];
};

// The process-wide table.
RecList& recList();

// Fills the table. Set to null, the built-in provider is used: it reads the list file
// "apps.txt" of favinfo.bundle, one record a line, fields separated by tabs (name, store id,
// picture base name, description); '#' starts a comment line. No file: an empty list.
using RecListProvider = std::function<void(RecList& list)>;
void setRecListProvider(RecListProvider provider);

// Empties the table, runs the provider and returns the count clamped to 0..128.
std::int32_t loadRecList();
// The table's count clamped to 0..128.
std::int32_t recCount();

// A field's text, read up to its size at most.
template <std::size_t N>
std::string recField(const char (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != '\0') ++length;
  return std::string(field, length);
}
// Stores text in a field, cut at a UTF-8 character boundary to leave room for the NUL.
void setRecField(char* field, std::size_t size, const std::string& text);
template <std::size_t N>
void setRecField(char (&field)[N], const std::string& text) {
  setRecField(field, N, text);
}

// Whether a record's picture base name may be looked up: not empty, no '/' and no "..".
bool isSafeRecImageName(const std::string& name);

// Reads the list file format of the built-in provider into the table (tests and tools).
void parseRecListText(const std::string& text, RecList& list);
