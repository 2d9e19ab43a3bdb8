#pragma once
// Opening a file in another application. The desktop has no open-in menu of its own, so the
// file goes to the user's default application for its content type (see DesktopHandoff.h).

#include <memory>
#include <string>

#include "platform/graphics/CGGeometry.h"

class UIView;

class UIDocumentInteractionController {
 public:
  explicit UIDocumentInteractionController(std::string url) : url_(std::move(url)) {}
  static std::shared_ptr<UIDocumentInteractionController> interactionControllerWithURL(
      std::string url) {
    return std::make_shared<UIDocumentInteractionController>(std::move(url));
  }
  const std::string& URL() const { return url_; }

  // False (nothing opened) when the URL is not a readable file, `view` is not on screen, or
  // no application takes the file.
  bool presentOpenInMenuFromRect(CGRect rect, UIView* view, bool animated);

 private:
  std::string url_;
};
