#pragma once
// The application's main bundle: its resource folder and the images in it by name.

#include <map>
#include <string>

#include "platform/UIImage.h"

class NSBundle {
 public:
  static NSBundle& mainBundle();

  std::string resourcePath() const;
  // The path of "name.type" (or of `name` when `type` is empty) when the file exists; empty
  // otherwise.
  std::string pathForResource(const std::string& name, const std::string& type) const;
  // An image by file name, with or without ".png": the "@2x" file at scale 2 when there is
  // one, else the plain file at scale 1. Images are cached by name. Null when missing.
  UIImagePtr imageNamed(const std::string& name);

 private:
  NSBundle() = default;
  std::map<std::string, UIImagePtr> images_;  // main thread only
};
