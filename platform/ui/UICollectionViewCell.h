#pragma once
// An item of a collection view: a content view, and the selected and highlighted states the
// collection view keeps up to date.

#include <memory>
#include <string>

#include "platform/ui/UIView.h"

class UICollectionViewCell : public UIView {
 public:
  explicit UICollectionViewCell(CGRect frame = CGRectZero);

  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  std::shared_ptr<UIView> contentView() const { return contentView_; }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected) { selected_ = selected; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
  virtual void prepareForReuse() {}

  void layoutSubviews() override;

 private:
  friend class UICollectionView;
  std::string reuseIdentifier_;
  std::shared_ptr<UIView> contentView_;
  bool selected_ = false;
  bool highlighted_ = false;
};
