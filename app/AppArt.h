#pragma once
// The screens' pictures by file name, remembered with their names so that a dump of the view
// tree can say which picture a view shows.

#include <string>

#include "platform/graphics/UIImage.h"

// From the resource folder "pvo.bundle" (null when missing).
UIImagePtr artNamed(const std::string& name);
// From the main bundle, with its @2x variant (null when missing).
UIImagePtr bundleArtNamed(const std::string& name);
// The name an image was loaded under, or "" for any other image.
std::string artName(const UIImage* image);
// Remembers a name for an image made elsewhere (a tinted icon keeps its icon's name).
void rememberArtName(const UIImagePtr& image, const std::string& name);
