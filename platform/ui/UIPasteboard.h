#pragma once
// The general pasteboard: the desktop clipboard. With a display the text or picture goes to
// the toolkit's clipboard, where other applications paste it from; the last value is also
// kept here, so headless runs and tests read back what was copied.

#include <string>

#include "platform/graphics/UIImage.h"

class UIPasteboard {
 public:
  static UIPasteboard& generalPasteboard();

  // Each replaces what the clipboard held. False when the display's clipboard refused it
  // (the value is still kept here).
  bool setString(const std::string& text);
  bool setImage(const UIImagePtr& image);

  // What was copied last through this pasteboard; empty / null when it held the other kind.
  const std::string& string() const { return string_; }
  UIImagePtr image() const { return image_; }
  // The number of copies made, so a caller can tell a new copy of the same text.
  unsigned changeCount() const { return changeCount_; }

 private:
  UIPasteboard() = default;
  std::string string_;
  UIImagePtr image_;
  unsigned changeCount_ = 0;
};
