// Saving a finished video into the photo library (the Pictures folder), optionally into an
// album found or made by title, through the library's change mechanism.
#include <memory>
#include <string>

#include "overlay/VShare.h"
#include "platform/media/PHAssetChangeRequest.h"
#include "platform/media/PHPhotoLibrary.h"

namespace {

// The library's own code for a folder it may not read or write.
constexpr std::int64_t kLibraryAccessCode = 3;

VideoSaveResult saveErrorOf(bool success, const PHError& error) {
  if (success) return std::nullopt;
  const int code = error.code == kLibraryAccessCode ? kVideoSaveFolderNotWritable : 0;
  return VideoSaveError{code, error.localizedDescription};
}

// Refusals known before anything is written: access the user took away (restricted or denied,
// as a test's override says) or a library without a folder.
VideoSaveResult refusalBeforeSaving(const PHPhotoLibrary* library) {
  switch (PHPhotoLibrary::authorizationStatus()) {
    case PHAuthorizationStatusRestricted:
      return VideoSaveError{kVideoSaveRestricted, "access to the photo library is restricted"};
    case PHAuthorizationStatusDenied:
      return VideoSaveError{kVideoSaveDenied, "access to the photo library was denied"};
    default:
      break;
  }
  if (!library || library->rootPath().empty())
    return VideoSaveError{kVideoSaveFolderNotWritable, "the Pictures folder cannot be made"};
  return std::nullopt;
}

// One change: the video, added to `album` when one is given; the identifier goes to the
// completion.
void saveInto(const std::shared_ptr<PHPhotoLibrary>& library, const std::string& fileURL,
              const PHAssetCollectionPtr& album, const VideoSaveCompletion& completion) {
  auto created = std::make_shared<PHObjectPlaceholderPtr>();
  library->performChanges(
      [fileURL, album, created] {
        auto request = PHAssetChangeRequest::creationRequestForAssetFromVideoAtFileURL(fileURL);
        if (!request) return;
        *created = request->placeholderForCreatedAsset();
        if (!album) return;
        if (auto change = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album))
          change->addAssets({*created});
      },
      [created, completion](bool success, const PHError& error) {
        const std::string id = success && *created ? (*created)->localIdentifier() : "";
        callCompletionOnMain(id, completion, saveErrorOf(success, error));
      });
}

}  // namespace

void saveVideoToAlbum(const std::string& fileURL, const std::string& title,
                      const VideoSaveCompletion& completion) {
  auto library = PHPhotoLibrary::sharedPhotoLibrary();
  if (VideoSaveResult refused = refusalBeforeSaving(library.get())) {
    callCompletionOnMain({}, completion, refused);
    return;
  }
  if (title.empty()) {
    saveInto(library, fileURL, nullptr, completion);
    return;
  }
  auto found = library->fetchAlbumsWithTitle(title);
  if (found && found->count() > 0) {
    saveInto(library, fileURL, found->firstObject(), completion);
    return;
  }
  // No such album: make it first; when that fails the video is saved without one.
  auto made = std::make_shared<PHObjectPlaceholderPtr>();
  library->performChanges(
      [title, made] {
        if (auto request =
                PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(title))
          *made = request->placeholderForCreatedAssetCollection();
      },
      [library, fileURL, title, made, completion](bool success, const PHError&) {
        PHAssetCollectionPtr album;
        if (success) {
          auto albums = library->fetchAlbumsWithTitle(title);
          if (albums && albums->count() > 0) album = albums->firstObject();
        }
        saveInto(library, fileURL, album, completion);
      });
}
