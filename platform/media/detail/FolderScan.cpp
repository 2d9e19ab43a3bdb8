/*
 * Turns a folder tree into an immutable library snapshot and answers album queries from it. A scan
 * walks the tree, sorts what it finds by relative path, reuses the previous snapshot's objects
 * where nothing changed and reads the headers of the rest, on several threads when there are many.
 * Queries then pick assets from the snapshot alone, without touching the disk. The relative path
 * is the key throughout: it names the asset, matches favourites, decides album membership and maps
 * back to a file.
 */
#include "platform/media/detail/FolderScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/media/detail/ImageHeader.h"
#include "platform/media/detail/VideoProbe.h"

namespace photo_library_detail {
namespace {

// The root is depth 0, so folders down to depth 31 are read. Each level keeps its directory open
// while its children are walked, so this also bounds the open descriptors.
constexpr int kMaxDepth = 32;

// The path relative to the root, with the file status taken during the walk, so that later steps
// need no second stat.
struct FoundFile {
  std::string identifier;
  struct stat info;
};

// Kept as an integer because stamps are compared for equality: a double near 1.7e9 seconds can
// only tell apart steps of about 0.24 microseconds.
std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9; }

// Takes over dirFd: closedir releases it at the end, or close does when fdopendir fails. `prefix`
// is empty for the root and ends in a slash below it, so "Trips/" and "a.jpg" give "Trips/a.jpg".
void walk(int dirFd, const std::string& prefix, int depth, std::vector<FoundFile>& files,
          std::vector<std::string>* folders) {
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat info;
    // Not following links makes a symlink neither a folder nor a regular file here, so both
    // branches below pass it by.
    if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      // Recorded before its contents are read, so an empty folder still becomes an album. Deeper
      // calls get a null list, which keeps albums to the first level.
      if (folders) folders->push_back(name);
      if (depth + 1 >= kMaxDepth) continue;
      // Opened relative to the parent's descriptor and without following links: if the entry is
      // swapped for a symlink after the stat, the open fails and the walk stays inside the root.
      const int child =
          ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walk(child, prefix + name + "/", depth + 1, files, nullptr);
    } else if (S_ISREG(info.st_mode) && (hasPictureExtension(name) || hasVideoExtension(name))) {
      files.push_back({prefix + name, info});
    }
  }
  ::closedir(dir);
}

// A file that is missing or cannot be read gives an empty set, so nothing is a favourite. Carriage
// returns are dropped so that lists with Windows line ends still match, and a last line without a
// newline counts.
std::set<std::string> readFavourites(const std::string& path) {
  std::set<std::string> favourites;
  std::vector<std::uint8_t> bytes;
  // One identifier a line: a megabyte lists tens of thousands of photos.
  constexpr std::size_t kMaxFavouritesBytes = 1 << 20;
  if (path.empty() || !readFileContents(path, bytes, kMaxFavouritesBytes)) return favourites;
  std::string line;
  for (std::uint8_t byte : bytes) {
    if (byte == '\n') {
      if (!line.empty()) favourites.insert(line);
      line.clear();
    } else if (byte != '\r') {
      line += static_cast<char>(byte);
    }
  }
  if (!line.empty()) favourites.insert(line);
  return favourites;
}

PHAsset::Fields fieldsFor(const std::string& root, const FoundFile& file, bool favourite) {
  PHAsset::Fields f;
  f.localIdentifier = file.identifier;
  f.filePath = root + "/" + file.identifier;
  f.mediaType = hasVideoExtension(file.identifier) ? PHAssetMediaTypeVideo : PHAssetMediaTypeImage;
  f.modificationDate = seconds(file.info.st_mtim);
  // Copying a file in may preserve an old modification time, but the status change time is set by
  // the copy. A photo from 2015 copied today therefore counts as added today.
  f.addedDate = std::max(f.modificationDate, seconds(file.info.st_ctim));
  f.fileSize = static_cast<std::int64_t>(file.info.st_size);
  f.fileStamp = nanoseconds(file.info.st_mtim);
  f.favorite = favourite;
  return f;
}

