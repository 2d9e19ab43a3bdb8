/*
 * Tries to open a link and, if it is empty or refused, explains that in an alert without
 * callbacks.
 */
#include "ui/OpenLink.h"

#include "platform/ui/UIApplication.h"
#include "ui/JQAlertView.h"

const char* const kLinkNotOpenedTitle = "Cannot open the link";

void alertLinkNotOpened(const std::string& url) {
  const std::string message = url.empty() ? "This build has no address for it."
                                          : "No application on this computer opens " + url + ".";
  // The returned pointer may go at once, since wrapper and alert keep each other alive.
  JQAlertView::initWithTitle(kLinkNotOpenedTitle, message, "OK", "", nullptr, nullptr)->show();
}

bool openLinkOrAlert(const std::string& url) {
  if (!url.empty() && UIApplication::sharedApplication().openURL(url)) return true;
  alertLinkNotOpened(url);
  return false;
}
