/*
 * Keeps a snapshot of a picture folder and answers fetches from it, replacing the snapshot when
 * files change or video details arrive. Monitor events are gathered by a timer into a reload,
 * which scans in the background and publishes on the main queue; publishing tells the observers
 * and starts a probe of unprobed videos, whose batches are merged and published the same way.
 * Instance state is shared under lock_ and process-wide state under sharedLock; neither is
 * recursive, so methods release them before calling one another. Background work holds the library
 * weakly, so an instance must be owned by a shared_ptr, as make ensures.
 */
#include "platform/media/PHPhotoLibrary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/media/detail/FileMonitor.h"
#include "platform/media/detail/FolderScan.h"
#include "platform/media/detail/VideoProbe.h"

using photo_library_detail::LibrarySnapshot;

namespace {

std::mutex sharedLock;  // guards sharedLibrary, defaultRoot, authorizationOverride, promptAnswer
std::shared_ptr<PHPhotoLibrary> sharedLibrary;
std::string defaultRoot;
std::optional<PHAuthorizationStatus> authorizationOverride;
PHAuthorizationStatus promptAnswer = PHAuthorizationStatusAuthorized;

// Seconds since the Unix epoch with the fraction kept, handed to each scan as the current time.
double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Makes each missing parent in turn, then the folder itself: "/a/b" makes "/a" and then "/a/b".
// The search starts at index 1 so that a leading slash doesn't yield an empty first name. A name
// that already exists counts as made; any other failure stops the walk.
bool makeFolders(const std::string& path) {
  if (path.empty()) return false;
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string folder = slash == std::string::npos ? path : path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// Decides whether publish has anything to report. Lists are compared element by element, so a
// different order counts as a change; smart albums take no part.
bool sameContents(const LibrarySnapshot& a, const LibrarySnapshot& b) {
  return a.assets == b.assets && a.userAlbums == b.userAlbums && a.favourites == b.favourites;
}

}  // namespace

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::make(Settings settings) {
  return std::shared_ptr<PHPhotoLibrary>(new PHPhotoLibrary(std::move(settings)));
}

PHPhotoLibrary::PHPhotoLibrary(Settings settings) : settings_(std::move(settings)) {
  struct stat info;
  // Only a folder that is really absent is made. Other stat failures, such as a refused parent,
  // leave the disk untouched.
  if (!settings_.root.empty() && ::stat(settings_.root.c_str(), &info) != 0 && errno == ENOENT &&
      !makeFolders(settings_.root))
    std::fprintf(stderr, "Photo library: cannot make %s\n", settings_.root.c_str());
  // Resolved after the folder has been made, because a missing folder has no canonical path and
  // would leave root_ empty.
  root_ = photo_library_detail::canonicalFolder(settings_.root);
}

double PHPhotoLibrary::wallClock() { return wallSeconds(); }

// Drops a rescan still waiting on its delay. The timer's closure holds a weak pointer, so it never
// keeps the library alive.
PHPhotoLibrary::~PHPhotoLibrary() { RunLoop::main().cancelTimer(timer_); }

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::sharedPhotoLibrary() {
  {
    std::lock_guard<std::mutex> guard(sharedLock);
    if (sharedLibrary) return sharedLibrary;
  }
  // Built with sharedLock released, since defaultSettings takes that lock itself. A caller that
  // loses the race drops its own instance and returns the stored one.
  auto made = make(defaultSettings());
  std::lock_guard<std::mutex> guard(sharedLock);
  if (!sharedLibrary) sharedLibrary = std::move(made);  // the first of two racing callers wins
  return sharedLibrary;
}

// Passing null makes the next sharedPhotoLibrary call build a new library over the default
// settings.
void PHPhotoLibrary::setSharedPhotoLibrary(std::shared_ptr<PHPhotoLibrary> library) {
  std::lock_guard<std::mutex> guard(sharedLock);
  sharedLibrary = std::move(library);
}

PHPhotoLibrary::Settings PHPhotoLibrary::defaultSettings() {
  Settings settings;
  {
    std::lock_guard<std::mutex> guard(sharedLock);
    settings.root = defaultRoot;
  }
  if (settings.root.empty()) settings.root = picturesDirectory();
  const std::string defaults = NSUserDefaults::standardUserDefaults().path();
  // Keeps everything up to and including the last slash: "/home/u/app/defaults" gives
  // "/home/u/app/photo-favourites". Without a slash, rfind gives npos, npos + 1 wraps to 0, and
  // the bare file name remains.
  settings.favouritesFile = defaults.substr(0, defaults.rfind('/') + 1) + "photo-favourites";
  return settings;
}

void PHPhotoLibrary::setDefaultRoot(std::string root) {
  std::lock_guard<std::mutex> guard(sharedLock);
  defaultRoot = std::move(root);
}

PHAuthorizationStatus PHPhotoLibrary::folderAuthorizationStatus() const {
  // Listing a folder needs read permission and reaching the files in it needs search permission,
  // so both are required.
  if (root_.empty() || ::access(root_.c_str(), R_OK | X_OK) != 0)
    return PHAuthorizationStatusDenied;
  return PHAuthorizationStatusAuthorized;
}

PHAuthorizationStatus PHPhotoLibrary::authorizationStatus() {
  {
    std::lock_guard<std::mutex> guard(sharedLock);
    // The guard ends with this block because sharedPhotoLibrary below locks the same mutex.
    if (authorizationOverride) return *authorizationOverride;
  }
  return sharedPhotoLibrary()->folderAuthorizationStatus();
}

void PHPhotoLibrary::requestAuthorization(std::function<void(PHAuthorizationStatus)> handler) {
  PHAuthorizationStatus answer;
  {
    std::lock_guard<std::mutex> guard(sharedLock);
    // With an override set, the prompt's answer is used and not the overriding status.
    // NotDetermined doubles as the mark for "ask the folder", so a prompt answer of that value
    // also falls through to the folder's status.
    answer = authorizationOverride ? promptAnswer : PHAuthorizationStatusNotDetermined;
  }
  if (answer == PHAuthorizationStatusNotDetermined)
    answer = sharedPhotoLibrary()->folderAuthorizationStatus();
  // The status is settled on the calling thread; only the delivery is asynchronous. An empty
  // handler is accepted.
  DispatchQueue::global().async([handler = std::move(handler), answer] {
    if (handler) handler(answer);
  });
}

void PHPhotoLibrary::setAuthorizationOverride(std::optional<PHAuthorizationStatus> status,
                                              PHAuthorizationStatus answer) {
  std::lock_guard<std::mutex> guard(sharedLock);
  authorizationOverride = status;
  promptAnswer = answer;
}

// The monitor starts with the first observer, so a library nobody observes doesn't watch its
// folder. Duplicates aren't filtered: an observer registered twice is told twice.
void PHPhotoLibrary::registerChangeObserver(
    const std::shared_ptr<PHPhotoLibraryChangeObserver>& observer) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    observers_.push_back(observer);
  }
  startMonitor();
}