void readHeaderInto(PHAsset::Fields& f) {
  if (f.mediaType == PHAssetMediaTypeVideo) {
    // Movies are probed in the background (PHPhotoLibrary); a scan only takes what is known.
    f.creationDate = f.modificationDate;
    // The defaults are set first, so cached facts can replace them. An asset left unprobed is not
    // reused by scanFolder, so the next scan looks for its facts again.
    f.probed = false;
    if (auto facts = cachedVideoFacts(f.filePath, f.fileStamp, f.fileSize))
      applyVideoFacts(f, *facts);
    return;
  }
  const ImageHeader header = readImageHeader(f.filePath);
  f.exifOrientation = header.exifOrientation;
  // Orientations 5 to 8 include a quarter turn, so the displayed size swaps the stored one: 4000 x
  // 3000 with orientation 6 becomes 3000 x 4000.
  const bool transposed = header.exifOrientation >= 5;
  f.pixelWidth = transposed ? header.height : header.width;
  f.pixelHeight = transposed ? header.width : header.height;
  f.creationDate = header.dateTimeOriginal.value_or(f.modificationDate);
}

std::vector<PHAssetCollectionPtr> smartAlbumsReusing(const LibrarySnapshot* previous) {
  // Smart albums do not depend on the folder's contents, so successive snapshots share the same
  // objects.
  if (previous && !previous->smartAlbums.empty()) return previous->smartAlbums;
  static const std::pair<PHAssetCollectionSubtype, const char*> kSmart[] = {
      {PHAssetCollectionSubtypeSmartAlbumFavorites, "Favorites"},
      {PHAssetCollectionSubtypeSmartAlbumRecentlyAdded, "Recently Added"},
      {PHAssetCollectionSubtypeSmartAlbumVideos, "Videos"},
      {PHAssetCollectionSubtypeSmartAlbumSlomoVideos, "Slo-mo"},
      {PHAssetCollectionSubtypeSmartAlbumTimelapses, "Time-lapse"},
      {PHAssetCollectionSubtypeSmartAlbumBursts, "Bursts"},
      {PHAssetCollectionSubtypeSmartAlbumPanoramas, "Panoramas"},
  };
  std::vector<PHAssetCollectionPtr> albums;
  for (const auto& [subtype, title] : kSmart)
    albums.push_back(std::make_shared<const PHAssetCollection>(
        "smart/" + std::to_string(subtype), title, PHAssetCollectionTypeSmartAlbum, subtype));
  return albums;
}

}  // namespace

