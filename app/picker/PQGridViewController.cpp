/*
 * Shows the assets of one fetch result as a grid and turns taps into changes of the picker's
 * selection. A tap passes a should-method, then a did-method that updates the picker, renumbers
 * the badges through reSelect and lets updateBtn set the button, the title and, in single
 * selection, the preview. The picker owns the selection, and cells and button are redrawn from it.
 * Library changes arrive in photoLibraryDidChange, which swaps the fetch result on the main queue
 * before anything is redrawn. Late picture answers are dropped by a cell's tag in the grid and by
 * previewToken_ in the preview.
 */
#include "app/picker/PQGridViewController.h"

#include <cstdio>

#include "app/picker/PQAlbumsViewController.h"
#include "app/picker/PQGridViewCell.h"
#include "app/picker/PQImagePickerController.h"
#include "app/picker/PickerResources.h"
#include "app/picker/PickerRules.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileSystem.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UIScreen.h"
#include "ui/Xk2Device.h"

// The grid's frames in its view, which runs under the navigation bar: everything but the
// button (placed in the action bar) moves down to start below the bar.
picker_rules::GridFrames PQGridViewController::gridFramesNow() {
  const CGRect screen = UIScreen::mainScreen().bounds();
  picker_rules::GridFrames f = picker_rules::gridFrames(screen.size.width, screen.size.height,
                                                        topSafeInset(), bottomSafeInset());
  const CGFloat top = PQImagePickerController::contentTop();
  // The loop runs over pointers into f, so the shift lands in the value returned. actionButton is
  // left out because its frame is relative to the bar, and shifting it as well would move it
  // twice.
  for (CGRect* r : {&f.gridWithoutPreview, &f.gridWithPreview, &f.actionBar, &f.videoPreview,
                    &f.slider, &f.imagePreview})
    r->origin.y += top;
  return f;
}

PQGridViewController::PQGridViewController(std::weak_ptr<PQImagePickerController> picker)
    : picker_(std::move(picker)) {
  auto owner = picker_.lock();
  // The picker's view is used only if it is loaded already; otherwise the screen's bounds stand
  // in.
  const CGRect bounds =
      owner && owner->isViewLoaded() ? owner->view()->bounds() : UIScreen::mainScreen().bounds();
  // The application runs in portrait; a landscape view is turned to portrait terms.
  const bool landscape = bounds.size.width > bounds.size.height;
  // The shorter side becomes the width: bounds of 800 by 400 give screenWidth 400 and screenHeight
  // 800.
  screenWidth = landscape ? bounds.size.height : bounds.size.width;
  screenHeight = landscape ? bounds.size.width : bounds.size.height;
}

// Also runs for a grid whose view never loaded, so each step copes with a member that is still
// null. The observer was registered in viewDidLoad and is taken back here.
PQGridViewController::~PQGridViewController() {
  if (vview_) vview_->stop();
  resetCachedAssets();
  if (library_) library_->unregisterChangeObserver(this);
}

std::shared_ptr<UICollectionViewFlowLayout>
PQGridViewController::collectionViewFlowLayoutForOrientation(UIInterfaceOrientation orientation) {
  const bool landscape = orientation == UIInterfaceOrientationLandscapeLeft ||
                         orientation == UIInterfaceOrientationLandscapeRight;
  // A reference to the cached slot, so the assignment further down also fills the cache. Each
  // orientation's layout is built once, and later changes to the picker's column count or spacing
  // do not reach it.
  auto& layout = landscape ? landscapeLayout_ : portraitLayout_;
  if (layout) return layout;
  auto owner = picker_.lock();
  const double spacing = owner ? owner->minimumInteritemSpacing : 2.0;
  const std::int64_t columns =
      owner ? (landscape ? owner->colsInLandscape : owner->colsInPortrait) : 3;
  // In landscape the row runs along the longer side, which is screenHeight because the constructor
  // stored portrait terms.
  const std::int32_t side =
      picker_rules::gridItemSide(landscape ? screenHeight : screenWidth, columns, spacing);
  layout = std::make_shared<UICollectionViewFlowLayout>();
  layout->setSectionInset(UIEdgeInsetsMake(5, 5, 0, 5));
  layout->setMinimumInteritemSpacing(spacing);
  layout->setMinimumLineSpacing(spacing);
  layout->setItemSize(CGSizeMake(side, side));
  return layout;
}

void PQGridViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  auto owner = picker_.lock();
  if (!owner) return;
  view()->setBackgroundColor(owner->pickerBackgroundColor);

  const picker_rules::GridFrames frames = gridFramesNow();
  auto layout = collectionViewFlowLayoutForOrientation(UIInterfaceOrientationPortrait);
  collectionView_ = std::make_shared<UICollectionView>(frames.gridWithoutPreview, layout);
  const CGFloat scale = UIScreen::mainScreen().scale();
  // Thumbnails are requested in pixels while the layout counts in points: a side of 100 at scale 2
  // asks for 200 by 200.
  gridThumbnailSize_ =
      CGSizeMake(layout->itemSize().width * scale, layout->itemSize().height * scale);
  collectionView_->setAllowsMultipleSelection(owner->allowsMultipleSelection);
  collectionView_->registerClass(
      [](CGRect frame) { return std::make_shared<PQGridViewCell>(frame); }, kCellIdentifier);
  collectionView_->setAlwaysBounceVertical(true);
  // shared_from_this needs a controller already held by a shared_ptr, so this wiring cannot move
  // into the constructor.
  auto self = std::static_pointer_cast<PQGridViewController>(shared_from_this());
  collectionView_->setDataSource(std::static_pointer_cast<UICollectionViewDataSource>(self));
  collectionView_->setDelegate(std::static_pointer_cast<UICollectionViewDelegate>(self));
  view()->addSubview(collectionView_);
  setupViews();

  imageManager_ = std::make_shared<PHCachingImageManager>();
  resetCachedAssets();
  library_ = PHPhotoLibrary::sharedPhotoLibrary();
  library_->registerChangeObserver(std::static_pointer_cast<PHPhotoLibraryChangeObserver>(self));

  uv_ = std::make_shared<UIView>(frames.actionBar);
  if (owner->navigationBarBackgroundColor)
    uv_->setBackgroundColor(owner->navigationBarBackgroundColor);
  view()->addSubview(uv_);
  btn_ = std::make_shared<UIButton>(frames.actionButton, UIButtonTypeCustom);
  btn_->setTitle(owner->actionTitle, UIControlStateNormal);
  btn_->layer().setCornerRadius(10);
  btn_->setClipsToBounds(true);
  // The controller owns the button, so a strong pointer in its action would form a cycle and keep
  // the grid alive.
  std::weak_ptr<PQGridViewController> weak = self;
  btn_->addTarget(
      [weak](UIControl&) {
        if (auto grid = weak.lock()) grid->done();
      },
      UIControlEventTouchUpInside);
  btn_->setTitleColor(UIColor::colorWithWhite(0.5, 1), UIControlStateDisabled);
  btn_->setTitleColor(owner->buttonColor, UIControlStateNormal);
  // Nothing is selected yet; updateBtn enables the button with the first selection.
  btn_->setEnabled(false);
  btn_->setBackgroundColor(owner->disableColor);
  uv_->addSubview(btn_);

  // Kept before any selection text replaces the title, because updateBtn puts it back when the
  // selection becomes empty.
  backtitle = title();
  navigationItem()->setTitle(backtitle);
  // Each newly loaded grid starts with an empty selection, matching the disabled button.
  owner->clearSelection();
  // Comes last because reframeall uses uv_ and btn_ without a check once collectionView_ exists.
  reframeall();
  updateEmptyHint();
}

// The label is created the first time the grid is found empty and is then only hidden or shown. A
// missing fetch result counts as empty.
void PQGridViewController::updateEmptyHint() {
  const bool empty = !assetsFetchResults || assetsFetchResults->count() == 0;
  if (!empty) {
    if (emptyHint_) emptyHint_->setHidden(true);
    return;
  }
  auto owner = picker_.lock();
  if (!emptyHint_) {
    const CGRect grid = gridFramesNow().gridWithoutPreview;
    // Insets of 20 on both sides: a grid 320 wide gives a label 280 wide.
    emptyHint_ = std::make_shared<UILabel>(
        CGRectMake(grid.origin.x + 20, grid.origin.y + 24, grid.size.width - 40, 80));
    emptyHint_->setNumberOfLines(0);
    emptyHint_->setTextAlignment(NSTextAlignmentCenter);
    emptyHint_->setFont(UIFont::systemFontOfSize(15));
    emptyHint_->setTextColor(owner && owner->pickerTextColor ? owner->pickerTextColor
                                                             : UIColor::whiteColor());
    emptyHint_->setUserInteractionEnabled(false);
    view()->addSubview(emptyHint_);
  }
  // Read anew each time the hint is shown; without a library or a root path the hint names the
  // pictures directory.
  const std::string folder = library_ ? library_->rootPath() : std::string();
  emptyHint_->setText(
      picker_rules::emptyLibraryHint(folder.empty() ? picturesDirectory() : folder));
  emptyHint_->setHidden(false);
}

void PQGridViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // Run at each appearance, so the bar item follows the picker's current settings.
  setupButtons();
  setupToolbar();
}

void PQGridViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  // Only paused, so the player and its view are still there when the grid comes back.
  if (vview_) vview_->pause();
}

void PQGridViewController::setupViews() {
  collectionView_->setBackgroundColor(UIColor::clearColor());
  if (auto owner = picker_.lock()) view()->setBackgroundColor(owner->pickerBackgroundColor);
}

// Only palign 2 touches the right bar item; any value other than 0 sets sortType to 1, and 0
// leaves it as it was.
void PQGridViewController::setupButtons() {
  auto owner = picker_.lock();
  if (!owner) return;
  // Cleared first, so that no old action remains when cancelling is not allowed.
  cancelAction_ = nullptr;
  if (owner->palign == 2) {
    std::weak_ptr<PQImagePickerController> weak = owner;
    if (owner->allowsCancel) {
      cancelAction_ = [weak] {
        if (auto p = weak.lock()) p->dismiss();
      };
      const std::string cancel = owner->customCancelButtonTitle.empty()
                                     ? pickerLocalizedString("Cancel")
                                     : owner->customCancelButtonTitle;
      navigationItem()->setRightBarButtonItem(
          std::make_shared<UIBarButtonItem>(cancel, UIBarButtonItemStylePlain, cancelAction_));
    } else {
      // Removes an item that an earlier appearance may have set.
      navigationItem()->setRightBarButtonItem(nullptr);
    }
    sortType = 1;
  } else if (owner->palign != 0) {
    sortType = 1;
  }
}

// Lays the views out again from their present state. A hidden preview counts as none, and a
// visible video wins over a picture, so at most one of them makes the grid give up space.
void PQGridViewController::reframeall() {
  if (!collectionView_) return;
  const picker_rules::GridFrames frames = gridFramesNow();
  const bool video = vview_ && !vview_->isHidden();
  const bool image = !video && img_ && !img_->isHidden();
  collectionView_->setFrame(video || image ? frames.gridWithPreview : frames.gridWithoutPreview);
  uv_->setFrame(frames.actionBar);
  btn_->setFrame(frames.actionButton);
  if (video) {
    vview_->setFrame(frames.videoPreview);
    if (slider_) slider_->setFrame(frames.slider);
  }
  if (image) img_->setFrame(frames.imagePreview);
}

void PQGridViewController::done() {
  if (auto owner = picker_.lock()) owner->finishPickingAssets();
}

// Gives null without a fetch result or for a negative item, which the callers check before using
// the asset.
PHAssetPtr PQGridViewController::assetAt(NSIndexPath path) const {
  return assetsFetchResults && path.item() >= 0
             ? assetsFetchResults->objectAtIndex(static_cast<std::size_t>(path.item()))
             : nullptr;
}

std::int64_t PQGridViewController::numberOfItemsInSection(UICollectionView&, std::int64_t) {
  return assetsFetchResults ? static_cast<std::int64_t>(assetsFetchResults->count()) : 0;
}

