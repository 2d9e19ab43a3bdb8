/*
 * Resolves a file URL to a path and hands it to the default application, returning false with a
 * line on stderr when the view has no window or the URL gives no path.
 */
#include "platform/ui/UIDocumentInteractionController.h"

#include <cstdio>

#include "platform/ui/DesktopHandoff.h"
#include "platform/ui/UIView.h"

bool UIDocumentInteractionController::presentOpenInMenuFromRect(CGRect, UIView* view, bool) {
  if (!view || !view->window()) {
    std::fprintf(stderr, "Open in: the screen to open from is not shown\n");
    return false;
  }
  const std::string path = pathFromFileURL(url_);
  if (path.empty()) {
    std::fprintf(stderr, "Open in: %s is not a file\n", url_.c_str());
    return false;
  }
  return openFileWithDefaultApplication(path);
}