void PHPhotoLibrary::unregisterChangeObserver(const PHPhotoLibraryChangeObserver* observer) {
  std::lock_guard<std::mutex> guard(lock_);
  // Also sweeps out entries whose observer has already gone, and removes every registration of the
  // given one.
  std::erase_if(observers_, [observer](const std::weak_ptr<PHPhotoLibraryChangeObserver>& weak) {
    auto strong = weak.lock();
    return !strong || strong.get() == observer;
  });
}

bool PHPhotoLibrary::monitoring() const {
  std::lock_guard<std::mutex> guard(lock_);
  return monitor_ && monitor_->running();
}

void PHPhotoLibrary::startMonitor() {
  std::lock_guard<std::mutex> guard(lock_);
  // One monitor serves the library for its whole life; later registrations return here, as does a
  // library without a usable root.
  if (monitor_ || root_.empty()) return;
  std::weak_ptr<PHPhotoLibrary> weak = weak_from_this();
  monitor_ = std::make_unique<photo_library_detail::FileMonitor>(root_, [weak] {
    // Moves to the main queue before touching the library, as scheduleRescan must run on the main
    // thread.
    DispatchQueue::main().async([weak] {
      if (auto library = weak.lock()) library->scheduleRescan();
    });
  });
}

// Each event restarts the delay, so a burst ends in one reload. With 0.25 seconds, events at 0 and
// 0.1 lead to a single reload at about 0.35.
void PHPhotoLibrary::scheduleRescan() {
  std::weak_ptr<PHPhotoLibrary> weak = weak_from_this();
  std::lock_guard<std::mutex> guard(lock_);
  RunLoop::main().cancelTimer(timer_);
  timer_ = RunLoop::main().addTimer(settings_.changeDelaySeconds, [weak] {
    if (auto library = weak.lock()) library->reload();
  });
}

