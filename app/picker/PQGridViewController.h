#pragma once
// The asset grid, the picker's second screen: the assets of one album as square thumbnails,
// and an action bar whose button ends the pick. With single selection the chosen photo or
// video is previewed above the grid: a video plays with its sound and a position slider under
// it, slowed to its real speed when it was filmed above 50 frames a second. The grid follows
// library changes and drops chosen assets that disappear.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "app/picker/PQVideoView.h"
#include "app/picker/PickerRules.h"
#include "platform/media/PHImageManager.h"
#include "platform/media/PHPhotoLibrary.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UICollectionView.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UIViewController.h"

class PQImagePickerController;
class PQGridViewCell;

class PQGridViewController : public UIViewController,
                             public UICollectionViewDataSource,
                             public UICollectionViewDelegate,
                             public PHPhotoLibraryChangeObserver,
                             public PQVideoViewDelegate {
 public:
  static constexpr const char* kCellIdentifier = "PQGridViewCellIdentifier";

  explicit PQGridViewController(std::weak_ptr<PQImagePickerController> picker);
  ~PQGridViewController() override;

  // Set by the album list before the screen loads.
  PHFetchResultPtr<PHAsset> assetsFetchResults;

  double screenWidth = 0, screenHeight = 0;
  std::int32_t sortType = 0;
  std::string backtitle;
  std::shared_ptr<UICollectionView> collectionView() const { return collectionView_; }
  std::shared_ptr<UIButton> btn() const { return btn_; }
  std::shared_ptr<UIView> uv() const { return uv_; }
  std::shared_ptr<UIImageView> img() const { return img_; }
  std::shared_ptr<PQVideoView> vview() const { return vview_; }
  std::shared_ptr<UISlider> slider() const { return slider_; }
  // The length the slider maps (from the preview's buffered length), and whether the user
  // holds the slider (then playback does not move it).
  float dur = 0;
  std::int32_t disablePos = 0;
  std::shared_ptr<PHCachingImageManager> imageManager() const { return imageManager_; }
  // The thumbnail size in pixels: the layout's item side times the screen scale.
  CGSize gridThumbnailSize() const { return gridThumbnailSize_; }
  // The action of the Cancel item on the right of the navigation bar (palign 2 with cancel
  // allowed), or empty.
  std::function<void()> cancelAction() const { return cancelAction_; }

  std::shared_ptr<UICollectionViewFlowLayout> collectionViewFlowLayoutForOrientation(
      UIInterfaceOrientation orientation);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void reframeall();
  void setupViews();
  void setupButtons();
  void setupToolbar() {}
  void done();
  void reSelect();
  void updateBtn();
  void enablePreviewImage(const UIImagePtr& image);
  void enablePreview(AVAssetPtr asset, AVAudioMixPtr mix);
  // The first video track's frame rate, rounded; 30 without one.
  float getfps(const AVAsset& asset) const;
  void onsliderdown();
  void onslidermove();
  void onsliderup();
  void disablePreview();
  void updateAsset();
  void updateCachedAssets() {}
  void resetCachedAssets();

  // UICollectionViewDataSource
  std::int64_t numberOfSectionsInCollectionView(UICollectionView&) override { return 1; }
  std::int64_t numberOfItemsInSection(UICollectionView& view, std::int64_t section) override;
  std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(UICollectionView& view,
                                                               NSIndexPath path) override;
  // UICollectionViewDelegate
  bool shouldHighlightItemAtIndexPath(UICollectionView& view, NSIndexPath path) override;
  void didHighlightItemAtIndexPath(UICollectionView& view, NSIndexPath path) override;
  void didUnhighlightItemAtIndexPath(UICollectionView& view, NSIndexPath path) override;
  bool shouldSelectItemAtIndexPath(UICollectionView& view, NSIndexPath path) override;
  void didSelectItemAtIndexPath(UICollectionView& view, NSIndexPath path) override;
  bool shouldDeselectItemAtIndexPath(UICollectionView& view, NSIndexPath path) override;
  void didDeselectItemAtIndexPath(UICollectionView& view, NSIndexPath path) override;
  void scrollViewDidScroll(UIScrollView&) override { updateCachedAssets(); }
  // PQVideoViewDelegate
  void canStartPlaying(PQVideoView& view) override;
  void bufferTimeLengh(double seconds) override;
  void currentPlayerTimeLengh(double seconds) override;
  void playEnd(PQVideoView& view) override;
  // PHPhotoLibraryChangeObserver
  void photoLibraryDidChange(const std::shared_ptr<const PHChange>& change) override;

 private:
  PHAssetPtr assetAt(NSIndexPath path) const;
  // The screen title, in the navigation bar too.
  void showTitle(const std::string& text);
  void previewSelected();
  // A photo, or the placeholder of a video that cannot play, in the image preview.
  void previewStill(const PHAssetPtr& asset);
  void previewSelectedVideo(const PHAssetPtr& asset);
  // Whether an answer made for `token` and `asset` is still the one to show.
  bool isCurrentPreview(std::uint64_t token, const PHAsset& asset) const;
  static picker_rules::GridFrames gridFramesNow();
  std::shared_ptr<UISlider> makeSlider(CGRect frame);
  // Shows the empty library's hint over the grid while it has nothing to list.
  void updateEmptyHint();

  std::weak_ptr<PQImagePickerController> picker_;
  std::shared_ptr<UICollectionViewFlowLayout> portraitLayout_, landscapeLayout_;
  std::shared_ptr<UICollectionView> collectionView_;
  std::shared_ptr<UIButton> btn_;
  std::shared_ptr<UIView> uv_;
  std::shared_ptr<UIImageView> img_;
  std::shared_ptr<PQVideoView> vview_;
  std::shared_ptr<UISlider> slider_;
  std::shared_ptr<UILabel> emptyHint_;
  std::shared_ptr<PHCachingImageManager> imageManager_;
  std::shared_ptr<PHPhotoLibrary> library_;
  CGSize gridThumbnailSize_{0, 0};
  std::function<void()> cancelAction_;
  // The newest thumbnail request of each cell, cancelled when the cell shows another asset.
  std::unordered_map<const UICollectionViewCell*, PHImageRequestID> cellRequests_;
  // Bumped for every preview request; an answer carrying an older token, or for an asset that
  // is no longer the chosen one, is dropped.
  std::uint64_t previewToken_ = 0;
};