std::shared_ptr<UICollectionViewCell> PQGridViewController::cellForItemAtIndexPath(
    UICollectionView& view, NSIndexPath path) {
  auto cell = std::static_pointer_cast<PQGridViewCell>(
      view.dequeueReusableCellWithReuseIdentifier(kCellIdentifier, path));
  // The tag counts how often this cell has been handed out. If a request was made at 4 and the
  // cell is reused, the tag is 5 and the old answer no longer matches. It is raised before the
  // early return, so that path is covered too.
  const std::int64_t token = cell->tag() + 1;
  cell->setTag(token);
  const PHAssetPtr asset = assetAt(path);
  auto owner = picker_.lock();
  if (!asset || !owner) return cell;

  // The answer for the asset this cell showed before is of no use any more.
  if (auto previous = cellRequests_.find(cell.get()); previous != cellRequests_.end())
    imageManager_->cancelImageRequest(previous->second);
  std::weak_ptr<PQGridViewCell> weakCell = cell;
  // Removes the former asset's picture, which would otherwise stay visible until the new one
  // arrives.
  cell->imageView->setImage(nullptr);
  // The request is remembered under the cell's address, so the next use of the same cell can
  // cancel it.
  cellRequests_[cell.get()] = PQAlbumsViewController::requestImageForAsset(
      *imageManager_, asset, gridThumbnailSize_, PHImageContentModeAspectFill, nullptr,
      [weakCell, token](UIImagePtr image, const PHImageInfo&) {
        auto shown = weakCell.lock();
        if (shown && shown->tag() == token) shown->imageView->setImage(image);
      });

  cell->bind(asset);
  cell->shouldShowSelection = owner->allowsMultipleSelection;
  auto d = owner->delegate.lock();
  // Without a delegate each asset is enabled. The answer is stored in the cell and read again in
  // shouldSelectItemAtIndexPath.
  cell->setEnabled(d ? d->assetsPickerControllerShouldEnableAsset(*owner, *asset) : true);
  // The picker's selection decides, not the cell's former state, so a recycled cell cannot keep a
  // frame from another asset.
  if (const auto index = owner->selectedAssets().indexOf(*asset)) {
    cell->setInd(*index);
    cell->setSelected(true);
    // Tells the collection view as well, so its own record of selected items agrees with the
    // picker's.
    view.selectItemAtIndexPath(path, false);
  } else {
    cell->setSelected(false);
  }
  return cell;
}

// A missing picker, delegate or asset allows the highlight; only the delegate can refuse it.
bool PQGridViewController::shouldHighlightItemAtIndexPath(UICollectionView&, NSIndexPath path) {
  auto owner = picker_.lock();
  const PHAssetPtr asset = assetAt(path);
  auto d = owner ? owner->delegate.lock() : nullptr;
  return !d || !asset || d->assetsPickerControllerShouldHighlightAsset(*owner, *asset);
}

void PQGridViewController::didHighlightItemAtIndexPath(UICollectionView&, NSIndexPath path) {
  auto owner = picker_.lock();
  const PHAssetPtr asset = assetAt(path);
  if (auto d = owner ? owner->delegate.lock() : nullptr; d && asset)
    d->assetsPickerControllerDidHighlightAsset(*owner, *asset);
}

void PQGridViewController::didUnhighlightItemAtIndexPath(UICollectionView&, NSIndexPath path) {
  auto owner = picker_.lock();
  const PHAssetPtr asset = assetAt(path);
  if (auto d = owner ? owner->delegate.lock() : nullptr; d && asset)
    d->assetsPickerControllerDidUnhighlightAsset(*owner, *asset);
}

// Stricter than the highlight and deselect checks: a missing cell, picker or asset refuses the
// selection. Only the delegate is optional.
bool PQGridViewController::shouldSelectItemAtIndexPath(UICollectionView& view, NSIndexPath path) {
  auto cell = std::dynamic_pointer_cast<PQGridViewCell>(view.cellForItemAtIndexPath(path));
  if (!cell || !cell->isEnabled()) return false;
  auto owner = picker_.lock();
  const PHAssetPtr asset = assetAt(path);
  if (!owner || !asset) return false;
  auto d = owner->delegate.lock();
  return !d || d->assetsPickerControllerShouldSelectAsset(*owner, *asset);
}

void PQGridViewController::didSelectItemAtIndexPath(UICollectionView&, NSIndexPath path) {
  auto owner = picker_.lock();
  const PHAssetPtr asset = assetAt(path);
  if (!owner || !asset) return;
  // The picker is changed first, because reSelect, the delegate and updateBtn all work from the
  // new selection.
  owner->selectAsset(asset);
  reSelect();
  if (auto d = owner->delegate.lock()) d->assetsPickerControllerDidSelectAsset(*owner, *asset);
  updateBtn();
}

// Only the delegate can refuse; without one, or without an asset, deselecting is allowed.
bool PQGridViewController::shouldDeselectItemAtIndexPath(UICollectionView&, NSIndexPath path) {
  auto owner = picker_.lock();
  const PHAssetPtr asset = assetAt(path);
  auto d = owner ? owner->delegate.lock() : nullptr;
  return !d || !asset || d->assetsPickerControllerShouldDeselectAsset(*owner, *asset);
}

