/*
 * Keeps one shared set of store settings and usage counts, and opens the review page built from
 * the host and id.
 */
#include "platform/ui/StoreRatingPrompt.h"

#include <cstdio>

#include "platform/ui/StoreLinks.h"
#include "platform/ui/UIApplication.h"

StoreRatingPrompt& StoreRatingPrompt::shared() {
  static StoreRatingPrompt prompt;
  return prompt;
}

void StoreRatingPrompt::appLaunched(bool) { ++launches_; }
void StoreRatingPrompt::appEnteredForeground(bool) { ++foregrounds_; }

std::string StoreRatingPrompt::reviewURL() const {
  const std::string page = storePageURL(storeHost_, appId_);
  // An empty page stays empty, which is how rateApp recognises missing or unacceptable settings.
  return page.empty() ? page : page + "?action=write-review";
}

bool StoreRatingPrompt::rateApp() {
  const std::string url = reviewURL();
  if (url.empty()) {
    std::fprintf(stderr, "Rating: the application's store id or the store host is not set\n");
    return false;
  }
  return UIApplication::sharedApplication().openURL(url);
}
