#pragma once
// The photo library: a folder of pictures and videos. Every picture or video file below the
// root is an asset (the Camera Roll), each first-level folder a user album, and the smart albums
// are what a folder can tell: favourites (a list file kept beside the application's settings),
// recently added (30 days), videos, and slow motion (videos above 50 frames a second). Videos
// are listed at once and probed in the background (length, frame rate, size); what a probe
// finds arrives as a change. Changes made outside the application arrive through a file
// monitor, gathered for a short while and reported on the main queue.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/media/PHAsset.h"
#include "platform/media/PHChange.h"
#include "platform/media/PHTypes.h"

class PHAssetChangeRequest;

namespace photo_library_detail {
class FileMonitor;
struct PendingChanges;
}  // namespace photo_library_detail

class PHPhotoLibraryChangeObserver {
 public:
  virtual ~PHPhotoLibraryChangeObserver() = default;
  // Called on the main queue.
  virtual void photoLibraryDidChange(const std::shared_ptr<const PHChange>& change) = 0;
};

class PHPhotoLibrary : public std::enable_shared_from_this<PHPhotoLibrary> {
 public:
  struct Settings {
    std::string root;                  // the library's folder; made when missing
    std::string favouritesFile;        // one local identifier a line; "" for none
    double changeDelaySeconds = 0.25;  // events closer than this are reported as one change
  };

  static std::shared_ptr<PHPhotoLibrary> make(Settings settings);
  ~PHPhotoLibrary();

  // The library every screen uses: the one set last, else one over defaultSettings().
  static std::shared_ptr<PHPhotoLibrary> sharedPhotoLibrary();
  static void setSharedPhotoLibrary(std::shared_ptr<PHPhotoLibrary> library);
  // The folder given with setDefaultRoot (the application's --photos), else the user's
  // Pictures folder; favourites in "photo-favourites" beside the user defaults.
  static Settings defaultSettings();
  static void setDefaultRoot(std::string root);

  // Of the shared library: a readable folder is authorized, anything else denied.
  static PHAuthorizationStatus authorizationStatus();
  // The answer comes on a background thread, as the platform's does.
  static void requestAuthorization(std::function<void(PHAuthorizationStatus)> handler);
  // Tests only: the status the first check reports and the answer of the prompt; nullopt
  // returns to the folder's own answer.
  static void setAuthorizationOverride(std::optional<PHAuthorizationStatus> status,
                                       PHAuthorizationStatus promptAnswer);

  const std::string& rootPath() const { return root_; }
  PHAuthorizationStatus folderAuthorizationStatus() const;

  // Observers are held weakly and told on the main queue.
  void registerChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>& observer);
  void unregisterChangeObserver(const PHPhotoLibraryChangeObserver* observer);

  // The library as of the last scan; the first call scans on the calling thread.
  std::shared_ptr<const photo_library_detail::LibrarySnapshot> snapshot();
  // Rescans at once in the background and reports what changed (after our own writes; and
  // what the monitor calls after its delay).
  void reload();
  // Whether videos of the current snapshot still wait for their probe.
  bool probingVideos() const;
  // Whether changes made outside the application are being watched.
  bool monitoring() const;

  // The file of a local identifier, never outside the root; nothing when refused.
  std::optional<std::string> pathForLocalIdentifier(const std::string& identifier) const;

  // Fetches over the current snapshot (the static PHAsset / PHAssetCollection fetches call
  // these on the shared library).
  PHFetchResultPtr<PHAsset> fetchAssets(const PHAssetCollectionPtr& collection,
                                        const PHFetchOptions& options);
  PHFetchResultPtr<PHAsset> fetchAssetsWithLocalIdentifiers(
      const std::vector<std::string>& identifiers, const PHFetchOptions& options);
  PHFetchResultPtr<PHAssetCollection> fetchTopLevelUserCollections();
  PHFetchResultPtr<PHAssetCollection> fetchSmartAlbums(PHAssetCollectionSubtype subtype);
  // Albums by local identifier ("album/<folder>"), those the library has, in the given order.
  PHFetchResultPtr<PHAssetCollection> fetchAlbumsWithLocalIdentifiers(
      const std::vector<std::string>& identifiers);
  // Albums (first-level folders) whose title is `title`.
  PHFetchResultPtr<PHAssetCollection> fetchAlbumsWithTitle(const std::string& title);

  // Runs `changes` on a background queue; the change requests it makes
  // (PHAssetChangeRequest.h) are then carried out in order, and `completion` is told on the
  // main queue: success, or the first failure with the reason (nothing after it is done).
  // Requests made outside a change block do nothing.
  void performChanges(std::function<void()> changes,
                      std::function<void(bool success, const PHError& error)> completion);

 private:
  explicit PHPhotoLibrary(Settings settings);
  void startMonitor();
  void scheduleRescan();  // main thread
  void publish(std::shared_ptr<const photo_library_detail::LibrarySnapshot> snapshot);
  bool applyChanges(const photo_library_detail::PendingChanges& pending, PHError& error);
  bool copyVideoIn(PHAssetChangeRequest& request, PHError& error);
  static double wallClock();
  // Starts the background probe of the snapshot's unprobed videos (at most one runs).
  void probeVideos();
  // Main queue: the snapshot with these probed assets in place of their unprobed selves.
  void mergeProbed(const std::vector<PHAssetPtr>& probed);

  Settings settings_;
  std::string root_;  // canonical; empty when the folder is missing and cannot be made

  // guards snapshot_, observers_, scanning_, rescanAgain_, timer_, probing_, probeAgain_
  mutable std::mutex lock_;
  std::shared_ptr<const photo_library_detail::LibrarySnapshot> snapshot_;
  std::vector<std::weak_ptr<PHPhotoLibraryChangeObserver>> observers_;
  bool scanning_ = false;
  bool rescanAgain_ = false;
  bool probing_ = false;
  bool probeAgain_ = false;
  RunLoop::TimerId timer_ = 0;

  std::unique_ptr<photo_library_detail::FileMonitor> monitor_;
};
