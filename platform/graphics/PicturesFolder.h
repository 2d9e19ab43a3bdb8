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

// What a save into the Pictures folder came to, in words a user can act on.
struct PicturesSave {
  std::string name;    // the new file, relative to `folder`; empty when nothing was saved
  std::string folder;  // the Pictures folder written to (empty when there is none)
  std::string why;     // when nothing was saved: the reason, one sentence
  bool saved() const { return !name.empty(); }
};

// The same save, with the folder and, on failure, the reason (an unwritable, read-only or
// full folder named as such).
PicturesSave saveImageToPicturesFolder(const UIImagePtr& image, CGFloat quality = 0.9);

// The reason text for a failed write into `folder` that ended with the errno value `error`
// (0 when the cause is unknown).
std::string picturesSaveFailureText(int error, const std::string& folder);
