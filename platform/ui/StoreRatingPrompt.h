#pragma once
// The store-rating prompt: the application configures it once at start-up with its store id,
// the store's web host and its prompting thresholds, then reports launches and returns to
// the foreground. Rating at once opens the application's review page in the store, over
// https in the default browser (a desktop has no store scheme).
//
// It counts what it is told but never interrupts the user by itself: nothing here asks for a
// rating unless the user chose to rate.

#include <string>

class StoreRatingPrompt {
 public:
  static StoreRatingPrompt& shared();

  void setAppId(std::string appId) { appId_ = std::move(appId); }
  const std::string& appId() const { return appId_; }
  void setStoreHost(std::string host) { storeHost_ = std::move(host); }
  const std::string& storeHost() const { return storeHost_; }
  void setDaysUntilPrompt(double days) { daysUntilPrompt_ = days; }
  double daysUntilPrompt() const { return daysUntilPrompt_; }
  void setUsesUntilPrompt(int uses) { usesUntilPrompt_ = uses; }
  int usesUntilPrompt() const { return usesUntilPrompt_; }
  // -1 switches the significant-event criterion off.
  void setSignificantEventsUntilPrompt(int events) { significantEventsUntilPrompt_ = events; }
  int significantEventsUntilPrompt() const { return significantEventsUntilPrompt_; }
  void setTimeBeforeReminding(double days) { timeBeforeReminding_ = days; }
  double timeBeforeReminding() const { return timeBeforeReminding_; }

  void appLaunched(bool canPromptForRating);
  void appEnteredForeground(bool canPromptForRating);
  int launches() const { return launches_; }
  int foregrounds() const { return foregrounds_; }

  // "https://HOST/app/idID?action=write-review"; empty while the prompt has no store host or
  // no store id made of decimal digits (an id is never trusted to shape the address).
  std::string reviewURL() const;
  // Opens the review page; false (with the reason on standard error) when unconfigured or
  // when nothing opened it.
  bool rateApp();

  // Back to an unconfigured prompt (tests).
  void reset() { *this = StoreRatingPrompt(); }

 private:
  StoreRatingPrompt() = default;

  std::string appId_;
  std::string storeHost_;
  double daysUntilPrompt_ = 0;
  int usesUntilPrompt_ = 0;
  int significantEventsUntilPrompt_ = 0;
  double timeBeforeReminding_ = 0;
  int launches_ = 0;
  int foregrounds_ = 0;
};
