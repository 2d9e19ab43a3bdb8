/*
 * Keeps the chosen assets in one ordered vector, where a linear search by local identifier decides
 * both whether a new asset is added and which one is removed.
 */
#include "app/picker/PQSelection.h"

#include <algorithm>

void PQSelection::selectAsset(const PHAssetPtr& asset, bool allowsMultipleSelection) {
  if (!asset) return;
  if (!allowsMultipleSelection) {
    // Replaces whatever was there, so single selection leaves exactly one asset however many were
    // chosen before.
    assets_.assign(1, asset);
    return;
  }
  if (!contains(*asset)) assets_.push_back(asset);
}

bool PQSelection::deselectAsset(const PHAsset& asset) {
  const auto index = indexOf(asset);
  if (!index) return false;
  assets_.erase(assets_.begin() + static_cast<std::ptrdiff_t>(*index));
  return true;
}

bool PQSelection::keepOnly(const PHFetchResult<PHAsset>& existing) {
  const std::size_t before = assets_.size();
  std::erase_if(assets_, [&](const PHAssetPtr& asset) { return !existing.containsObject(*asset); });
  return assets_.size() != before;
}

std::optional<std::size_t> PQSelection::indexOf(const PHAsset& asset) const {
  for (std::size_t i = 0; i < assets_.size(); ++i)
    if (assets_[i]->localIdentifier() == asset.localIdentifier()) return i;
  return std::nullopt;
}
