#pragma once
// A cell of the asset grid: the square thumbnail (the grid fills it), a strip with the video
// mark and duration for videos, and while selected a sky-blue frame with a badge showing the
// asset's place in the selection.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/PHAsset.h"
#include "platform/ui/UICollectionViewCell.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

class PQGridViewCell : public UICollectionViewCell {
 public:
  static constexpr std::int64_t kBadgeTag = 1000;

  explicit PQGridViewCell(CGRect frame);

  PHAssetPtr asset;
  std::shared_ptr<UIImageView> imageView;
  std::shared_ptr<UIImageView> videoIcon;
  std::shared_ptr<UILabel> videoDuration;
  std::shared_ptr<UIView> gradientView;
  bool shouldShowSelection = true;
  std::shared_ptr<UIImageView> selectedButton;
  std::shared_ptr<UILabel> sizeView;

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  std::uint64_t ind() const { return ind_; }

  void bind(const PHAssetPtr& asset);
  void setInd(std::uint64_t index);
  void setSelected(bool selected) override;
  std::shared_ptr<UILabel> badge() const { return badge_; }

  // The flat palette's sky blue of the selection frame and badge.
  static UIColorPtr selectionColor();

 private:
  std::shared_ptr<UILabel> badge_;
  bool enabled_ = true;
  std::uint64_t ind_ = 0;
};
