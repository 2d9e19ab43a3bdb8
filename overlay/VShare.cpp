/*
 * Takes an edited video from export to photo library to share sheet. doSave starts the export,
 * exportEvent follows its reports and passes the finished file to the album saver, and saveFinish
 * ends the save, failed or not, before goshare runs on success. saving_ is true from doSave to
 * saveFinish: it turns away a second request meanwhile and late reports afterwards. Once vsaved is
 * 1, doSave goes straight to sharing, so the owner has to reset it when the video changes.
 */
#include "overlay/VShare.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "app/QelFaceController.h"
#include "overlay/engine/VideoItem.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileSystem.h"
#include "platform/ui/UIApplication.h"
#include "ui/CommonActivity.h"
#include "ui/JQAlertView.h"
#include "ui/ShareControl.h"
#include "ui/SharedHUD.h"

namespace {

// "out1" is too short and stays, while a file such as "outline.txt" also counts as output and is
// removed with the rest.
bool isOutputName(const char* name) {
  const std::string n = name;
  return n.size() > 4 && n.compare(0, 3, "out") == 0;
}

}  // namespace

void callCompletionOnMain(const std::string& localId, const VideoSaveCompletion& completion,
                          const VideoSaveResult& error) {
  // Queued even when the caller is already on the main thread, so the completion does not run
  // inside the call that reports the result.
  DispatchQueue::main().async([localId, completion, error] {
    if (!completion) return;
    if (error) {
      completion({}, error);
    } else {
      completion(localId, std::nullopt);
    }
  });
}

std::string vshareErrorMessage(const VideoSaveError& error) {
  if (error.code == kVideoSaveRestricted || error.code == kVideoSaveFolderNotWritable ||
      error.code == kVideoSaveDenied) {
    return kVShareSettingsMessage;
  }
  return "Cannot save to photo album, error message:" + error.localizedDescription;
}

VShareExportStart exportOfVideoItem(const std::shared_ptr<VideoItem>& item) {
  return [item](const std::string& out, const VShareExportCallback& callback) {
    exportVideoItem(item, out, [callback](int type, const std::string& error, float progress) {
      // Only a failure carries an error; with other reports the engine's text is dropped.
      // `callback` is captured by copy because reports may come after this call has returned.
      VideoSaveResult result;
      if (type == kVideoExportFailed)
        result = VideoSaveError{0, error.empty() ? "the export did not finish" : error};
      callback(type, result, progress);
    });
  };
}

std::shared_ptr<VShare> VShare::create(std::weak_ptr<UIViewController> cc) {
  // The constructor is private, which rules out make_shared, and a shared owner is required
  // because doSave and exportEvent call shared_from_this.
  std::shared_ptr<VShare> share(new VShare());
  share->cc = std::move(cc);
  return share;
}

void VShare::removeOutFile() {
  const std::string folder = temporaryDirectory();
  if (folder.empty()) return;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (dir < 0) return;
  // On success the listing owns the descriptor and closedir closes it; only when fdopendir fails
  // does it have to be closed by hand.
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return;
  }
  // Names are taken relative to the folder's descriptor and never followed: a link named
  // "out..." is left alone, and so is a folder (nothing recursive happens here).
  while (const dirent* entry = ::readdir(listing)) {
    if (!isOutputName(entry->d_name)) continue;
    struct stat status {};
    if (::fstatat(dir, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(status.st_mode)) continue;
    ::unlinkat(dir, entry->d_name, 0);
  }
  ::closedir(listing);
}

std::string VShare::outputPathAt(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%F-%H-%M-%S", &local);
  // No separator is added, so the folder's path has to end in a slash.
  return temporaryDirectory() + "out_" + stamp + ".mp4";
}

void VShare::doSave(const VShareExportStart& exportStart, const VideoSaveCompletion& comp) {
  if (vsaved == 1) {
    goshare();
    return;
  }
  // One save at a time: the overlay covers the screen meanwhile, but a script or a second
  // window event can still ask again.
  if (saving_ || !exportStart) return;
  saving_ = true;
  // This deletes regular files by their output name, so it has to come after the saving_ check, or
  // it would remove the file a running export is writing.
  removeOutFile();
  path = outputPathAt(std::time(nullptr));
  // Paired with the single end call in saveFinish; the saving_ checks keep the two balanced.
  UIApplication::sharedApplication().beginIgnoringInteractionEvents();
  auto hud = sharedHUD();
  // The overlay's determinate form shows the export's progress (a ring here).
  hud->setMode(ProgressHUDModeDeterminate);
  hud->setLabelText(kVShareRenderingText);
  hud->setProgress(0);
  if (auto screen = cc.lock()) ssView(*hud, screen->view());
  hud->show(true);
  // The export callback holds the saver: the save must end (touches back, overlay gone) even
  // when its screen has gone meanwhile.
  auto self = shared_from_this();
  exportStart(path, [self, comp](int type, const VideoSaveResult& error, float progress) {
    self->exportEvent(type, error, progress, comp);
  });
}

void VShare::doSave(const std::shared_ptr<VideoItem>& item, const VideoSaveCompletion& comp) {
  doSave(exportOfVideoItem(item), comp);
}

void VShare::exportEvent(int type, const VideoSaveResult& error, float progress,
                         const VideoSaveCompletion& comp) {
  if (!saving_) return;  // a late report of a save that has ended
  switch (type) {
    case kVideoExportProgress:
      sharedHUD()->setProgress(progress);
      break;
    case kVideoExportDone: {
      sharedHUD()->setLabelText(kVShareSavingText);
      auto self = shared_from_this();
      auto finish = [self, comp](const std::string& id, const VideoSaveResult& err) {
        self->saveFinish(id, err, comp);
      };
      if (albumSaver) {
        albumSaver(path, finish);
      } else {
        saveVideoToAlbum(path, "", finish);
      }
      break;
    }
    case kVideoExportFailed:
      // saveFinish takes an empty error as success, so a failure reported without a reason is
      // given one.
      saveFinish({}, error ? error : VideoSaveError{0, "the export failed"}, comp);
      break;
    default:
      break;
  }
}

void VShare::saveFinish(const std::string& id, const VideoSaveResult& err,
                        const VideoSaveCompletion& comp) {
  if (!saving_) return;
  saving_ = false;
  sharedHUD()->hide(true);
  UIApplication::sharedApplication().endIgnoringInteractionEvents();
  if (err) {
    std::fprintf(stderr, "video save: %s (code %d)\n", err->localizedDescription.c_str(),
                 err->code);
    if (comp) comp({}, err);
    JQAlertView::initWithTitle(kVShareAlertTitle, vshareErrorMessage(*err), "OK", "", nullptr,
                               nullptr)
        ->show();
    return;
  }
  // Set before the completion, which can then read the result from this object. A failed save
  // leaves vsaved alone, so the next doSave exports again.
  vsaved = 1;
  localId = id;
  if (comp) comp(id, std::nullopt);
  goshare();
}

void VShare::goshare() {
  if (noshare != 0) return;
  // Copied so that the action, which runs later if at all, opens this save's identifier even when
  // another save has replaced localId.
  const std::string saved = localId;
  auto instagram = CommonActivity::initWithTitle(
      "Instagram", UIImage::imageNamed("act_instagram.png"), "instagram.app", [saved] {
        const std::string url = instagramLibraryURL(saved);
        if (UIApplication::sharedApplication().openURL(url)) return;
        std::fprintf(stderr, "Instagram: no application here opens %s\n", url.c_str());
      });
  ShareControl::share("file://" + path, cc.lock(), {instagram}, nullptr);
}
