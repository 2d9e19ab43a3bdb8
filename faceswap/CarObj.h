#pragma once
// A stored face: a photo with its landmarks, kept on disk as NAME.jpg and NAME.pt in a folder.

#include <memory>
#include <string>

#include "faceswap/LandmarkDetection.h"
#include "faceswap/PointSet.h"
#include "platform/graphics/UIImage.h"

class CarObj;
using CarObjPtr = std::shared_ptr<CarObj>;

class CarObj {
 public:
  const UIImagePtr& image() const { return image_; }
  void setImage(UIImagePtr image) { image_ = std::move(image); }
  // Empty until the face is saved or loaded.
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  mm pos() const { return pos_; }
  void setPos(const mm& pos) { pos_ = pos; }

  // Writes path/name.pt and then path/name.jpg (JPEG, quality 0.8), each through a temporary
  // file renamed into place, creating the folder first. The point file goes first, so a face
  // only appears in a listing (which goes by the JPEG) once both files are complete. False
  // when there is no image or a write failed; a failed write leaves the earlier file.
  bool save(const std::string& name, const std::string& path) const;
  // Rewrites only path/name.pt, atomically.
  bool update(const std::string& name, const std::string& path) const;
  // The image redrawn upright at scale 1, decoded into memory; null for a null image.
  static UIImagePtr decodeimg(const UIImagePtr& image);
  // Reads path/name.jpg and path/name.pt. A missing or damaged point file, or one that holds
  // no face on the photo (pointsHoldFace), is replaced: by the landmarks `detect` finds in the
  // image, or else by the default face shape fitted to it, and written back at once. False
  // when the JPEG could not be read (not a regular file, larger than a stored photo can be, or
  // damaged): the face then has no image, and its point file is left as it is.
  bool load(const std::string& name, const std::string& path, const LandmarkDetection& detect);
  // Deletes path/name.jpg, then path/name.pt. False when either was there and could not be
  // deleted.
  static bool remove(const std::string& name, const std::string& path);

  static std::string jpegPath(const std::string& name, const std::string& path);
  static std::string pointPath(const std::string& name, const std::string& path);

 private:
  UIImagePtr image_;
  std::string name_;
  mm pos_{};
};
