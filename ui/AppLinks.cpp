#include "ui/AppLinks.h"

AppLinks AppLinks::defaults() {
  AppLinks links;
  links.feedbackMailAddress = "feedback@faceswap.example";
  // Empty: the privacy page shipped in the web viewer's bundle.
  links.privacyPolicyAddress = "";
  links.storeWebHost = "apps.faceswap.example";
  links.appStoreId = "1000000001";
  return links;
}

AppLinks& AppLinks::shared() {
  static AppLinks links = defaults();
  return links;
}