std::shared_ptr<const LibrarySnapshot> PHPhotoLibrary::snapshot() {
  std::shared_ptr<const LibrarySnapshot> current;
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!snapshot_) {
      // The first scan runs with lock_ held, so other callers arriving meanwhile wait for its
      // result and don't scan again.
      snapshot_ =
          photo_library_detail::scanFolder(root_, settings_.favouritesFile, nullptr, wallSeconds());
      first = true;
    }
    current = snapshot_;
  }
  // Called after the lock is released because probeVideos takes lock_ itself.
  if (first) probeVideos();
  return current;
}

bool PHPhotoLibrary::probingVideos() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Stays true until the probe's closing task has run on the main queue, even if the last asset
  // has been merged by then.
  if (probing_) return true;
  if (!snapshot_) return false;
  return std::any_of(snapshot_->assets.begin(), snapshot_->assets.end(),
                     [](const PHAssetPtr& asset) { return !asset->isProbed(); });
}

// At most one probe runs. A call made during it only sets probeAgain_, and the closing task then
// looks at the snapshot afresh, which picks up videos found by a scan in between.
void PHPhotoLibrary::probeVideos() {
  std::vector<PHAssetPtr> unprobed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!snapshot_) return;
    if (probing_) {
      probeAgain_ = true;
      return;
    }
    for (const auto& asset : snapshot_->assets)
      if (!asset->isProbed()) unprobed.push_back(asset);
    if (unprobed.empty()) return;
    probing_ = true;
  }
  // Batches reach the screens while slower files are still being read.
  constexpr double kProbeBatchSeconds = 0.15;
  std::weak_ptr<PHPhotoLibrary> weak = weak_from_this();
  DispatchQueue::global().async([weak, unprobed] {
    photo_library_detail::probeVideoAssets(
        unprobed, kProbeBatchSeconds, [weak](std::vector<PHAssetPtr> batch) {
          DispatchQueue::main().async([weak, batch = std::move(batch)] {
            if (auto library = weak.lock()) library->mergeProbed(batch);
          });
        });
    // Posted after the probing call returns, so the running flag is cleared on the main queue,
    // where the batches are merged too.
    DispatchQueue::main().async([weak] {
      auto library = weak.lock();
      if (!library) return;
      bool again;
      {
        std::lock_guard<std::mutex> guard(library->lock_);
        library->probing_ = false;
        // Read and cleared in the same locked step as probing_, so that a request coming from
        // another thread is either seen here or finds no probe running and starts one.
        again = library->probeAgain_;
        library->probeAgain_ = false;
      }
      if (again) library->probeVideos();
    });
  });
}

void PHPhotoLibrary::mergeProbed(const std::vector<PHAssetPtr>& probed) {
  std::shared_ptr<LibrarySnapshot> merged;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!snapshot_) return;
    // Works on a copy because published snapshots are shared with readers that hold no lock and
    // must not see them change.
    merged = std::make_shared<LibrarySnapshot>(*snapshot_);
  }
  bool any = false;
  for (const auto& asset : probed) {
    // The binary search relies on the snapshot's assets being sorted by local identifier.
    // Replacing an asset by one with the same identifier keeps that order.
    auto found = std::lower_bound(
        merged->assets.begin(), merged->assets.end(), asset->localIdentifier(),
        [](const PHAssetPtr& a, const std::string& id) { return a->localIdentifier() < id; });
    // A file rewritten since the probe began is probed again from the newer scan.
    if (found == merged->assets.end() || (*found)->localIdentifier() != asset->localIdentifier() ||
        (*found)->fileStamp() != asset->fileStamp() || (*found)->fileSize() != asset->fileSize() ||
        (*found)->isProbed())
      continue;
    *found = asset;
    any = true;
  }
  // A batch that matched nothing is dropped without a new snapshot or any notice to observers.
  if (any) publish(merged);
}

