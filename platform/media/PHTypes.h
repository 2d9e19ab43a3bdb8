#pragma once
// The photo library's enumerations and small records, with the platform's values.

#include <cstdint>
#include <string>
#include <vector>

enum PHAssetMediaType : int {
  PHAssetMediaTypeUnknown = 0,
  PHAssetMediaTypeImage = 1,
  PHAssetMediaTypeVideo = 2,
  PHAssetMediaTypeAudio = 3,
};

// Of a video: filmed above 50 frames a second (what the Slo-mo album lists).
enum PHAssetMediaSubtype : std::uint32_t {
  PHAssetMediaSubtypeNone = 0,
  PHAssetMediaSubtypeVideoHighFrameRate = 1u << 17,
};

enum PHAssetCollectionType : int {
  PHAssetCollectionTypeAlbum = 1,
  PHAssetCollectionTypeSmartAlbum = 2,
};

enum PHAssetCollectionSubtype : int {
  PHAssetCollectionSubtypeAlbumRegular = 2,
  PHAssetCollectionSubtypeSmartAlbumPanoramas = 201,
  PHAssetCollectionSubtypeSmartAlbumVideos = 202,
  PHAssetCollectionSubtypeSmartAlbumFavorites = 203,
  PHAssetCollectionSubtypeSmartAlbumTimelapses = 204,
  PHAssetCollectionSubtypeSmartAlbumRecentlyAdded = 206,
  PHAssetCollectionSubtypeSmartAlbumBursts = 207,
  PHAssetCollectionSubtypeSmartAlbumSlomoVideos = 208,
  PHAssetCollectionSubtypeSmartAlbumUserLibrary = 209,
  PHAssetCollectionSubtypeAny = 0x7FFFFFFF,
};

enum PHAuthorizationStatus : int {
  PHAuthorizationStatusNotDetermined = 0,
  PHAuthorizationStatusRestricted = 1,
  PHAuthorizationStatusDenied = 2,
  PHAuthorizationStatusAuthorized = 3,
  PHAuthorizationStatusLimited = 4,
};

enum PHImageContentMode : int {
  PHImageContentModeAspectFit = 0,
  PHImageContentModeAspectFill = 1,
};

// Which version of a video an AV-asset request answers with; a folder keeps only the file.
enum PHVideoRequestOptionsVersion : int {
  PHVideoRequestOptionsVersionCurrent = 0,
  PHVideoRequestOptionsVersionOriginal = 1,
};

// Why a library change failed: codes 1 (denied), 2 (restricted) and 3 (the folder cannot be
// written) mean the user has to change a setting; -1 anything else.
struct PHError {
  std::int64_t code = 0;
  std::string localizedDescription;
};

using PHImageRequestID = std::int32_t;
inline constexpr PHImageRequestID PHInvalidImageRequestID = 0;

// What a fetch keeps: "mediaType in %@" over `mediaTypes` when `filterMediaTypes` is set, and
// the order by creation date when `sortByCreationDate` is set (else the collection's own
// order: by file name).
struct PHFetchOptions {
  bool filterMediaTypes = false;
  std::vector<PHAssetMediaType> mediaTypes;
  bool sortByCreationDate = false;
  bool ascending = true;

  static PHFetchOptions mediaTypeIn(std::vector<PHAssetMediaType> types) {
    PHFetchOptions options;
    options.filterMediaTypes = true;
    options.mediaTypes = std::move(types);
    return options;
  }
  PHFetchOptions& sortedByCreationDate(bool ascendingOrder) {
    sortByCreationDate = true;
    ascending = ascendingOrder;
    return *this;
  }
};
