/*
 * Presents a share sheet for one file URL and carries out the mail and open-in actions chosen on
 * it. share() records the URL and the presenting screen in the single ShareControl, and the
 * activities later read them from there, as they are handed no file themselves. Only one share is
 * remembered at a time, so a new call replaces the values for activities that have not yet run.
 * Each performActivity path here ends in activityDidFinish with the outcome.
 */
#include "ui/ShareControl.h"

#include <cstdio>
#include <filesystem>

#include "platform/foundation/FileSystem.h"
#include "platform/ui/DesktopHandoff.h"

namespace {
constexpr std::uint64_t kLargestMailedFile = 209715200;  // 200 MiB, exclusive
}

// The instance is reached through a pointer and never deleted, so no destructor runs for it at
// exit.
ShareControl& ShareControl::sharedControl() {
  static ShareControl* instance = new ShareControl();  // lives as long as the process
  return *instance;
}

void ShareControl::share(const std::string& url,
                         const std::shared_ptr<UIViewController>& viewcontrol,
                         const std::vector<UIActivityPtr>& ar,
                         UIActivityViewController::CompletionWithItemsHandler complete) {
  ShareControl& shared = sharedControl();
  // Stored before the sheet is presented, because the activities in `ar` may read both fields as
  // soon as one is chosen.
  shared.url = url;
  shared.control = viewcontrol;
  auto sheet = std::make_shared<UIActivityViewController>(
      std::vector<UIActivityItem>{UIActivityItem::url(url)}, ar);
  sheet->setExcludedActivityTypes({UIActivityTypeAssignToContact, UIActivityTypeCopyToPasteboard,
                                   UIActivityTypePrint, UIActivityTypeSaveToCameraRoll});
  sheet->setCompletionWithItemsHandler(complete);
  // The handler must hear an outcome even when no sheet appears, otherwise a caller waiting for it
  // would wait forever.
  if (!viewcontrol || !viewcontrol->presentViewController(sheet, true)) {
    std::fprintf(stderr, "ShareControl: no screen to show the share sheet on\n");
    if (complete) complete(UIActivityType(), false);
  }
}

// ---------------------------------------------------------------------------------------------

MailAttachment mailAttachmentForUTI(const std::string& uti) {
  if (uti == "public.png") return {"image/png", "image.png"};
  if (uti == "public.jpeg") return {"image/jpeg", "image.jpg"};
  if (uti == "public.mpeg-4") return {"video/mp4", "video.mp4"};
  return {"image/jpeg", "image.jpg"};
}

std::string UTIforContentType(const std::string& mimeType) {
  static const std::pair<const char*, const char*> kTable[] = {
      {"image/png", "public.png"},         {"image/jpeg", "public.jpeg"},
      {"video/mp4", "public.mpeg-4"},      {"image/heic", "public.heic"},
      {"image/gif", "com.compuserve.gif"}, {"video/quicktime", "com.apple.quicktime-movie"},
  };
  for (const auto& [mime, uti] : kTable) {
    if (mimeType == mime) return uti;
  }
  return "public.data";
}

// An unreadable type stays an empty string, whereas a known type missing from the table becomes
// "public.data".
std::string EmailActivity::UTIforURL(const std::string& url) {
  const std::string type = contentTypeOfFile(pathFromFileURL(url));
  return type.empty() ? std::string() : UTIforContentType(type);
}

std::optional<std::vector<std::uint8_t>> EmailActivity::videoData(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // Sizes from 1 to 209715199 bytes pass. A failed lookup is caught by `error` first, so its
  // returned size is not relied on.
  if (error || size < 1 || size >= kLargestMailedFile) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  // The limit is one less than the exclusive bound, and the size comparison refuses a file that
  // grew or shrank between the lookup and the read.
  if (!readFileContents(path, bytes, kLargestMailedFile - 1) || bytes.size() != size)
    return std::nullopt;
  return bytes;
}

UIImagePtr EmailActivity::activityImage() const { return UIImage::imageNamed("act_email.png"); }

void EmailActivity::performActivity() {
  // Holds this activity until the function returns, even if finishing it releases the last other
  // owner.
  auto keep = shared_from_this();
  ShareControl& shared = ShareControl::sharedControl();
  // The screen is held weakly, so it may have closed since share() stored it.
  if (!shared.control.lock()) {
    std::fprintf(stderr, "Email: the screen that shared the file is gone\n");
    activityDidFinish(false);
    return;
  }
  if (!canComposeMail()) {
    std::fprintf(stderr, "Email: no mail application is set up on this desktop\n");
    activityDidFinish(false);
    return;
  }
  const std::string path = pathFromFileURL(shared.url);
  const auto data = videoData(path);
  if (!data) {
    std::fprintf(stderr, "Can not get asset - %s is empty, unreadable or 200 MiB or more\n",
                 shared.url.c_str());
    activityDidFinish(false);
    return;
  }
  std::printf("data=%zu\n", data->size());
  std::fflush(stdout);
  // The attachment goes under the name and type the mail would carry on the phone, in a
  // folder of its own so two mails never share a file.
  static int mailNumber = 0;
  const MailAttachment attachment = mailAttachmentForUTI(UTIforURL(shared.url));
  const std::string tmp = temporaryDirectory();
  if (tmp.empty()) {
    activityDidFinish(false);
    return;
  }
  const std::string folder =
      stringByAppendingPathComponent(tmp, "mail-" + std::to_string(++mailNumber));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::string copy = stringByAppendingPathComponent(folder, attachment.fileName);
  // A folder that could not be created is caught here, before the write is tried.
  if (error || !writeFileAtomically(copy, *data)) {
    activityDidFinish(false);
    return;
  }
  activityDidFinish(composeMailWithAttachments({copy}));
}

UIImagePtr OtherActivity::activityImage() const { return UIImage::imageNamed("act_other.png"); }

void OtherActivity::performActivity() {
  auto keep = shared_from_this();
  ShareControl& shared = ShareControl::sharedControl();
  auto control = shared.control.lock();
  if (!control || !control->isViewLoaded()) {
    std::fprintf(stderr, "Other: the screen that shared the file is gone\n");
    activityDidFinish(false);
    return;
  }
  // Kept in the shared control because a local pointer would release the interaction controller
  // when this function returns.
  shared.dict = UIDocumentInteractionController::interactionControllerWithURL(shared.url);
  UIViewPtr view = control->view();
  // The menu is anchored to the screen's whole frame, and its return value decides whether the
  // action counts as finished.
  activityDidFinish(shared.dict->presentOpenInMenuFromRect(view->frame(), view.get(), true));
}

UIImagePtr GIFActivity::activityImage() const { return UIImage::imageNamed("gif.png"); }
