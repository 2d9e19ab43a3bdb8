#pragma once
// Saving images where the desktop keeps the user's photos: the Linux counterpart of saving to
// the phone's photo library.

#include <string>

#include "platform/graphics/UIImage.h"

// Encodes the image as JPEG (orientation applied) and saves it as a new file in
// picturesDirectory() (see platform/foundation/FileSystem.h): atomically, never over an
// existing file. Returns the path relative to the Pictures folder ("IMG_..._1.jpg"), or empty
// when the image is null, cannot be encoded or cannot be written.
std::string saveImageToPictures(const UIImagePtr& image, CGFloat quality = 0.9);
