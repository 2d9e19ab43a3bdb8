#pragma once
// The picker's selection: assets in the order they were chosen. Assets are compared by local
// identifier, so the same picture fetched again counts as the same choice.

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/media/PHAsset.h"

class PQSelection {
 public:
  // Appends the asset; without multiple selection it then holds that asset alone. An asset
  // already chosen keeps its place.
  void selectAsset(const PHAssetPtr& asset, bool allowsMultipleSelection);
  // Removes the asset; returns whether it was there.
  bool deselectAsset(const PHAsset& asset);
  // Drops every asset the fetch result no longer holds; returns whether any went.
  bool keepOnly(const PHFetchResult<PHAsset>& existing);
  void removeAll() { assets_.clear(); }

  std::size_t count() const { return assets_.size(); }
  bool empty() const { return assets_.empty(); }
  // The first choice, or null.
  PHAssetPtr first() const { return assets_.empty() ? nullptr : assets_.front(); }
  std::optional<std::size_t> indexOf(const PHAsset& asset) const;
  bool contains(const PHAsset& asset) const { return indexOf(asset).has_value(); }
  // A copy: callers (the delegate's background work among them) may keep and walk it while
  // the user goes on choosing.
  std::vector<PHAssetPtr> assets() const { return assets_; }

 private:
  std::vector<PHAssetPtr> assets_;
};
