#include "app/camera/RecordingLibrary.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileSystem.h"
#include "platform/media/AVAsset.h"

namespace {

RecordingSaver& installedRecordingSaver() {
  static RecordingSaver saver;
  return saver;
}

// "VID_<yyyymmdd_hhmmss>_<n>.mov" in the Pictures folder, n the first number not taken.
std::string newVideoName(const std::string& folder) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  for (int n = 1; n < 10000; ++n) {
    const std::string name = "VID_" + std::string(stamp) + "_" + std::to_string(n) + ".mov";
    std::error_code error;
    if (!std::filesystem::exists(stringByAppendingPathComponent(folder, name), error)) return name;
  }
  return {};
}

// On a background thread: the copy under a temporary name beside its place, then moved in.
void copyIntoLibrary(const std::string& moviePath, const RecordingSaved& done) {
  auto answer = [done](std::string identifier, std::string error) {
    DispatchQueue::main().async([done, identifier, error] {
      if (done) done(identifier, error);
    });
  };
  const std::string refusal = recordingRefusal(moviePath);
  if (!refusal.empty()) return answer("", refusal);
  const std::string folder = picturesDirectory();
  const std::string name = folder.empty() ? std::string() : newVideoName(folder);
  if (name.empty()) return answer("", "no Pictures folder to save the video into");
  const std::string target = stringByAppendingPathComponent(folder, name);
  std::string why;
  const std::string temporary = createTemporaryFileBeside(target, why);
  if (temporary.empty()) return answer("", why);
  std::error_code error;
  std::filesystem::copy_file(moviePath, temporary,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return answer("", "cannot copy the video: " + error.message());
  }
  if (!moveTemporaryFileIntoPlace(temporary, target, why)) return answer("", why);
  answer(name, "");
}

}  // namespace

std::string recordingRefusal(const std::string& moviePath) {
  struct stat status {};
  if (moviePath.empty() || ::stat(moviePath.c_str(), &status) != 0)
    return "the recording is missing";
  if (!S_ISREG(status.st_mode)) return "the recording is not a file";
  auto asset = AVURLAsset::URLAssetWithURL(moviePath);
  if (!asset || !asset->isReadable())
    return "the recording is not a readable movie" +
           (asset && !asset->loadError().empty() ? ": " + asset->loadError() : std::string());
  if (asset->tracksWithMediaType(AVMediaTypeVideo).empty()) return "the recording has no picture";
  return {};
}

void saveRecordingToLibrary(const std::string& moviePath, RecordingSaved done) {
  DispatchQueue::global().async(
      [moviePath, done = std::move(done)] { copyIntoLibrary(moviePath, done); });
}

RecordingSaver recordingSaver() {
  if (installedRecordingSaver()) return installedRecordingSaver();
  return saveRecordingToLibrary;
}

void setRecordingSaver(RecordingSaver saver) { installedRecordingSaver() = std::move(saver); }
