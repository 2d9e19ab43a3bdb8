#pragma once
// The addresses the settings screen and the recommended-apps popup use: where feedback mail
// goes, where the privacy policy lives, and the store's web host and this application's id
// there (together the application's store page). Fixed values of this build; tests may
// replace them.

#include <string>

struct AppLinks {
  std::string feedbackMailAddress;
  std::string privacyPolicyAddress;  // empty: the page in the web viewer's bundle
  std::string storeWebHost;
  std::string appStoreId;

  // The build's values.
  static AppLinks defaults();
  // The values in use (the build's until changed).
  static AppLinks& shared();
};
