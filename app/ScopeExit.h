#pragma once
// Runs on every way out of a scope, so a failed swap can never leave the progress overlay up
// or the touches ignored.

#include <functional>
#include <utility>

class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> onExit) : onExit_(std::move(onExit)) {}
  ~ScopeExit() {
    if (onExit_) onExit_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> onExit_;
};