// At most one background scan runs. Calls made during it collapse into one: three reloads while
// scanning cause a single further scan.
void PHPhotoLibrary::reload() {
  std::shared_ptr<const LibrarySnapshot> previous = snapshot();
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (scanning_) {
      rescanAgain_ = true;
      return;
    }
    scanning_ = true;
  }
  std::weak_ptr<PHPhotoLibrary> weak = weak_from_this();
  DispatchQueue::global().async(
      [weak, previous, root = root_, favourites = settings_.favouritesFile] {
        auto scanned =
            photo_library_detail::scanFolder(root, favourites, previous.get(), wallSeconds());
        DispatchQueue::main().async([weak, scanned] {
          auto library = weak.lock();
          if (!library) return;
          // Published while scanning_ is still set, so an observer that calls reload from its
          // notice queues another scan and doesn't start one alongside.
          library->publish(scanned);
          bool again;
          {
            std::lock_guard<std::mutex> guard(library->lock_);
            library->scanning_ = false;
            again = library->rescanAgain_;
            library->rescanAgain_ = false;
          }
          if (again) library->reload();
        });
      });
}

void PHPhotoLibrary::publish(std::shared_ptr<const LibrarySnapshot> scanned) {
  std::vector<std::shared_ptr<PHPhotoLibraryChangeObserver>> observers;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Nothing new means no notice, and the current snapshot object stays in place.
    if (snapshot_ && sameContents(*snapshot_, *scanned)) return;
    snapshot_ = scanned;
    // Strong references are gathered under the lock and used after it is released. Observers can
    // thus call back into the library, and stay alive through their notice.
    for (const auto& weak : observers_)
      if (auto observer = weak.lock()) observers.push_back(observer);
  }
  auto change = std::make_shared<const PHChange>(scanned);
  for (const auto& observer : observers) observer->photoLibraryDidChange(change);
  // Picks up videos the new snapshot brought in. While a probe is running, as after a merged
  // batch, this only asks for another round.
  probeVideos();
}

std::optional<std::string> PHPhotoLibrary::pathForLocalIdentifier(
    const std::string& identifier) const {
  return photo_library_detail::resolveLocalIdentifier(root_, identifier);
}

PHFetchResultPtr<PHAsset> PHPhotoLibrary::fetchAssets(const PHAssetCollectionPtr& collection,
                                                      const PHFetchOptions& options) {
  // The query captures its arguments by value and goes into the result along with the assets it
  // yields now, so it can be evaluated against another snapshot without the caller's objects. A
  // null collection means the whole library.
  PHFetchResult<PHAsset>::Query query = [collection, options](const LibrarySnapshot& snapshot) {
    return photo_library_detail::evaluateAssets(snapshot, collection.get(), options);
  };
  auto current = snapshot();
  return std::make_shared<const PHFetchResult<PHAsset>>(query(*current), query);
}

PHFetchResultPtr<PHAsset> PHPhotoLibrary::fetchAssetsWithLocalIdentifiers(
    const std::vector<std::string>& identifiers, const PHFetchOptions& options) {
  std::vector<std::string> accepted;
  // Identifiers that don't resolve to a path under the root are dropped once, before the query is
  // built.
  for (const auto& identifier : identifiers)
    if (pathForLocalIdentifier(identifier)) accepted.push_back(identifier);
  PHFetchResult<PHAsset>::Query query = [accepted, options](const LibrarySnapshot& snapshot) {
    std::vector<PHAssetPtr> assets;
    for (const auto& identifier : accepted) {
      auto found = std::lower_bound(snapshot.assets.begin(), snapshot.assets.end(), identifier,
                                    [](const PHAssetPtr& asset, const std::string& id) {
                                      return asset->localIdentifier() < id;
                                    });
      // lower_bound gives the first asset not below the identifier, which may be a different one,
      // hence the equality check. Identifiers not in the snapshot are skipped, and a repeated one
      // adds its asset again.
      if (found != snapshot.assets.end() && (*found)->localIdentifier() == identifier)
        assets.push_back(*found);
    }
    photo_library_detail::sortAndFilter(assets, options);
    return assets;
  };
  auto current = snapshot();
  return std::make_shared<const PHFetchResult<PHAsset>>(query(*current), query);
}

