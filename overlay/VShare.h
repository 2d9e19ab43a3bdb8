#pragma once
// Saving and sharing an edited video: export into the private temporary folder with the
// progress in the shared overlay while touches are held off, save the file into the photo
// library, then (unless told not to) the share sheet with the file and an Instagram action.
// It remembers that the current result is saved, so sharing again without a change skips the
// export and the save. The crop preview uses it to save only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIViewController.h"

class VideoItem;

// Why a save did not happen. Codes 1, 2 and 3 are the photo library refusing the save
// (restricted, the folder cannot be written, access denied): the user is sent to the settings.
struct VideoSaveError {
  int code = 0;
  std::string localizedDescription;
};
using VideoSaveResult = std::optional<VideoSaveError>;

inline constexpr int kVideoSaveRestricted = 1;
inline constexpr int kVideoSaveFolderNotWritable = 2;
inline constexpr int kVideoSaveDenied = 3;

// (local identifier, error): the identifier on success, else empty with the error.
using VideoSaveCompletion =
    std::function<void(const std::string& localId, const VideoSaveResult& error)>;

// The export's reports: 0 started, 1 progress (0..1), 2 done, 3 failed or cancelled (error).
enum VideoExportEvent : int {
  kVideoExportStarted = 0,
  kVideoExportProgress = 1,
  kVideoExportDone = 2,
  kVideoExportFailed = 3,
};
using VShareExportCallback =
    std::function<void(int type, const VideoSaveResult& error, float progress)>;
// Starts exporting the edited video into `path`; the callback hears it on the main thread.
using VShareExportStart = std::function<void(const std::string& path, VShareExportCallback)>;

// The export of a composed item through the engine, its reports in the saver's terms.
VShareExportStart exportOfVideoItem(const std::shared_ptr<VideoItem>& item);

// Saves the video file into the photo library, into the album of that title (found, or made;
// without it when the album cannot be made) when one is given. The completion always runs on
// the main queue.
void saveVideoToAlbum(const std::string& fileURL, const std::string& title,
                      const VideoSaveCompletion& completion);
// Schedules the completion on the main queue: (empty, error) with an error, else (id, none).
void callCompletionOnMain(const std::string& localId, const VideoSaveCompletion& completion,
                          const VideoSaveResult& error);

class VShare : public std::enable_shared_from_this<VShare> {
 public:
  static std::shared_ptr<VShare> create(std::weak_ptr<UIViewController> cc);

  // Removes earlier output files from the private temporary folder: regular files whose name
  // is longer than 4 characters and begins with "out". Nothing else is touched (no folders,
  // no links, nothing outside that folder); errors are ignored.
  static void removeOutFile();
  // "out_%F-%H-%M-%S.mp4" in the private temporary folder at the given local time.
  static std::string outputPathAt(std::time_t when);

  // Exports with `exportStart`, saves and shares. With the result saved already, only shares
  // (the completion is then not called). A save that is running ignores another request.
  void doSave(const VShareExportStart& exportStart, const VideoSaveCompletion& comp);
  // The same for a composed item, exported with the engine's exportVideoItem.
  void doSave(const std::shared_ptr<VideoItem>& item, const VideoSaveCompletion& comp);
  void saveFinish(const std::string& localId, const VideoSaveResult& err,
                  const VideoSaveCompletion& comp);
  void goshare();

  int vsaved = 0;
  std::weak_ptr<UIViewController> cc;
  int noshare = 0;
  std::string path;
  std::string localId;

  // Test seam: where the file goes after its export (saveVideoToAlbum without a title).
  using AlbumSaver = std::function<void(const std::string& fileURL, VideoSaveCompletion)>;
  AlbumSaver albumSaver;

  bool saving() const { return saving_; }

 private:
  VShare() = default;
  void exportEvent(int type, const VideoSaveResult& error, float progress,
                   const VideoSaveCompletion& comp);
  bool saving_ = false;
};

// The texts of the overlay and the alerts, as the user sees them.
inline constexpr const char* kVShareRenderingText = "渲染中...";
inline constexpr const char* kVShareSavingText = "保存到相册...";
inline constexpr const char* kVShareAlertTitle = "Video";
inline constexpr const char* kVShareSettingsMessage =
    "Cannot save to photo album, please configure [Set]->[Privacy]->[Photo]";
// The alert's message for a failed save.
std::string vshareErrorMessage(const VideoSaveError& error);
