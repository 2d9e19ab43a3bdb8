#pragma once
// The picker's own resource bundle, PQPicker.bundle: its texts and images.

#include <string>

#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIImage.h"

// The text of a key from the picker bundle's string table; a key without an entry comes back
// as itself, and everything is empty when the application has no picker bundle. The bundle is
// looked up once per process.
std::string pickerLocalizedString(const std::string& key);

class PQHelp {
 public:
  // The image in that file of the picker bundle ("name.png" when the name has no such file),
  // at scale 2 (the bundle's images are drawn at twice their point size); null when
  // missing. Read once per name.
  static UIImagePtr imageNamedRVL(const std::string& name);
  // 1 x 1 at scale 1, filled with the colour.
  static UIImagePtr imageWithColor(const UIColorPtr& color);
};
