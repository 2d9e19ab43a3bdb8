#pragma once
// The one observer of the web view: it passes each observation of the viewer's key paths on
// to its observers, which it holds weakly (a freed observer simply drops out), so neither the
// viewer's parts nor the web view keep one another alive.

#include <memory>
#include <string>
#include <vector>

#include "platform/web/KeyValueObserving.h"

class WKWebViewControllerKVOHandler : public NSKeyValueObserver {
 public:
  // The key paths passed on: "title", "canGoBack", "canGoForward", "contentOffset",
  // "estimatedProgress".
  static const std::vector<std::string>& keyPaths();

  void addKVOObserver(const std::shared_ptr<NSKeyValueObserver>& observer);
  void removeAllObservers() { observers_.clear(); }
  // Live observers, in the order they were added.
  std::vector<std::shared_ptr<NSKeyValueObserver>> observers() const;

  void observeValueForKeyPath(const std::string& keyPath, const void* object,
                              const NSKeyValueChange& change, void* context) override;

 private:
  std::vector<std::weak_ptr<NSKeyValueObserver>> observers_;
};