std::string canonicalFolder(const std::string& path) {
  if (path.empty()) return {};
  // With a null buffer realpath allocates the result, which has to be released with free.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string result = resolved;
  std::free(resolved);
  struct stat info;
  if (::stat(result.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  return result;
}

std::optional<std::string> resolveLocalIdentifier(const std::string& canonicalRoot,
                                                  const std::string& identifier) {
  // A NUL byte would end the path early in the C calls, so the file checked would not be the one
  // the whole string names.
  if (canonicalRoot.empty() || identifier.empty() || identifier.front() == '/' ||
      identifier.find('\0') != std::string::npos)
    return std::nullopt;
  std::size_t start = 0;
  // The comparison includes the end so that a trailing slash is caught: for "a/" the second round
  // starts at 2, equal to the size, finds an empty part and refuses. For "a" the start moves to 2,
  // past the size of 1, and the loop ends.
  while (start <= identifier.size()) {
    std::size_t slash = identifier.find('/', start);
    if (slash == std::string::npos) slash = identifier.size();
    const std::string part = identifier.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    start = slash + 1;
  }
  const std::string path = canonicalRoot + "/" + identifier;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  const std::string canonical = resolved;
  std::free(resolved);
  // A canonical path that differs means a symlink somewhere on the way, possibly out of the
  // root; such identifiers are refused even when they happen to land inside.
  if (canonical != path) return std::nullopt;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return path;
}

// An empty root, or one that cannot be opened, gives a snapshot without assets or user albums.
// `previous` may be null, in which case every object is made afresh.
std::shared_ptr<const LibrarySnapshot> scanFolder(const std::string& canonicalRoot,
                                                  const std::string& favouritesFile,
                                                  const LibrarySnapshot* previous, double now) {
  auto snapshot = std::make_shared<LibrarySnapshot>();
  snapshot->scannedAt = now;
  snapshot->favourites = readFavourites(favouritesFile);
  snapshot->smartAlbums = smartAlbumsReusing(previous);

  std::vector<FoundFile> files;
  std::vector<std::string> folders;
  const int rootFd = canonicalRoot.empty()
                         ? -1
                         : ::open(canonicalRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd >= 0) walk(rootFd, "", 0, files, &folders);
  // readdir gives no fixed order; sorting makes the order of assets and albums the same from scan
  // to scan.
  std::sort(files.begin(), files.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.identifier < b.identifier; });
  std::sort(folders.begin(), folders.end());

  std::map<std::string, PHAssetPtr> before;
  if (previous)
    for (const auto& asset : previous->assets) before[asset->localIdentifier()] = asset;

  // Slots are filled by index, so reused and newly read assets end up in sorted order whichever
  // thread finishes first.
  snapshot->assets.resize(files.size());
  std::vector<std::size_t> unread;
  std::vector<PHAsset::Fields> fresh(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool favourite = snapshot->favourites.count(files[i].identifier) > 0;
    auto old = before.find(files[i].identifier);
    // Assets are shared as const, so a changed favourite mark needs a new object even when the
    // file itself is unchanged.
    if (old != before.end() && old->second->fileStamp() == nanoseconds(files[i].info.st_mtim) &&
        old->second->fileSize() == static_cast<std::int64_t>(files[i].info.st_size) &&
        old->second->isFavorite() == favourite && old->second->isProbed()) {
      snapshot->assets[i] = old->second;
      continue;
    }
    fresh[i] = fieldsFor(canonicalRoot, files[i], favourite);
    unread.push_back(i);
  }
  // Headers are small reads, but a first scan of thousands of files is worth spreading.
  std::atomic<std::size_t> next{0};
  // fetch_add gives each position to exactly one thread, and each position leads to a different
  // element of `fresh`, so the workers need no lock.
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < unread.size();) readHeaderInto(fresh[unread[k]]);
  };
  // Fewer than 64 files are read on the calling thread alone. Otherwise up to 7 helpers join it;
  // if the hardware count is unknown it is 0, and the caller still does all the work.
  const std::size_t threads =
      unread.size() < 64 ? 0 : std::min<std::size_t>(7, std::thread::hardware_concurrency());
  std::vector<std::thread> helpers;
  for (std::size_t t = 0; t < threads; ++t) helpers.emplace_back(work);
  work();
  // The helpers must be done before `fresh` is read below, and before the locals they hold by
  // reference go away.
  for (auto& helper : helpers) helper.join();
  for (std::size_t i : unread) snapshot->assets[i] = std::make_shared<const PHAsset>(fresh[i]);

  // userAlbums and userAlbumFolders run in parallel: the same index in both means the same album.
  // The folder name decides whether an album object is carried over.
  std::map<std::string, PHAssetCollectionPtr> oldAlbums;
  if (previous)
    for (std::size_t i = 0; i < previous->userAlbums.size(); ++i)
      oldAlbums[previous->userAlbumFolders[i]] = previous->userAlbums[i];
  for (const auto& folder : folders) {
    auto old = oldAlbums.find(folder);
    snapshot->userAlbums.push_back(old != oldAlbums.end()
                                       ? old->second
                                       : std::make_shared<const PHAssetCollection>(
                                             "album/" + folder, folder, PHAssetCollectionTypeAlbum,
                                             PHAssetCollectionSubtypeAlbumRegular));
    snapshot->userAlbumFolders.push_back(folder);
  }
  return snapshot;
}

