/*
 * Turns a change block into folders and video files of the photo library. performChanges runs the
 * block on a background queue with a list of pending changes set for that thread, and the request
 * functions only add to this list. Once the block returns, applyChanges makes the album folders
 * and then copies the videos in. The folder is scanned again, and the main queue publishes the
 * result before it runs the completion.
 */
#include "platform/media/PHAssetChangeRequest.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileSystem.h"
#include "platform/media/AVAsset.h"
#include "platform/media/PHPhotoLibrary.h"
#include "platform/media/detail/FolderScan.h"
#include "platform/media/detail/MediaSource.h"
#include "platform/media/detail/VideoProbe.h"

namespace photo_library_detail {

// Kept per thread, so a request joins the block running on its own thread and blocks running side
// by side do not mix. Null outside a block, which makes the request functions return null.
PendingChanges*& currentPendingChanges() {
  thread_local PendingChanges* pending = nullptr;
  return pending;
}

// Makes one folder name from a title, or an empty string when none is possible. " .Trips/Rome"
// becomes "Trips-Rome". Dropping leading dots rules out "..", and hidden folders with it.
std::string albumFolderForTitle(const std::string& title) {
  std::string folder;
  for (char c : title) {
    // Compared unsigned: where char is signed, the bytes of non-ASCII letters are negative and
    // would pass for control characters.
    const auto byte = static_cast<unsigned char>(c);
    folder += (c == '/' || byte < 0x20 || byte == 0x7F) ? '-' : c;
  }
  const std::size_t start = folder.find_first_not_of(". ");
  folder = start == std::string::npos ? std::string() : folder.substr(start);
  // A file name holds at most 255 bytes; a title cut inside a character would be a different
  // title, so longer ones are refused rather than shortened.
  constexpr std::size_t kMaxNameBytes = 255;
  return folder.size() > kMaxNameBytes ? std::string() : folder;
}

// Keeps a known video extension in lower case and otherwise uses mp4: "/a/Clip.MOV" with stamp S
// and n 2 gives "VID_S_2.mov".
std::string createdVideoName(const std::string& sourcePath, const std::string& stamp, int n) {
  std::string extension = "mp4";
  const std::size_t slash = sourcePath.rfind('/');
  // Only the last path part is examined, so a dot in a folder's name is not taken for an
  // extension.
  const std::string base = slash == std::string::npos ? sourcePath : sourcePath.substr(slash + 1);
  if (hasVideoExtension(base)) {
    extension = base.substr(base.rfind('.') + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return "VID_" + stamp + "_" + std::to_string(n) + "." + extension;
}

}  // namespace photo_library_detail

using photo_library_detail::currentPendingChanges;

// Notes the URL and nothing more; whether it names a readable movie shows only after the block, in
// copyVideoIn.
std::shared_ptr<PHAssetChangeRequest>
PHAssetChangeRequest::creationRequestForAssetFromVideoAtFileURL(const std::string& fileURL) {
  auto* pending = currentPendingChanges();
  if (!pending) return nullptr;
  auto request = std::make_shared<PHAssetChangeRequest>();
  request->fileURL = fileURL;
  pending->assets.push_back(request);
  return request;
}

std::shared_ptr<PHAssetCollectionChangeRequest>
PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(
    const std::string& title) {
  auto* pending = currentPendingChanges();
  if (!pending) return nullptr;
  auto request = std::make_shared<PHAssetCollectionChangeRequest>();
  request->title = title;
  pending->albums.push_back(request);
  return request;
}

std::shared_ptr<PHAssetCollectionChangeRequest>
PHAssetCollectionChangeRequest::changeRequestForAssetCollection(
    const PHAssetCollectionPtr& collection) {
  auto* pending = currentPendingChanges();
  // Smart albums are refused, as they have no folder of their own to copy into.
  if (!pending || !collection || collection->assetCollectionType() != PHAssetCollectionTypeAlbum)
    return nullptr;
  const std::string& id = collection->localIdentifier();
  auto request = std::make_shared<PHAssetCollectionChangeRequest>();
  // Takes what follows the first slash: "album/Rome" gives "Rome". Without a slash, npos + 1 wraps
  // to 0 and the whole identifier is used.
  request->existingFolder = id.substr(id.find('/') + 1);
  // Nothing is created, so there is nothing to stand for. applyChanges uses an album's placeholder
  // only when existingFolder is empty.
  request->placeholder_ = nullptr;
  pending->albums.push_back(request);
  return request;
}

void PHAssetCollectionChangeRequest::addAssets(const std::vector<PHObjectPlaceholderPtr>& assets) {
  added.insert(added.end(), assets.begin(), assets.end());
}

namespace {

// 64 GiB. The shift is done in 64 bits because the result does not fit in 32.
constexpr std::uint64_t kMaxVideoBytes = std::uint64_t{64} << 30;
constexpr int kMaxNameTries = 9999;

PHError failure(std::int64_t code, std::string why) { return PHError{code, std::move(why)}; }

// A write that failed for want of permission or space the user can give.
std::int64_t codeForErrno(int error) {
  // 3 is also the code applyChanges gives when the folder is not authorised.
  return error == EACCES || error == EPERM || error == EROFS ? 3 : -1;
}

// Uses localtime_r with its own struct because this runs on background threads, where localtime's
// shared buffer could be overwritten. The stamp is exact only to the second, so names need a
// number as well.
std::string localStamp() {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  return stamp;
}

}  // namespace

// What a change block asked for, carried out on the calling (background) thread. False with
// the first failure in `error`.
bool PHPhotoLibrary::applyChanges(const photo_library_detail::PendingChanges& pending,
                                  PHError& error) {
  if (root_.empty() || folderAuthorizationStatus() != PHAuthorizationStatusAuthorized) {
    error = failure(3, "the Pictures folder " + settings_.root + " cannot be read or written");
    return false;
  }
  // Albums come before videos, since this loop sets the albumFolder that copyVideoIn reads.
  for (const auto& album : pending.albums) {
    std::string folder = album->existingFolder;
    if (folder.empty()) {
      folder = photo_library_detail::albumFolderForTitle(album->title);
      if (folder.empty()) {
        error = failure(-1, "\"" + album->title + "\" cannot name an album");
        return false;
      }
      const std::string path = root_ + "/" + folder;
      struct stat info {};
      // A folder that is already there counts as success. lstat does not follow links, so a
      // symbolic link of that name is refused even when it leads to a folder.
      if (::mkdir(path.c_str(), 0755) != 0 &&
          !(errno == EEXIST && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        error = failure(codeForErrno(errno),
                        "cannot make the album folder " + path + ": " + std::strerror(errno));
        return false;
      }
      album->placeholder_->localIdentifier_ = "album/" + folder;
    }
    // Placeholders are matched by identity, not by identifier: a new video has no final name yet.
    for (const auto& placeholder : album->added) {
      bool found = false;
      for (const auto& asset : pending.assets)
        if (asset->placeholder_ == placeholder) {
          asset->albumFolder = folder;
          found = true;
        }
      if (!found) {
        error = failure(-1, "only a video created in the same change can join an album here");
        return false;
      }
    }
  }
  // Stops at the first failure; videos copied before it stay in the folder.
  for (const auto& asset : pending.assets)
    if (!copyVideoIn(*asset, error)) return false;
  return true;
}

bool PHPhotoLibrary::copyVideoIn(PHAssetChangeRequest& request, PHError& error) {
  std::string why;
  const std::string source = media::detail::localPathFromURL(request.fileURL, &why);
  if (source.empty()) {
    error = failure(-1, why);
    return false;
  }
  // Opened before copying, so that a file which is no movie never enters the library.
  AVURLAsset movie(source);
  if (!movie.isReadable() || movie.tracks().empty()) {
    error = failure(
        -1, movie.isReadable() ? source + " holds neither pictures nor sound" : movie.loadError());
    return false;
  }
  const std::string folder =
      request.albumFolder.empty() ? root_ : root_ + "/" + request.albumFolder;
  const std::string stamp = localStamp();
  // Only a taken name leads to another try; other errors would recur under the next number. Two
  // videos saved within one second end in _1 and _2.
  for (int n = 1; n <= kMaxNameTries; ++n) {
    const std::string name = photo_library_detail::createdVideoName(source, stamp, n);
    bool taken = false;
    int errorNumber = 0;
    if (copyFileAtomically(source, folder + "/" + name, kMaxVideoBytes, why, &taken,
                           &errorNumber)) {
      // Relative to the root, like the identifiers of scanned assets, so the caller can fetch the
      // new video by it.
      request.placeholder_->localIdentifier_ =
          request.albumFolder.empty() ? name : request.albumFolder + "/" + name;
      return true;
    }
    if (!taken) {
      error = failure(codeForErrno(errorNumber), why);
      return false;
    }
  }
  error = failure(-1, "no free file name in " + folder);
  return false;
}

void PHPhotoLibrary::performChanges(
    std::function<void()> changes,
    std::function<void(bool success, const PHError& error)> completion) {
  // Queued work does not keep the library alive. If it is gone by the time the block has run,
  // nothing is applied and the completion receives an error.
  std::weak_ptr<PHPhotoLibrary> weak = weak_from_this();
  DispatchQueue::global().async([weak, changes = std::move(changes),
                                 completion = std::move(completion)]() mutable {
    photo_library_detail::PendingChanges pending;
    currentPendingChanges() = &pending;
    if (changes) changes();
    // Cleared before pending goes out of scope, as the queue's thread may live on and would keep a
    // dangling pointer.
    currentPendingChanges() = nullptr;
    auto library = weak.lock();
    PHError error;
    bool success = false;
    std::shared_ptr<const photo_library_detail::LibrarySnapshot> scanned;
    if (!library) {
      error = failure(-1, "the photo library is gone");
    } else {
      // A failure does not skip the scan below: folders or videos made before it are on disk
      // already.
      success = library->applyChanges(pending, error);
      // Read again at once, so that the completion finds what was created.
      auto previous = library->snapshot();
      scanned = photo_library_detail::scanFolder(library->root_, library->settings_.favouritesFile,
                                                 previous.get(), library->wallClock());
    }
    DispatchQueue::main().async(
        [weak, scanned, success, error, completion = std::move(completion)] {
          // Published before the completion runs, so a fetch made there sees the new state. The
          // completion is called even when the library has gone meanwhile.
          if (auto held = weak.lock(); held && scanned) held->publish(scanned);
          if (completion) completion(success, error);
        });
  });
}