void PQGridViewController::didDeselectItemAtIndexPath(UICollectionView&, NSIndexPath path) {
  auto owner = picker_.lock();
  const PHAssetPtr asset = assetAt(path);
  if (!owner || !asset) return;
  owner->deselectAsset(*asset);
  // The places behind the removed asset move up: with A, B and C selected, removing A changes B's
  // badge from 2 to 1. A is no longer found, so reSelect passes over its cell.
  reSelect();
  if (auto d = owner->delegate.lock()) d->assetsPickerControllerDidDeselectAsset(*owner, *asset);
  updateBtn();
}

// Goes through the cells now in the collection view and stores each selected asset's current
// index. Cells that are not there get theirs in cellForItemAtIndexPath. It neither selects nor
// deselects a cell.
void PQGridViewController::reSelect() {
  auto owner = picker_.lock();
  if (!owner || !collectionView_) return;
  for (const auto& view : collectionView_->subviews()) {
    // Other subviews fail the cast and are skipped, as are cells that were never bound.
    auto cell = std::dynamic_pointer_cast<PQGridViewCell>(view);
    if (!cell || !cell->asset) continue;
    if (const auto index = owner->selectedAssets().indexOf(*cell->asset)) cell->setInd(*index);
  }
}

// Brings the button and title in line with the number of selected assets: none, one or several.
// Call it after the picker's selection has changed, not before.
void PQGridViewController::updateBtn() {
  auto owner = picker_.lock();
  if (!owner || !btn_) return;
  const std::int64_t n = owner->selcount();
  if (n == 0) {
    btn_->setEnabled(false);
    btn_->setBackgroundColor(owner->disableColor);
    showTitle(backtitle);
    return;
  }
  btn_->setEnabled(true);
  btn_->setBackgroundColor(owner->actionTintColor);
  if (n == 1) {
    showTitle(pickerLocalizedString("1 Item"));
    // A preview belongs to single selection only. updateAsset also comes through here, so a chosen
    // asset that survives a library change has its preview requested again.
    if (!owner->allowsMultipleSelection) previewSelected();
    return;
  }
  std::string title = pickerLocalizedString("%@ Items");
  // The placeholder is replaced only if the localized text contains it, since replace would throw
  // at npos. With n = 3, "%@ Items" becomes "3 Items".
  if (const auto at = title.find("%@"); at != std::string::npos)
    title.replace(at, 2, std::to_string(n));
  showTitle(title);
}

void PQGridViewController::showTitle(const std::string& text) {
  setTitle(text);
  navigationItem()->setTitle(text);
}

// Other media types start no preview, and without a chosen asset nothing happens.
void PQGridViewController::previewSelected() {
  auto owner = picker_.lock();
  const PHAssetPtr asset = owner ? owner->selAsset() : nullptr;
  if (!asset) return;
  if (asset->mediaType() == PHAssetMediaTypeImage) previewStill(asset);
  if (asset->mediaType() == PHAssetMediaTypeVideo) previewSelectedVideo(asset);
}

// True only if the token is still the newest and the asset is still chosen. With a request at
// token 4, disablePreview raises the counter to 5 and the answer is dropped. Identifiers are
// compared, so another object for the same photo still matches.
bool PQGridViewController::isCurrentPreview(std::uint64_t token, const PHAsset& asset) const {
  auto owner = picker_.lock();
  const PHAssetPtr chosen = owner ? owner->selAsset() : nullptr;
  // A late answer for an asset that is no longer the chosen one must not replace its preview.
  return token == previewToken_ && chosen && chosen->localIdentifier() == asset.localIdentifier();
}

void PQGridViewController::previewStill(const PHAssetPtr& asset) {
  // Decoded off the main thread at the size the preview shows, not the photo's full size.
  const picker_rules::GridFrames frames = gridFramesNow();
  // The target is in pixels, like the grid's thumbnails.
  const CGFloat scale = UIScreen::mainScreen().scale();
  const CGSize target =
      CGSizeMake(frames.imagePreview.size.width * scale, frames.imagePreview.size.height * scale);
  // Raised before the request, which makes older requests stale at once. Several answers to one
  // request share its token, so a later one can replace an earlier one.
  const std::uint64_t token = ++previewToken_;
  std::weak_ptr<PQGridViewController> weak =
      std::static_pointer_cast<PQGridViewController>(shared_from_this());
  PQAlbumsViewController::requestImageForAsset(
      *imageManager_, asset, target, PHImageContentModeAspectFit, nullptr,
      [weak, token, asset](const UIImagePtr& image, const PHImageInfo&) {
        // Views are touched on the main queue only. The check runs inside this block, so it judges
        // the selection at the moment of showing, not when the answer came in.
        DispatchQueue::main().async([weak, token, asset, image] {
          auto grid = weak.lock();
          if (grid && grid->isCurrentPreview(token, *asset)) grid->enablePreviewImage(image);
        });
      });
}

