/*
 * Saves a movie as a new photo library video and reports its identifier. The saver is replaceable:
 * callers get it from recordingSaver, which prefers the installed function and falls back to the
 * library one.
 */
#include "app/camera/RecordingLibrary.h"

#include <memory>
#include <utility>

#include "platform/media/PHAssetChangeRequest.h"
#include "platform/media/PHPhotoLibrary.h"

namespace {

RecordingSaver& installedRecordingSaver() {
  static RecordingSaver saver;
  return saver;
}

}  // namespace

void saveRecordingToLibrary(const std::string& moviePath, RecordingSaved done) {
  // A shared box, because the change block fills in the placeholder and the separate completion
  // block reads it later.
  auto created = std::make_shared<PHObjectPlaceholderPtr>();
  PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
      [moviePath, created] {
        if (auto request =
                PHAssetChangeRequest::creationRequestForAssetFromVideoAtFileURL(moviePath))
          *created = request->placeholderForCreatedAsset();
      },
      [created, done = std::move(done)](bool success, const PHError& error) {
        if (!done) return;
        // Success alone is not enough: without a placeholder and a non-empty identifier the caller
        // gets an error text instead.
        if (success && *created && !(*created)->localIdentifier().empty())
          done((*created)->localIdentifier(), "");
        else
          done("", error.localizedDescription.empty() ? "the video was not saved"
                                                      : error.localizedDescription);
      });
}

RecordingSaver recordingSaver() {
  if (installedRecordingSaver()) return installedRecordingSaver();
  return saveRecordingToLibrary;
}

// Setting an empty function brings the library saver back.
void setRecordingSaver(RecordingSaver saver) { installedRecordingSaver() = std::move(saver); }
