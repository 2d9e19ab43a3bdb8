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

 private:
  NSBundle() = default;
};
