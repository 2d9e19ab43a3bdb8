#pragma once
// A grid of items tiled on a scroll view by a flow layout: only items on screen have cells,
// made by the class registered under their reuse identifier and handed out again once they
// scroll away. Taps highlight, select and deselect items (one or many) through the delegate's
// questions and reports.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/NSIndexPath.h"
#include "platform/ui/UICollectionViewCell.h"
#include "platform/ui/UICollectionViewFlowLayout.h"
#include "platform/ui/UIScrollView.h"

class UICollectionView;

class UICollectionViewDataSource {
 public:
  virtual ~UICollectionViewDataSource() = default;
  virtual std::int64_t numberOfSectionsInCollectionView(UICollectionView& view) { return 1; }
  virtual std::int64_t numberOfItemsInSection(UICollectionView& view, std::int64_t section) = 0;
  virtual std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(UICollectionView& view,
                                                                       NSIndexPath indexPath) = 0;
};

class UICollectionViewDelegate : public UIScrollViewDelegate {
 public:
  virtual bool shouldHighlightItemAtIndexPath(UICollectionView& view, NSIndexPath path) {
    return true;
  }
  virtual void didHighlightItemAtIndexPath(UICollectionView& view, NSIndexPath path) {}
  virtual void didUnhighlightItemAtIndexPath(UICollectionView& view, NSIndexPath path) {}
  virtual bool shouldSelectItemAtIndexPath(UICollectionView& view, NSIndexPath path) {
    return true;
  }
  virtual void didSelectItemAtIndexPath(UICollectionView& view, NSIndexPath path) {}
  virtual bool shouldDeselectItemAtIndexPath(UICollectionView& view, NSIndexPath path) {
    return true;
  }
  virtual void didDeselectItemAtIndexPath(UICollectionView& view, NSIndexPath path) {}
};

class UICollectionView : public UIScrollView {
 public:
  using CellFactory = std::function<std::shared_ptr<UICollectionViewCell>(CGRect frame)>;

  UICollectionView(CGRect frame, std::shared_ptr<UICollectionViewFlowLayout> layout);

  std::shared_ptr<UICollectionViewFlowLayout> collectionViewLayout() const { return layout_; }
  void setCollectionViewLayout(std::shared_ptr<UICollectionViewFlowLayout> layout, bool animated);
  void setDataSource(std::weak_ptr<UICollectionViewDataSource> dataSource);
  std::shared_ptr<UICollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
  void setDelegate(std::weak_ptr<UICollectionViewDelegate> delegate);
  std::shared_ptr<UICollectionViewDelegate> collectionDelegate() const {
    return collectionDelegate_.lock();
  }

  void registerClass(CellFactory factory, const std::string& identifier);
  // A cell that scrolled away under this identifier, else a new one of the registered class;
  // null only when nothing is registered under it.
  std::shared_ptr<UICollectionViewCell> dequeueReusableCellWithReuseIdentifier(
      const std::string& identifier, NSIndexPath indexPath);

  // Asks the data source again; the selection is dropped.
  void reloadData();
  std::int64_t numberOfSections() const;
  std::int64_t numberOfItemsInSection(std::int64_t section) const;

  // Only cells on screen.
  std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(NSIndexPath indexPath) const;
  std::vector<std::shared_ptr<UICollectionViewCell>> visibleCells() const;
  std::vector<NSIndexPath> indexPathsForVisibleItems() const;
  bool indexPathForCell(const UICollectionViewCell& cell, NSIndexPath& out) const;
  bool indexPathForItemAtPoint(CGPoint point, NSIndexPath& out) const;

  bool allowsSelection() const { return allowsSelection_; }
  void setAllowsSelection(bool allows) { allowsSelection_ = allows; }
  bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
  void setAllowsMultipleSelection(bool allows) { allowsMultipleSelection_ = allows; }
  // By code: no delegate questions or reports, as on the platform.
  void selectItemAtIndexPath(NSIndexPath indexPath, bool animated);
  void deselectItemAtIndexPath(NSIndexPath indexPath, bool animated);
  std::vector<NSIndexPath> indexPathsForSelectedItems() const;

  void layoutSubviews() override;
  void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

 private:
  void prepareLayout();
  void recycle(std::shared_ptr<UICollectionViewCell> cell);
  void unhighlight();
  void userSelect(NSIndexPath path);

  std::shared_ptr<UICollectionViewFlowLayout> layout_;
  std::weak_ptr<UICollectionViewDataSource> dataSource_;
  std::weak_ptr<UICollectionViewDelegate> collectionDelegate_;
  std::map<std::string, CellFactory> factories_;
  std::map<std::string, std::vector<std::shared_ptr<UICollectionViewCell>>> reusable_;
  std::map<NSIndexPath, std::shared_ptr<UICollectionViewCell>> visible_;
  std::vector<std::int64_t> counts_;
  std::set<NSIndexPath> selected_;
  bool needsReload_ = true;
  CGFloat preparedWidth_ = -1;
  bool allowsSelection_ = true;
  bool allowsMultipleSelection_ = false;
  bool hasHighlight_ = false;
  NSIndexPath highlighted_;
};