PHFetchResultPtr<PHAssetCollection> PHPhotoLibrary::fetchTopLevelUserCollections() {
  PHFetchResult<PHAssetCollection>::Query query = [](const LibrarySnapshot& snapshot) {
    return snapshot.userAlbums;
  };
  auto current = snapshot();
  return std::make_shared<const PHFetchResult<PHAssetCollection>>(query(*current), query);
}

PHFetchResultPtr<PHAssetCollection> PHPhotoLibrary::fetchAlbumsWithLocalIdentifiers(
    const std::vector<std::string>& identifiers) {
  PHFetchResult<PHAssetCollection>::Query query = [identifiers](const LibrarySnapshot& snapshot) {
    std::vector<PHAssetCollectionPtr> albums;
    // The outer loop runs over the identifiers so that albums come out in the order asked for, not
    // the library's.
    for (const auto& identifier : identifiers)
      for (const auto& album : snapshot.userAlbums)
        if (album->localIdentifier() == identifier) albums.push_back(album);
    return albums;
  };
  auto current = snapshot();
  return std::make_shared<const PHFetchResult<PHAssetCollection>>(query(*current), query);
}

PHFetchResultPtr<PHAssetCollection> PHPhotoLibrary::fetchAlbumsWithTitle(const std::string& title) {
  PHFetchResult<PHAssetCollection>::Query query = [title](const LibrarySnapshot& snapshot) {
    std::vector<PHAssetCollectionPtr> albums;
    for (const auto& album : snapshot.userAlbums)
      if (album->localizedTitle() == title) albums.push_back(album);
    return albums;
  };
  auto current = snapshot();
  return std::make_shared<const PHFetchResult<PHAssetCollection>>(query(*current), query);
}

PHFetchResultPtr<PHAssetCollection> PHPhotoLibrary::fetchSmartAlbums(
    PHAssetCollectionSubtype subtype) {
  PHFetchResult<PHAssetCollection>::Query query = [subtype](const LibrarySnapshot& snapshot) {
    std::vector<PHAssetCollectionPtr> albums;
    for (const auto& album : snapshot.smartAlbums)
      if (subtype == PHAssetCollectionSubtypeAny || album->assetCollectionSubtype() == subtype)
        albums.push_back(album);
    return albums;
  };
  auto current = snapshot();
  return std::make_shared<const PHFetchResult<PHAssetCollection>>(query(*current), query);
}

// The platform's class-level fetches, over the shared library.

PHFetchResultPtr<PHAsset> PHAsset::fetchAssetsWithOptions(const PHFetchOptions& options) {
  return PHPhotoLibrary::sharedPhotoLibrary()->fetchAssets(nullptr, options);
}

PHFetchResultPtr<PHAsset> PHAsset::fetchAssetsInAssetCollection(
    const PHAssetCollectionPtr& collection, const PHFetchOptions& options) {
  // Passing the null on would select the whole library, so a missing collection gives an empty
  // result with no query.
  if (!collection)
    return std::make_shared<const PHFetchResult<PHAsset>>(std::vector<PHAssetPtr>{}, nullptr);
  return PHPhotoLibrary::sharedPhotoLibrary()->fetchAssets(collection, options);
}

PHFetchResultPtr<PHAsset> PHAsset::fetchAssetsWithLocalIdentifiers(
    const std::vector<std::string>& identifiers, const PHFetchOptions& options) {
  return PHPhotoLibrary::sharedPhotoLibrary()->fetchAssetsWithLocalIdentifiers(identifiers,
                                                                               options);
}

PHFetchResultPtr<PHAssetCollection> PHAssetCollection::fetchTopLevelUserCollectionsWithOptions(
    const PHFetchOptions&) {
  return PHPhotoLibrary::sharedPhotoLibrary()->fetchTopLevelUserCollections();
}

PHFetchResultPtr<PHAssetCollection> PHAssetCollection::fetchAssetCollectionsWithType(
    PHAssetCollectionType type, PHAssetCollectionSubtype subtype, const PHFetchOptions&) {
  // User albums ignore the subtype. Every type other than Album is answered from the smart albums,
  // and the fetch options have no effect on either.
  if (type == PHAssetCollectionTypeAlbum)
    return PHPhotoLibrary::sharedPhotoLibrary()->fetchTopLevelUserCollections();
  return PHPhotoLibrary::sharedPhotoLibrary()->fetchSmartAlbums(subtype);
}
