/*
 * Fans each observation of a listed key path out to weakly held observers. A change for another
 * path stops here. Expired entries are cleared out before each delivery, and the live observers
 * are then called in the order they were added.
 */
#include "ui/WKWebViewControllerKVOHandler.h"

#include <algorithm>

const std::vector<std::string>& WKWebViewControllerKVOHandler::keyPaths() {
  static const std::vector<std::string> paths = {"title", "canGoBack", "canGoForward",
                                                 "contentOffset", "estimatedProgress"};
  return paths;
}

void WKWebViewControllerKVOHandler::addKVOObserver(
    const std::shared_ptr<NSKeyValueObserver>& observer) {
  if (!observer) return;
  // A second registration of the same observer is ignored, as it would otherwise receive each
  // change twice.
  for (const auto& existing : observers_) {
    if (existing.lock() == observer) return;
  }
  observers_.push_back(observer);
}

std::vector<std::shared_ptr<NSKeyValueObserver>> WKWebViewControllerKVOHandler::observers() const {
  std::vector<std::shared_ptr<NSKeyValueObserver>> live;
  for (const auto& weak : observers_) {
    if (auto strong = weak.lock()) live.push_back(strong);
  }
  return live;
}

void WKWebViewControllerKVOHandler::observeValueForKeyPath(const std::string& keyPath,
                                                           const void* object,
                                                           const NSKeyValueChange& change,
                                                           void* context) {
  const auto& paths = keyPaths();
  if (std::find(paths.begin(), paths.end(), keyPath) == paths.end()) return;
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [](const auto& weak) { return weak.expired(); }),
                   observers_.end());
  // observers() returns a separate list of strong references, so a callback may add or clear
  // observers without upsetting this loop, and none is freed halfway through it.
  for (const auto& observer : observers()) {
    observer->observeValueForKeyPath(keyPath, object, change, context);
  }
}
