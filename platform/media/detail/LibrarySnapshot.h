#pragma once
// Private to the photo library: what the folder held at one scan, and the fetches over it.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/media/PHAsset.h"

namespace photo_library_detail {

inline constexpr double kRecentlyAddedSeconds = 30.0 * 24 * 3600;

struct LibrarySnapshot {
  std::vector<PHAssetPtr> assets;  // by local identifier
  // First-level folders by name; each collection's identifier is "album/" + folder name.
  std::vector<PHAssetCollectionPtr> userAlbums;
  std::vector<std::string> userAlbumFolders;      // parallel to userAlbums
  std::vector<PHAssetCollectionPtr> smartAlbums;  // the fixed smart-album order
  std::set<std::string> favourites;
  double scannedAt = 0;  // seconds since 1970
};

// The assets of the snapshot that belong to the collection (null: every asset) and pass the
// options, in the options' order (else the collection's own: by identifier; the whole library
// without an order goes by creation date, oldest first).
std::vector<PHAssetPtr> evaluateAssets(const LibrarySnapshot& snapshot,
                                       const PHAssetCollection* collection,
                                       const PHFetchOptions& options);
void sortAndFilter(std::vector<PHAssetPtr>& assets, const PHFetchOptions& options);

}  // namespace photo_library_detail
