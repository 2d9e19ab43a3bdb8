#pragma once
// How a web view is made: its user content and its preferences.

#include <memory>

#include "platform/web/WKUserContentController.h"
#include "platform/web/WebEngine.h"

struct WKPreferences {
  bool javaScriptCanOpenWindowsAutomatically = false;
};

struct WKWebViewConfiguration {
  WKUserContentControllerPtr userContentController = std::make_shared<WKUserContentController>();
  WKPreferences preferences;
  bool allowsInlineMediaPlayback = false;
  bool mediaPlaybackRequiresUserAction = true;
  // Off here: a page from a file: URL cannot read other files or other origins.
  bool allowFileAccessFromFileURLs = false;
};
