#pragma once
// The placement keys of a layered item, shared by the editor (which changes them) and the
// item's effect (which renders with them as they are when a frame is drawn). Each frame takes
// one snapshot, a list that never changes; the editor publishes a whole new list for every
// change. Any thread may take snapshots while the main thread publishes.

#include <memory>
#include <mutex>
#include <vector>

#include "overlay/engine/CropItem.h"

class PlacementKeys {
 public:
  using Snapshot = std::shared_ptr<const std::vector<CropItem>>;
  explicit PlacementKeys(std::vector<CropItem> keys = {});
  static std::shared_ptr<PlacementKeys> make(std::vector<CropItem> keys) {
    return std::make_shared<PlacementKeys>(std::move(keys));
  }
  Snapshot snapshot() const;
  void publish(std::vector<CropItem> keys);

 private:
  mutable std::mutex lock_;  // guards current_ (the pointer; the list itself never changes)
  Snapshot current_;
};

using PlacementKeysPtr = std::shared_ptr<PlacementKeys>;
