/*
 * Turns a picture into JPEG bytes, finds the destination folder and hands the bytes to the file
 * writer, stopping at the first step that fails with one sentence saying why. The order shows in
 * the result: a picture that is null or cannot be encoded leaves the folder empty as well as the
 * name. The short form runs the same path and keeps just the name, so its callers lose the reason.
 */
#include "platform/graphics/PicturesFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/foundation/FileSystem.h"

std::string saveImageToPictures(const UIImagePtr& image, CGFloat quality) {
  return saveImageToPicturesFolder(image, quality).name;
}

std::string picturesSaveFailureText(int error, const std::string& folder) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "The Pictures folder " + folder + " is not writable.";
    case EROFS:
      return "The Pictures folder " + folder + " is on a read-only disk.";
    case ENOSPC:
    case EDQUOT:
      return "The disk holding the Pictures folder " + folder + " is full.";
    case 0:
      return "The picture could not be written into " + folder + ".";
    default:
      return "The picture could not be written into " + folder + ": " + std::strerror(error) + ".";
  }
}

PicturesSave saveImageToPicturesFolder(const UIImagePtr& image, CGFloat quality) {
  PicturesSave result;
  if (!image) {
    result.why = "There is no picture to save.";
    return result;
  }
  const std::vector<std::uint8_t> jpeg = UIImageJPEGRepresentation(image, quality);
  if (jpeg.empty()) {
    std::fprintf(stderr, "saveImageToPictures: the image could not be encoded\n");
    result.why = "The picture could not be encoded as JPEG.";
    return result;
  }
  result.folder = picturesDirectory();
  if (result.folder.empty()) {
    result.why =
        "There is no Pictures folder: it could not be made (FACESWAP_PICTURES_DIR chooses "
        "another).";
    return result;
  }
  // The writer leaves the failing call's errno in place; nothing else runs in between.
  errno = 0;
  result.name = saveJPEGDataToPictures(jpeg);
  // With errno zeroed before the write, a failure that sets no error number reaches case 0 and its
  // general sentence, not a stale error from earlier work.
  if (result.name.empty()) result.why = picturesSaveFailureText(errno, result.folder);
  return result;
}
