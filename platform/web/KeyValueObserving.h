#pragma once
// Observation of named properties (key paths): an observer is told the old and the new value
// of each change. Observers are held weakly by whoever notifies them.

#include <any>
#include <memory>
#include <string>

struct NSKeyValueChange {
  std::any oldValue;
  std::any newValue;
};

class NSKeyValueObserver {
 public:
  virtual ~NSKeyValueObserver() = default;
  // `object` is the observed object (compare it by address); `context` is what the observer
  // registered with.
  virtual void observeValueForKeyPath(const std::string& keyPath, const void* object,
                                      const NSKeyValueChange& change, void* context) = 0;
};
