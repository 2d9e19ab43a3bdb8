#pragma once
// A face catalogue: the stored faces of a read-only built-in folder under the resource path,
// followed by those of a user folder under the documents directory.

#include <cstdint>
#include <string>
#include <vector>

#include "faceswap/CarObj.h"
#include "faceswap/LandmarkDetection.h"

class CarList {
 public:
  CarList() = default;
  CarList(std::string repath, std::string docpath, std::string keyext,
          LandmarkDetection detect = {})
      : repath(std::move(repath)),
        docpath(std::move(docpath)),
        keyext(std::move(keyext)),
        detect(std::move(detect)) {}

  std::int32_t ar1count = 0;    // built-in items, set by load
  std::int32_t ar2count = 0;    // user items found by load; later adds and removes keep it
  std::string repath;           // built-in folder, relative to the resource path
  std::string docpath;          // user folder, relative to the documents directory
  std::string keyext;           // extension that makes an item ("jpg")
  std::vector<std::string> ar;  // built-in names, then user names
  // Finds the landmarks of a face whose point file is missing or damaged.
  LandmarkDetection detect;

  static std::string resDir();
  static std::string docDir();
  // Base names of the entries of `folder` named BASE.EXT with exactly one dot and EXT equal
  // to `ext`, in byte-wise order; empty when the folder cannot be read.
  static std::vector<std::string> listFile(const std::string& folder, const std::string& ext);
  // The cleaning step of load, on any folder; `keyext` names the photos. Returns how many
  // files it removed.
  static int removeLeftovers(const std::string& folder, const std::string& keyext);

  // The folder of item `index`: built-in below ar1count, the user folder from there on.
  std::string dpath(std::int32_t index) const;
  // Lists both folders. First it clears what interrupted saves left in the user folder:
  // temporary files of a point file or photo ("NAME.pt.XXXXXX", "NAME.jpg.XXXXXX") and point
  // files without their photo, once they are a minute old (a younger one may belong to a
  // save still under way in another process). A face with its photo is never touched.
  void load();
  // The stored face at `index`, or null when the index is out of range.
  CarObjPtr loadObj(std::int32_t index) const;
  // Names the face "F" and the local time, saves it into the user folder and appends the
  // name. A face added within the same second as another gets "_02", "_03", ... after the
  // time, so no face overwrites another. False, with nothing appended, when the face
  // could not be written.
  bool addObj(CarObj& car);
  // Rewrites the point file of the user item named like `car`. False, writing nothing, for
  // a built-in item or a name not in the catalogue.
  bool updateObj(const CarObj& car);
  // Deletes the user item `name` (its files and its entry). False, changing nothing, for a
  // built-in item or a name not in the catalogue.
  bool removeObj(const std::string& name);

 private:
  std::int32_t userIndexOf(const std::string& name) const;
};
