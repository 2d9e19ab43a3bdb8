#pragma once
// Changes to the folder photo library, made inside PHPhotoLibrary::performChanges: a video
// asset created from a movie file (copied into the folder under a new name, never over a file
// that is there) and albums (first-level folders) created by title, with new assets added to
// them. A placeholder names what a change creates; its local identifier is known once the
// change has been carried out (in the completion).

#include <memory>
#include <string>
#include <vector>

#include "platform/media/PHAsset.h"

class PHObjectPlaceholder {
 public:
  // Empty until the change that creates the object has been carried out.
  const std::string& localIdentifier() const { return localIdentifier_; }

 private:
  friend class PHPhotoLibrary;
  std::string localIdentifier_;
};
using PHObjectPlaceholderPtr = std::shared_ptr<PHObjectPlaceholder>;

class PHAssetChangeRequest {
 public:
  // A new video asset from the movie at `fileURL` (a local path or "file://" URL). Null outside
  // a change block. The file must be a movie the library reads; it is left where it is.
  static std::shared_ptr<PHAssetChangeRequest> creationRequestForAssetFromVideoAtFileURL(
      const std::string& fileURL);
  PHObjectPlaceholderPtr placeholderForCreatedAsset() const { return placeholder_; }

  // Carried out by the library.
  std::string fileURL;
  std::string albumFolder;  // set when an album request adds the asset
  PHObjectPlaceholderPtr placeholder_ = std::make_shared<PHObjectPlaceholder>();
};

class PHAssetCollectionChangeRequest {
 public:
  // A new album of this title. Null outside a change block.
  static std::shared_ptr<PHAssetCollectionChangeRequest> creationRequestForAssetCollectionWithTitle(
      const std::string& title);
  // Changes to an album the library has. Null outside a change block or for a collection that
  // is not a user album.
  static std::shared_ptr<PHAssetCollectionChangeRequest> changeRequestForAssetCollection(
      const PHAssetCollectionPtr& collection);
  PHObjectPlaceholderPtr placeholderForCreatedAssetCollection() const { return placeholder_; }
  // Adds assets created in the same change (their placeholders): their files go into the album.
  // An asset the library has already cannot join an album here, and fails the change.
  void addAssets(const std::vector<PHObjectPlaceholderPtr>& assets);

  // Carried out by the library.
  std::string title;
  std::string existingFolder;  // for a change to an album the library has
  std::vector<PHObjectPlaceholderPtr> added;
  PHObjectPlaceholderPtr placeholder_ = std::make_shared<PHObjectPlaceholder>();
};

namespace photo_library_detail {
// The requests made by the change block running on this thread, in order.
struct PendingChanges {
  std::vector<std::shared_ptr<PHAssetChangeRequest>> assets;
  std::vector<std::shared_ptr<PHAssetCollectionChangeRequest>> albums;
};
// The change collecting requests on this thread, null outside a change block.
PendingChanges*& currentPendingChanges();

// The folder name an album title becomes: '/' and control characters made '-', leading dots
// and spaces dropped (a hidden folder is no album); empty when nothing is left.
std::string albumFolderForTitle(const std::string& title);
// The name of a created video: "VID_<yyyymmdd_hhmmss>_<n>.<ext>", the source's video extension
// in lower case (else "mp4").
std::string createdVideoName(const std::string& sourcePath, const std::string& stamp, int n);
}  // namespace photo_library_detail
