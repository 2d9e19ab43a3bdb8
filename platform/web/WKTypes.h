#pragma once
// The small value types the web view speaks in: requests, errors, cookies, navigation actions,
// user scripts and script messages. Plain values; no backend type shows through.

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// An URL request: the address, how the cache may answer it, its time-out and extra header
// fields (added in order; a field may be added more than once).
struct NSURLRequest {
  std::string URL;
  std::uint64_t cachePolicy = 0;
  double timeoutInterval = 0;
  std::vector<std::pair<std::string, std::string>> headerFields;

  // Adds `value` to the field: appended with "; " after a value already there (the way
  // cookie values join), or a new field.
  void addValue(const std::string& value, const std::string& field);
  // The field's value, empty when absent (field names ignore case).
  std::string valueForHTTPHeaderField(const std::string& field) const;
};

// A failed load. Codes of the URL-loading domain are the platform's negative numbers.
struct NSError {
  std::string domain;
  std::int64_t code = 0;
  std::string localizedDescription;
};

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
enum NSURLErrorCode : std::int64_t {
  NSURLErrorUnknown = -1,
  NSURLErrorCancelled = -999,
  NSURLErrorBadURL = -1000,
  NSURLErrorTimedOut = -1001,
  NSURLErrorUnsupportedURL = -1002,
  NSURLErrorCannotFindHost = -1003,
  NSURLErrorCannotConnectToHost = -1004,
  NSURLErrorNetworkConnectionLost = -1005,
  NSURLErrorNotConnectedToInternet = -1009,
};

// An HTTP cookie as a page would set it.
struct NSHTTPCookie {
  std::string name;
  std::string value;
  std::string domain;  // "example.com" or ".example.com"
  std::string path;
  std::optional<std::time_t> expiresDate;
  bool secure = false;
  bool httpOnly = false;
};

// The frame a navigation comes from or goes to.
struct WKFrameInfo {
  bool mainFrame = true;
  std::string URL;
};

enum WKNavigationType : int {
  WKNavigationTypeLinkActivated = 0,
  WKNavigationTypeFormSubmitted = 1,
  WKNavigationTypeBackForward = 2,
  WKNavigationTypeReload = 3,
  WKNavigationTypeFormResubmitted = 4,
  WKNavigationTypeOther = -1,
};

struct WKNavigationAction {
  NSURLRequest request;
  WKNavigationType navigationType = WKNavigationTypeOther;
  WKFrameInfo sourceFrame;
  // No target frame: the link asks for a new window.
  std::optional<WKFrameInfo> targetFrame;
  // Whether a click or key press of the user started it (the desktop engine knows; pages
  // cannot fake it).
  bool userGesture = false;
};

enum WKNavigationActionPolicy : int {
  WKNavigationActionPolicyCancel = 0,
  WKNavigationActionPolicyAllow = 1,
};

struct WKWindowFeatures {};

enum WKUserScriptInjectionTime : int {
  WKUserScriptInjectionTimeAtDocumentStart = 0,
  WKUserScriptInjectionTimeAtDocumentEnd = 1,
};

// A script run in every document the web view loads. `worldName` empty is the page's own
// script world; any other name is an isolated world that page scripts cannot see. An empty
// `allowList` runs it on every page; otherwise only on pages matching one of its patterns
// ("https://host/*", "file:///folder/*").
struct WKUserScript {
  std::string source;
  WKUserScriptInjectionTime injectionTime = WKUserScriptInjectionTimeAtDocumentStart;
  bool forMainFrameOnly = false;
  std::string worldName;
  std::vector<std::string> allowList;
};

// What a page script posted to a message handler: the handler's name and the posted value.
struct WKScriptMessage {
  std::string name;
  nlohmann::json body;
  std::string worldName;
};
