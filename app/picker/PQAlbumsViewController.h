#pragma once
// The album list, the picker's first screen: the Camera Roll, then the user's albums, then the
// smart albums the picker asks for, each row with the album's first picture, its title and its
// count. A row pushes the asset grid of its album; the picker's start album may be pushed at
// once. The list follows library changes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/PHImageManager.h"
#include "platform/media/PHPhotoLibrary.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"

class PQImagePickerController;

class PQAlbumsViewCell : public UITableViewCell {
 public:
  explicit PQAlbumsViewCell(std::string reuseIdentifier);

  std::shared_ptr<UIImageView> imageView1, imageView2, imageView3;
  std::shared_ptr<UIImageView> videoIcon;
  std::shared_ptr<UIView> gradientView;

  void setVideoLayout(bool isVideo);
  void layoutSubviews() override;
};

class PQAlbumsViewController : public UIViewController,
                               public UITableViewDataSource,
                               public UITableViewDelegate,
                               public PHPhotoLibraryChangeObserver {
 public:
  explicit PQAlbumsViewController(std::weak_ptr<PQImagePickerController> picker);
  ~PQAlbumsViewController() override;

  std::shared_ptr<PQImagePickerController> picker() const { return picker_.lock(); }
  std::shared_ptr<UITableView> tableView() const { return tableView_; }

  // [0] the top-level user collections, [1] the smart albums.
  std::vector<PHFetchResultPtr<PHAssetCollection>> collectionsFetchResults;
  std::vector<std::string> collectionsLocalizedTitles;
  // Section 0: the Camera Roll; 1: the user albums; 2: the listed smart albums.
  std::vector<std::vector<PHFetchResultPtr<PHAsset>>> collectionsFetchResultsAssets;
  std::vector<std::vector<std::string>> collectionsFetchResultsTitles;
  std::shared_ptr<PHCachingImageManager> imageManager;
  PHFetchResultPtr<PHAsset> videoFetch;
  std::string videoTitle;

  void loadView() override;
  void viewDidLoad() override;
  void loadFolder();
  void selectAllAlbumsCell();
  void updateFetchResults();
  std::string tableCellSubtitle(const PHFetchResult<PHAsset>& result) const;
  // The action of the Cancel item on the right of the navigation bar, when the picker
  // allows cancelling.
  std::function<void()> cancelAction() const { return cancelAction_; }

  // Asks the manager for the asset's picture and passes on every answer.
  static PHImageRequestID requestImageForAsset(PHImageManager& manager, const PHAssetPtr& asset,
                                               CGSize targetSize, PHImageContentMode contentMode,
                                               const PHImageRequestOptions* options,
                                               PHImageResultHandler handler);

  // UITableViewDataSource
  std::int64_t numberOfSectionsInTableView(UITableView& tableView) override;
  std::int64_t numberOfRowsInSection(UITableView& tableView, std::int64_t section) override;
  std::string titleForHeaderInSection(UITableView& tableView, std::int64_t section) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& tableView,
                                                         NSIndexPath indexPath) override;
  // UITableViewDelegate
  void didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;
  void willDisplayHeaderView(UITableView& tableView, UITableViewHeaderFooterView& view,
                             std::int64_t section) override;
  // PHPhotoLibraryChangeObserver
  void photoLibraryDidChange(const std::shared_ptr<const PHChange>& change) override;

 private:
  void pushGrid(const PHFetchResultPtr<PHAsset>& result, const std::string& title, bool animated);

  std::weak_ptr<PQImagePickerController> picker_;
  std::shared_ptr<UITableView> tableView_;
  std::shared_ptr<PHPhotoLibrary> library_;
  std::function<void()> cancelAction_;
};
