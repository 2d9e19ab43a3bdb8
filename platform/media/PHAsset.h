#pragma once
// Assets and collections of the folder photo library. An asset is one picture or video file
// below the library's root; its local identifier is its path relative to the root. Both are
// immutable snapshots: a file that changes on disk becomes a new asset object with the same
// identifier.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/PHFetchResult.h"
#include "platform/media/PHTypes.h"

class PHAsset;
class PHAssetCollection;
using PHAssetPtr = std::shared_ptr<const PHAsset>;
using PHAssetCollectionPtr = std::shared_ptr<const PHAssetCollection>;

class PHAsset {
 public:
  struct Fields {
    std::string localIdentifier;  // path relative to the library's root
    std::string filePath;         // absolute, canonical
    PHAssetMediaType mediaType = PHAssetMediaTypeImage;
    std::int64_t pixelWidth = 0;  // upright, EXIF orientation applied; 0 when unreadable
    std::int64_t pixelHeight = 0;
    int exifOrientation = 1;
    double creationDate = 0;      // seconds since 1970: EXIF DateTimeOriginal, else mtime
    double modificationDate = 0;  // the file's mtime
    double addedDate = 0;         // when the file arrived in the folder (latest of mtime, ctime)
    double duration = 0;          // seconds; 0 for pictures and for videos not yet probed
    float frameRate = 0;          // a video's average frames a second; 0 when unknown
    std::uint32_t mediaSubtypes = PHAssetMediaSubtypeNone;
    // Videos are listed at once and probed in the background: until then duration, frame
    // rate and size are unknown. A probed file that is no movie we read stays unreadable.
    bool probed = true;
    bool readable = true;
    std::int64_t fileSize = 0;
    std::int64_t fileStamp = 0;  // mtime in nanoseconds: with the path, the thumbnail cache key
    bool favorite = false;
  };

  explicit PHAsset(Fields fields) : f_(std::move(fields)) {}

  const std::string& localIdentifier() const { return f_.localIdentifier; }
  const std::string& filePath() const { return f_.filePath; }
  PHAssetMediaType mediaType() const { return f_.mediaType; }
  std::int64_t pixelWidth() const { return f_.pixelWidth; }
  std::int64_t pixelHeight() const { return f_.pixelHeight; }
  int exifOrientation() const { return f_.exifOrientation; }
  double creationDate() const { return f_.creationDate; }
  double modificationDate() const { return f_.modificationDate; }
  double addedDate() const { return f_.addedDate; }
  double duration() const { return f_.duration; }
  float frameRate() const { return f_.frameRate; }
  std::uint32_t mediaSubtypes() const { return f_.mediaSubtypes; }
  bool isProbed() const { return f_.probed; }
  bool isReadable() const { return f_.readable; }
  const Fields& fields() const { return f_; }
  std::int64_t fileSize() const { return f_.fileSize; }
  std::int64_t fileStamp() const { return f_.fileStamp; }
  bool isFavorite() const { return f_.favorite; }

  // Fetches from the shared library (PHPhotoLibrary::sharedPhotoLibrary()).
  // Every asset of the library that the options keep, by creation date when no order is asked.
  static PHFetchResultPtr<PHAsset> fetchAssetsWithOptions(const PHFetchOptions& options);
  static PHFetchResultPtr<PHAsset> fetchAssetsInAssetCollection(
      const PHAssetCollectionPtr& collection, const PHFetchOptions& options);
  // Identifiers that do not name a picture inside the root (absolute paths, "..", symlinks,
  // missing files) are left out.
  static PHFetchResultPtr<PHAsset> fetchAssetsWithLocalIdentifiers(
      const std::vector<std::string>& identifiers, const PHFetchOptions& options);

 private:
  Fields f_;
};

class PHAssetCollection {
 public:
  PHAssetCollection(std::string localIdentifier, std::string localizedTitle,
                    PHAssetCollectionType type, PHAssetCollectionSubtype subtype)
      : localIdentifier_(std::move(localIdentifier)),
        localizedTitle_(std::move(localizedTitle)),
        type_(type),
        subtype_(subtype) {}

  const std::string& localIdentifier() const { return localIdentifier_; }
  const std::string& localizedTitle() const { return localizedTitle_; }
  PHAssetCollectionType assetCollectionType() const { return type_; }
  PHAssetCollectionSubtype assetCollectionSubtype() const { return subtype_; }

  // The first-level folders of the library, by name, empty ones included.
  static PHFetchResultPtr<PHAssetCollection> fetchTopLevelUserCollectionsWithOptions(
      const PHFetchOptions& options);
  // Smart albums: favourites, recently added (30 days), videos, slow-motion, time-lapses,
  // bursts and panoramas, in that order; the subtype Any lists them all.
  static PHFetchResultPtr<PHAssetCollection> fetchAssetCollectionsWithType(
      PHAssetCollectionType type, PHAssetCollectionSubtype subtype, const PHFetchOptions& options);

 private:
  std::string localIdentifier_;
  std::string localizedTitle_;
  PHAssetCollectionType type_;
  PHAssetCollectionSubtype subtype_;
};