void sortAndFilter(std::vector<PHAssetPtr>& assets, const PHFetchOptions& options) {
  // With the filter on, an empty list of media types removes everything.
  if (options.filterMediaTypes) {
    std::erase_if(assets, [&](const PHAssetPtr& asset) {
      return std::find(options.mediaTypes.begin(), options.mediaTypes.end(), asset->mediaType()) ==
             options.mediaTypes.end();
    });
  }
  if (options.sortByCreationDate) {
    const bool ascending = options.ascending;
    std::stable_sort(assets.begin(), assets.end(),
                     [ascending](const PHAssetPtr& a, const PHAssetPtr& b) {
                       // Equal dates fall back to the identifier, which is unique within a
                       // snapshot, so the order is fully determined and descending is the exact
                       // reverse of ascending.
                       if (a->creationDate() != b->creationDate())
                         return ascending ? a->creationDate() < b->creationDate()
                                          : a->creationDate() > b->creationDate();
                       return ascending ? a->localIdentifier() < b->localIdentifier()
                                        : a->localIdentifier() > b->localIdentifier();
                     });
  }
}

std::vector<PHAssetPtr> evaluateAssets(const LibrarySnapshot& snapshot,
                                       const PHAssetCollection* collection,
                                       const PHFetchOptions& options) {
  std::vector<PHAssetPtr> assets;
  if (!collection) {
    assets = snapshot.assets;
    // The whole library without a requested sort comes oldest first, whatever `ascending` says.
    // Albums without one keep the snapshot's identifier order.
    if (!options.sortByCreationDate) {
      PHFetchOptions byDate = options;
      byDate.sortByCreationDate = true;
      byDate.ascending = true;
      sortAndFilter(assets, byDate);
      return assets;
    }
  } else if (collection->assetCollectionType() == PHAssetCollectionTypeAlbum) {
    const std::string& id = collection->localIdentifier();
    // "album/Trips" becomes "Trips/". The closing slash keeps "Trips2/a.jpg" out, while
    // "Trips/day1/b.jpg" in a nested folder is included.
    const std::string prefix = id.substr(id.find('/') + 1) + "/";
    for (const auto& asset : snapshot.assets)
      if (asset->localIdentifier().compare(0, prefix.size(), prefix) == 0) assets.push_back(asset);
  } else {
    for (const auto& asset : snapshot.assets) {
      switch (collection->assetCollectionSubtype()) {
        case PHAssetCollectionSubtypeSmartAlbumFavorites:
          if (asset->isFavorite()) assets.push_back(asset);
          break;
        case PHAssetCollectionSubtypeSmartAlbumRecentlyAdded:
          // Measured from the time of the scan rather than the current time, so one snapshot gives
          // the same answer whenever it is asked.
          if (asset->addedDate() >= snapshot.scannedAt - kRecentlyAddedSeconds)
            assets.push_back(asset);
          break;
        case PHAssetCollectionSubtypeSmartAlbumVideos:
          if (asset->mediaType() == PHAssetMediaTypeVideo) assets.push_back(asset);
          break;
        case PHAssetCollectionSubtypeSmartAlbumSlomoVideos:
          if (asset->mediaType() == PHAssetMediaTypeVideo &&
              (asset->mediaSubtypes() & PHAssetMediaSubtypeVideoHighFrameRate))
            assets.push_back(asset);
          break;
        case PHAssetCollectionSubtypeSmartAlbumUserLibrary:
          assets.push_back(asset);
          break;
        default:
          // Time-lapses, bursts and panoramas are camera features a folder
          // cannot tell apart: those albums stay empty.
          break;
      }
    }
  }
  sortAndFilter(assets, options);
  return assets;
}

}  // namespace photo_library_detail
