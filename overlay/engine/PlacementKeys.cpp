/*
 * Swaps whole lists behind one locked pointer, so a snapshot keeps its list alive through later
 * publishes.
 */
#include "overlay/engine/PlacementKeys.h"

PlacementKeys::PlacementKeys(std::vector<CropItem> keys)
    : current_(std::make_shared<const std::vector<CropItem>>(std::move(keys))) {}

PlacementKeys::Snapshot PlacementKeys::snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return current_;
}

void PlacementKeys::publish(std::vector<CropItem> keys) {
  // Built before locking, so snapshot() never waits for this allocation.
  auto next = std::make_shared<const std::vector<CropItem>>(std::move(keys));
  std::lock_guard<std::mutex> hold(lock_);
  current_ = std::move(next);
}