// Puts the picture in the preview area, in single selection only. An existing img_ just gets the
// new picture; the first one is created and, if there is no video view, slides in while the grid
// shrinks.
void PQGridViewController::enablePreviewImage(const UIImagePtr& image) {
  auto owner = picker_.lock();
  if (!owner || owner->allowsMultipleSelection) return;
  const picker_rules::GridFrames frames = gridFramesNow();
  // The video is hidden and paused but kept; disablePreview is what releases it.
  if (vview_) {
    vview_->setHidden(true);
    vview_->pause();
  }
  if (slider_) slider_->setHidden(true);
  if (img_) {
    img_->setImage(image);
  } else {
    img_ = std::make_shared<UIImageView>(frames.imagePreview);
    img_->setImage(image);
    img_->setContentMode(UIViewContentModeScaleAspectFit);
    view()->addSubview(img_);
    // Starts 200 points above its place, from where the animation brings it down.
    img_->setTransform(CGAffineTransformMakeTranslation(0, -200));
    // With a video view present the picture takes its place directly, without the slide.
    if (vview_) {
      img_->setTransform(CGAffineTransformIdentity);
    } else {
      // The block holds the two views themselves, so they outlive the animation even if
      // disablePreview or the destructor drops them meanwhile.
      auto preview = img_;
      auto grid = collectionView_;
      UIView::animateWithDuration(
          0.5, 0, UIViewAnimationOptionCurveEaseOut,
          [preview, grid, frames] {
            preview->setTransform(CGAffineTransformIdentity);
            grid->setFrame(frames.gridWithPreview);
          },
          nullptr);
    }
  }
  // An img_ kept from before may be hidden, and reframeall would then count it as no preview.
  img_->setHidden(false);
}

// Ends the preview and gives the grid its full area again. It does nothing in multiple selection,
// where no preview is shown.
void PQGridViewController::disablePreview() {
  auto owner = picker_.lock();
  if (!owner || owner->allowsMultipleSelection) return;
  ++previewToken_;  // answers still on their way are for a preview that is gone
  if (collectionView_) collectionView_->setFrame(gridFramesNow().gridWithoutPreview);
  if (vview_) {
    vview_->stop();
    vview_->removeFromSuperview();
  }
  if (slider_) slider_->removeFromSuperview();
  if (img_) img_->removeFromSuperview();
  // Null pointers mean there is no preview: the next enablePreviewImage builds its view anew and
  // slides it in.
  vview_ = nullptr;
  slider_ = nullptr;
  img_ = nullptr;
  disablePos = 0;
}

void PQGridViewController::updateAsset() {
  auto owner = picker_.lock();
  if (!owner || !assetsFetchResults) return;
  // Assets that left the album are dropped from the selection first, because the count and
  // updateBtn depend on what remains.
  owner->keepOnlyAssetsIn(*assetsFetchResults);
  if (owner->selcount() == 0) disablePreview();
  updateBtn();
}

// Called from viewDidLoad and from the destructor, where the manager may never have been created.
void PQGridViewController::resetCachedAssets() {
  if (imageManager_) imageManager_->stopCachingImagesForAllAssets();
}

void PQGridViewController::photoLibraryDidChange(const std::shared_ptr<const PHChange>& change) {
  std::weak_ptr<PQGridViewController> weak =
      std::static_pointer_cast<PQGridViewController>(shared_from_this());
  // The library may report from another thread, so all work on the grid moves to the main queue.
  // The weak pointer lets the grid be destroyed while the block waits.
  DispatchQueue::main().async([weak, change] {
    auto self = weak.lock();
    if (!self || !self->assetsFetchResults) return;
    auto details = change->changeDetailsForFetchResult(self->assetsFetchResults);
    // No details means that this fetch result was not affected, so the grid stays as it is.
    if (!details) return;
    // Must come first: updateAsset compares the selection with this result, and reloadData takes
    // its item count and assets from it.
    self->assetsFetchResults = details->fetchResultAfterChanges;
    self->updateAsset();
    if (self->collectionView_) self->collectionView_->reloadData();
    self->updateEmptyHint();
  });
}
