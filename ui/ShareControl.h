#pragma once
// Sharing one file: ShareControl presents the share sheet for a file URL from a screen, with
// extra actions, and remembers the URL and the screen for the mail, open-in and animated-GIF
// actions below, which act on them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/UIDocumentInteractionController.h"

class ShareControl {
 public:
  // The process's one instance, made on first use and never released.
  static ShareControl& sharedControl();

  // Presents the share sheet for `url` from `viewcontrol` with the extra actions `ar`; the
  // system's assign-to-contact, copy, print and save-image actions are left out. `complete`
  // hears the chosen action and whether it finished; without a screen to present from it
  // hears (no action, false) at once.
  static void share(const std::string& url, const std::shared_ptr<UIViewController>& viewcontrol,
                    const std::vector<UIActivityPtr>& ar,
                    UIActivityViewController::CompletionWithItemsHandler complete);

  std::shared_ptr<UIDocumentInteractionController> dict;  // made by the open-in action
  std::string url;                                        // what is being shared
  std::weak_ptr<UIViewController> control;                // the screen that shared it

 private:
  ShareControl() = default;
};

// Mails the shared file: the default mail application gets a copy named and typed by the
// file's kind (see mailAttachmentForUTI). Finished only when the mail was handed over.
class EmailActivity : public UIActivity {
 public:
  UIActivityType activityType() const override { return "email.app"; }
  std::string activityTitle() const override { return "Email"; }
  UIImagePtr activityImage() const override;
  bool canPerformWithActivityItems(const std::vector<UIActivityItem>&) const override {
    return true;
  }
  void performActivity() override;

  // The file's bytes when it holds at least one byte and less than 200 MiB (sizes are 64-bit:
  // a larger file is refused, never cut to its low 32 bits); nothing otherwise, or when it
  // cannot be read whole.
  static std::optional<std::vector<std::uint8_t>> videoData(const std::string& path);
  // The uniform type identifier of the file at `url`, from its content type ("public.jpeg",
  // "public.png", "public.mpeg-4", ...); empty when the file cannot be read.
  static std::string UTIforURL(const std::string& url);
};

struct MailAttachment {
  std::string mimeType;
  std::string fileName;
};
// "public.png" -> image/png, image.png; "public.jpeg" -> image/jpeg, image.jpg;
// "public.mpeg-4" -> video/mp4, video.mp4; anything else -> image/jpeg, image.jpg.
MailAttachment mailAttachmentForUTI(const std::string& uti);
// The uniform type identifier for a MIME type ("public.data" when there is no closer one).
std::string UTIforContentType(const std::string& mimeType);

// Opens the shared file in the user's default application for it.
class OtherActivity : public UIActivity {
 public:
  UIActivityType activityType() const override { return "other.app"; }
  std::string activityTitle() const override { return "Other"; }
  UIImagePtr activityImage() const override;
  bool canPerformWithActivityItems(const std::vector<UIActivityItem>&) const override {
    return true;
  }
  void performActivity() override;
};

// An "Animated GIF" entry that only closes the sheet.
class GIFActivity : public UIActivity {
 public:
  UIActivityType activityType() const override { return "gif.app"; }
  std::string activityTitle() const override { return "Animated GIF"; }
  UIImagePtr activityImage() const override;
  bool canPerformWithActivityItems(const std::vector<UIActivityItem>&) const override {
    return true;
  }
  void performActivity() override { activityDidFinish(true); }
};
