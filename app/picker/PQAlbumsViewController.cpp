/*
 * Builds the picker's album list as a table of three sections: the camera roll, the user's albums
 * and the chosen smart albums. viewDidLoad fetches the two lists of collections, and
 * updateFetchResults turns them into parallel arrays of assets and titles, which the table
 * callbacks index by section and row. A tap, or the start album on loading, goes through pushGrid,
 * which puts a grid of that album's assets on the navigation stack. A photo library change
 * replaces the changed collection lists on the main queue, rebuilds the arrays and reloads the
 * table. The picker that holds the settings is referenced weakly, so methods lock it and cope with
 * its absence.
 */
#include "app/picker/PQAlbumsViewController.h"

#include <algorithm>

#include "app/picker/PQGridViewController.h"
#include "app/picker/PQImagePickerController.h"
#include "app/picker/PickerResources.h"
#include "app/picker/PickerRules.h"
#include "platform/foundation/Dispatch.h"
#include "platform/graphics/UIFont.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UIScreen.h"

namespace {

// Side of the front thumbnail in points, matching the 70 by 70 frame of imageView1;
// cellForRowAtIndexPath multiplies it by the screen scale to ask for pixels.
constexpr CGFloat kThumbnailPoints = 70;

// A name that yields no font falls back to the system font at the same size, so the text keeps its
// intended size.
UIFontPtr pickerFont(const std::string& name, double size) {
  UIFontPtr font = UIFont::fontWithName(name, size);
  return font ? font : UIFont::systemFontOfSize(size);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The row cell

PQAlbumsViewCell::PQAlbumsViewCell(std::string reuseIdentifier)
    : UITableViewCell(UITableViewCellStyleSubtitle, std::move(reuseIdentifier)) {
  setOpaque(false);
  setBackgroundColor(UIColor::clearColor());
  setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
  // One physical pixel in points: at scale 3 the border is a third of a point wide.
  const CGFloat hairline = 1 / UIScreen::mainScreen().scale();
  const auto framed = [&](CGRect frame, bool border) {
    auto view = std::make_shared<UIImageView>(frame);
    view->setContentMode(UIViewContentModeScaleAspectFill);
    view->setClipsToBounds(true);
    view->setAutoresizingMask(UIViewAutoresizingFlexibleRightMargin);
    if (border) {
      view->layer().setBorderColor(UIColor::whiteColor());
      view->layer().setBorderWidth(hairline);
    }
    contentView()->addSubview(view);
    return view;
  };
  // Added back to front, since later subviews draw on top. All three are centred on x = 45 (14 +
  // 31, 12 + 33, 10 + 35) and their tops are at 8, 10 and 12, so each back picture shows a 2-point
  // edge above the one in front of it.
  imageView3 = framed(CGRectMake(14, 8, 62, 62), true);
  imageView2 = framed(CGRectMake(12, 10, 66, 66), true);
  imageView1 = framed(CGRectMake(10, 12, 70, 70), false);

  // The strip under a video album's thumbnail; the platform's is a gradient, ours a plain
  // shade of the same strength (no such album comes from a folder of pictures).
  gradientView = std::make_shared<UIView>(CGRectMake(0, 50, 70, 20));
  gradientView->setBackgroundColor(UIColor::colorWithWhite(0, 0.45));
  // The strip ends at the thumbnail's bottom edge (50 + 20 = 70); the flexible top margin and
  // width keep it there, at full width, if the thumbnail is resized.
  gradientView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                    UIViewAutoresizingFlexibleTopMargin);
  gradientView->setHidden(true);
  imageView1->addSubview(gradientView);
  // Added after the strip so that it draws over it.
  videoIcon = std::make_shared<UIImageView>(CGRectMake(3, 58, 15, 8));
  videoIcon->setContentMode(UIViewContentModeScaleAspectFill);
  videoIcon->setClipsToBounds(true);
  videoIcon->setImage(PQHelp::imageNamedRVL("PQVideoIcon.png"));
  imageView1->addSubview(videoIcon);

  textLabel()->setFont(pickerFont("HelveticaNeue", 17));
  textLabel()->setNumberOfLines(1);
  // Copies the cell's clear background, so the colour has to be set before this point.
  textLabel()->setBackgroundColor(backgroundColor());
  detailTextLabel()->setFont(pickerFont("HelveticaNeue", 14));
  detailTextLabel()->setNumberOfLines(1);
  detailTextLabel()->setBackgroundColor(backgroundColor());
}

// Shows or hides the strip and the icon together. It is called on each fill with assets and each
// fill without, because a reused cell still has the state of its previous album.
void PQAlbumsViewCell::setVideoLayout(bool isVideo) {
  videoIcon->setHidden(!isVideo);
  gradientView->setHidden(!isVideo);
}

// The base class lays out first, and the label frames it chose are then replaced.
void PQAlbumsViewCell::layoutSubviews() {
  UITableViewCell::layoutSubviews();
  // Both labels start 21 points right of the thumbnail and run to the standard margin; the
  // title sits on the row's centre line, the count 4 points below it.
  const CGRect content = contentView()->bounds();
  // 80 is the thumbnail's right edge (10 + 70). A content width of 375 gives x = 101 and a label
  // width of 375 - 101 - 20 = 254; a very narrow cell gives 0 instead of a negative width.
  const CGFloat x = 80 + 21, width = std::max<CGFloat>(0, content.size.width - x - 20);
  const CGFloat middle = content.size.height / 2;
  // The height depends on the font and text already set. In a row 90 high the middle is 45, so a
  // title 20 high spans 25 to 45 and the count starts at 49.
  const CGFloat titleHeight = textLabel()->sizeThatFits(CGSizeMake(width, 100)).height;
  textLabel()->setFrame(CGRectMake(x, middle - titleHeight, width, titleHeight));
  const CGFloat detailHeight = detailTextLabel()->sizeThatFits(CGSizeMake(width, 100)).height;
  detailTextLabel()->setFrame(CGRectMake(x, middle + 4, width, detailHeight));
}

// ---------------------------------------------------------------------------------------------
// The list

PQAlbumsViewController::PQAlbumsViewController(std::weak_ptr<PQImagePickerController> picker)
    : picker_(std::move(picker)) {}

// library_ is null if viewDidLoad never got as far as registering. The plain this is passed
// because shared_from_this no longer works during destruction.
PQAlbumsViewController::~PQAlbumsViewController() {
  if (library_) library_->unregisterChangeObserver(this);
}

// The table itself is the controller's view. Until this has run tableView_ is null, which is why
// methods that can be called earlier test it.
void PQAlbumsViewController::loadView() {
  tableView_ =
      std::make_shared<UITableView>(UIScreen::mainScreen().bounds(), UITableViewStylePlain);
  setView(tableView_);
}

// Forwards to the manager and returns its request ID. The handler may be empty: the wrapper tests
// it before calling, so the result is then just dropped.
PHImageRequestID PQAlbumsViewController::requestImageForAsset(PHImageManager& manager,
                                                              const PHAssetPtr& asset,
                                                              CGSize targetSize,
                                                              PHImageContentMode contentMode,
                                                              const PHImageRequestOptions* options,
                                                              PHImageResultHandler handler) {
  return manager.requestImageForAsset(
      asset, targetSize, contentMode, options,
      [handler = std::move(handler)](UIImagePtr image, const PHImageInfo& info) {
        if (handler) handler(std::move(image), info);
      });
}

// Without a picker the setup stops before the data source and the library observer are set.
// Otherwise the order matters: collections first, then the arrays built from them, then the table
// and the observer that use them.
void PQAlbumsViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  auto owner = picker();
  if (!owner) return;
  tableView_->setBackgroundColor(owner->pickerBackgroundColor);
  view()->setBackgroundColor(owner->pickerBackgroundColor);
  imageManager = std::make_shared<PHCachingImageManager>();
  tableView_->setRowHeight(90);
  tableView_->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
  if (owner->allowsCancel) {
    // Held weakly so that the button's action does not keep the picker alive; once the picker is
    // gone, a tap does nothing.
    std::weak_ptr<PQImagePickerController> weak = owner;
    cancelAction_ = [weak] {
      if (auto p = weak.lock()) p->dismiss();
    };
    const std::string cancel = owner->customCancelButtonTitle.empty()
                                   ? pickerLocalizedString("Cancel")
                                   : owner->customCancelButtonTitle;
    navigationItem()->setRightBarButtonItem(
        std::make_shared<UIBarButtonItem>(cancel, UIBarButtonItemStylePlain, cancelAction_));
  }
  setTitle(owner->title().empty() ? "Default" : owner->title());
  navigationItem()->setTitle(title());

  library_ = PHPhotoLibrary::sharedPhotoLibrary();
  // The positions are fixed: updateFetchResults reads entry 0 as user albums and entry 1 as smart
  // albums.
  collectionsFetchResults = {PHAssetCollection::fetchTopLevelUserCollectionsWithOptions({}),
                             PHAssetCollection::fetchAssetCollectionsWithType(
                                 PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeAny, {})};
  // One entry shorter than the list of sections, because the camera roll has no header; section n
  // takes entry n - 1.
  collectionsLocalizedTitles = {pickerLocalizedString("COLLECTIONS"),
                                pickerLocalizedString("SMART COLLECTIONS")};
  // Has to come before loadFolder below, which opens the videoFetch chosen here.
  updateFetchResults();
  // shared_from_this needs a controller already owned by a shared_ptr, so this wiring cannot move
  // to the constructor.
  auto self = std::static_pointer_cast<PQAlbumsViewController>(shared_from_this());
  tableView_->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
  tableView_->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
  library_->registerChangeObserver(std::static_pointer_cast<PHPhotoLibraryChangeObserver>(self));
  if (owner->showVideoAlbum != 0) loadFolder();
}

// The grid gets the same fetch result the row showed. Without a picker or a navigation controller,
// nothing is pushed.
void PQAlbumsViewController::pushGrid(const PHFetchResultPtr<PHAsset>& result,
                                      const std::string& title, bool animated) {
  auto grid = std::make_shared<PQGridViewController>(picker_);
  grid->setTitle(title);
  grid->assetsFetchResults = result;
  if (auto navigation = picker() ? picker()->navigationController() : nullptr)
    navigation->pushViewController(grid, animated);
}

// Opens the start album without animation, so the grid does not slide in over the list. Despite
// its name, videoFetch can hold the camera roll; while it is null the list stays in front.
void PQAlbumsViewController::loadFolder() {
  if (videoFetch) pushGrid(videoFetch, videoTitle, false);
}

// Acts as a tap on section 0, row 0, which is the camera roll.
void PQAlbumsViewController::selectAllAlbumsCell() {
  if (tableView_) didSelectRowAtIndexPath(*tableView_, {0, 0});
}

// Rebuilds the asset and title arrays from the current collections, both on loading and after each
// library change. If the picker is gone, the old arrays stay as they are.
void PQAlbumsViewController::updateFetchResults() {
  auto owner = picker();
  if (!owner) return;
  collectionsFetchResultsAssets.clear();
  collectionsFetchResultsTitles.clear();
  // Both options admit just the picker's media types. The camera roll and the smart albums also
  // ask for newest first, so their first asset, used as the thumbnail, is the latest one; user
  // albums ask for no order.
  const PHFetchOptions filter = PHFetchOptions::mediaTypeIn(owner->mediaTypes);
  PHFetchOptions newestFirst = filter;
  newestFirst.sortedByCreationDate(false);

  auto cameraRoll = PHAsset::fetchAssetsWithOptions(newestFirst);
  const std::string cameraRollTitle = pickerLocalizedString("Camera Roll");
  const auto start = picker_rules::settingsForType(owner->type()).startAlbum;
  if (start == picker_rules::StartAlbum::cameraRoll) {
    videoFetch = cameraRoll;
    videoTitle = cameraRollTitle;
  }

  std::vector<PHFetchResultPtr<PHAsset>> userAlbums;
  std::vector<std::string> userTitles;
  // User albums are listed even when empty and then get the empty-folder picture, unlike smart
  // albums.
  if (!collectionsFetchResults.empty() && collectionsFetchResults[0]) {
    for (const auto& collection : collectionsFetchResults[0]->objects()) {
      userAlbums.push_back(PHAsset::fetchAssetsInAssetCollection(collection, filter));
      userTitles.push_back(collection->localizedTitle());
    }
  }

  std::vector<PHFetchResultPtr<PHAsset>> smartAlbums;
  std::vector<std::string> smartTitles;
  if (owner->listsSmartCollections && collectionsFetchResults.size() > 1 &&
      collectionsFetchResults[1]) {
    for (const auto& collection : collectionsFetchResults[1]->objects()) {
      // Just the subtypes the picker names are listed, so an empty list leaves out all smart
      // albums.
      const auto& wanted = owner->customSmartCollections;
      if (std::find(wanted.begin(), wanted.end(), collection->assetCollectionSubtype()) ==
          wanted.end())
        continue;
      auto assets = PHAsset::fetchAssetsInAssetCollection(collection, newestFirst);
      if (assets->count() == 0) continue;
      smartAlbums.push_back(assets);
      smartTitles.push_back(collection->localizedTitle());
      // Reached just for a listed, non-empty videos album; otherwise videoFetch keeps its earlier
      // value.
      if (collection->assetCollectionSubtype() == PHAssetCollectionSubtypeSmartAlbumVideos &&
          start == picker_rules::StartAlbum::videos) {
        videoFetch = assets;
        videoTitle = collection->localizedTitle();
      }
    }
  }
  // There are three sections even when some have no rows, and both arrays must keep the same
  // shape, because one section and row pair indexes both.
  collectionsFetchResultsAssets = {{cameraRoll}, userAlbums, smartAlbums};
  collectionsFetchResultsTitles = {{cameraRollTitle}, userTitles, smartTitles};
}

std::string PQAlbumsViewController::tableCellSubtitle(const PHFetchResult<PHAsset>& result) const {
  return std::to_string(result.count());
}

std::int64_t PQAlbumsViewController::numberOfSectionsInTableView(UITableView&) {
  return static_cast<std::int64_t>(collectionsFetchResultsAssets.size());
}

// An unknown section counts as having no rows, which didSelectRowAtIndexPath relies on as its
// check of the section.
std::int64_t PQAlbumsViewController::numberOfRowsInSection(UITableView&, std::int64_t section) {
  if (section < 0 || section >= static_cast<std::int64_t>(collectionsFetchResultsAssets.size()))
    return 0;
  return static_cast<std::int64_t>(
      collectionsFetchResultsAssets[static_cast<std::size_t>(section)].size());
}

// Section 1 takes title 0 and section 2 takes title 1. The camera roll and sections without rows
// get an empty title.
std::string PQAlbumsViewController::titleForHeaderInSection(UITableView& table,
                                                            std::int64_t section) {
  if (section == 0 || numberOfRowsInSection(table, section) == 0) return {};
  const auto index = static_cast<std::size_t>(section - 1);
  return index < collectionsLocalizedTitles.size() ? collectionsLocalizedTitles[index] : "";
}

void PQAlbumsViewController::willDisplayHeaderView(UITableView&,
                                                   UITableViewHeaderFooterView& header,
                                                   std::int64_t) {
  auto owner = picker();
  header.contentView()->setBackgroundColor(UIColor::clearColor());
  header.backgroundView()->setBackgroundColor(UIColor::clearColor());
  if (!owner) return;
  header.textLabel()->setFont(pickerFont(owner->pickerFontName, owner->pickerFontNormalSize));
  header.textLabel()->setTextColor(owner->pickerTextColor);
}

std::shared_ptr<UITableViewCell> PQAlbumsViewController::cellForRowAtIndexPath(UITableView& table,
                                                                               NSIndexPath path) {
  auto owner = picker();
  auto reused = table.dequeueReusableCellWithIdentifier("Cell");
  // The cast gives null both when no cell was waiting for reuse and when it is of another class;
  // either way a new one is made.
  auto cell = std::dynamic_pointer_cast<PQAlbumsViewCell>(reused);
  if (!cell) cell = std::make_shared<PQAlbumsViewCell>("Cell");
  if (!owner) return cell;
  if (owner->cellbackColor) {
    auto selected = std::make_shared<UIView>();
    selected->setBackgroundColor(owner->cellbackColor);
    cell->setSelectedBackgroundView(selected);
  }
  // Each fill raises the tag, so a cell going from 4 to 5 ignores a late picture requested under
  // 4. The tag rises for empty albums too, or an old answer could replace their folder picture.
  const std::int64_t token = cell->tag() + 1;
  cell->setTag(token);

  // The path is not checked here: it has to come from the row counts of these same arrays, so any
  // change to them must be followed by a reload.
  const auto& result = collectionsFetchResultsAssets[static_cast<std::size_t>(path.section)]
                                                    [static_cast<std::size_t>(path.row)];
  cell->textLabel()->setText(collectionsFetchResultsTitles[static_cast<std::size_t>(path.section)]
                                                          [static_cast<std::size_t>(path.row)]);
  cell->textLabel()->setFont(pickerFont(owner->pickerFontName, owner->pickerFontHeaderSize));
  cell->textLabel()->setTextColor(owner->pickerTextColor);
  if (owner->displayAlbumsNumberOfAssets) {
    cell->detailTextLabel()->setText(tableCellSubtitle(*result));
    cell->detailTextLabel()->setFont(
        pickerFont(owner->pickerFontName, owner->pickerFontNormalSize));
    cell->detailTextLabel()->setTextColor(owner->pickerTextColor);
  }
  if (result->count() > 0) {
    const PHAssetPtr first = result->firstObject();
    cell->setVideoLayout(first->mediaType() == PHAssetMediaTypeVideo);
    // In pixels: 70 points at scale 3 ask for a 210 by 210 picture.
    const CGFloat side = kThumbnailPoints * UIScreen::mainScreen().scale();
    std::weak_ptr<PQAlbumsViewCell> weakCell = cell;
    requestImageForAsset(*imageManager, first, CGSizeMake(side, side), PHImageContentModeAspectFill,
                         nullptr, [weakCell, token](UIImagePtr image, const PHImageInfo&) {
                           auto shown = weakCell.lock();
                           // A reused cell has a newer token: this answer is for its old album.
                           if (shown && shown->tag() == token) shown->imageView1->setImage(image);
                         });
  } else {
    cell->setVideoLayout(false);
    const UIImagePtr empty = PQHelp::imageNamedRVL("PQEmptyFolder");
    cell->imageView1->setImage(empty);
    cell->imageView2->setImage(empty);
    cell->imageView3->setImage(empty);
  }
  // Just the front picture of the stack is shown in this list.
  cell->imageView2->setHidden(true);
  cell->imageView3->setHidden(true);
  return cell;
}

// Ignores paths outside the arrays, including the first row requested before they are filled; a
// section that is too large has 0 rows and so fails the row test.
void PQAlbumsViewController::didSelectRowAtIndexPath(UITableView& table, NSIndexPath path) {
  if (path.section < 0 || path.row < 0 || path.row >= numberOfRowsInSection(table, path.section))
    return;
  const auto s = static_cast<std::size_t>(path.section), r = static_cast<std::size_t>(path.row);
  table.deselectRowAtIndexPath(path, true);
  pushGrid(collectionsFetchResultsAssets[s][r], collectionsFetchResultsTitles[s][r], true);
}

// The work moves to the main queue, where the table and its arrays are used. The block holds the
// controller weakly, so a notice that arrives late does not keep it alive.
void PQAlbumsViewController::photoLibraryDidChange(const std::shared_ptr<const PHChange>& change) {
  std::weak_ptr<PQAlbumsViewController> weak =
      std::static_pointer_cast<PQAlbumsViewController>(shared_from_this());
  DispatchQueue::main().async([weak, change] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<PHFetchResultPtr<PHAssetCollection>> updated;
    for (std::size_t i = 0; i < self->collectionsFetchResults.size(); ++i) {
      auto details = change->changeDetailsForFetchResult(self->collectionsFetchResults[i]);
      if (!details) continue;
      // The list is copied at the first change found, and entries are replaced in place so that 0
      // and 1 keep their meaning. If just the smart albums changed, entry 0 is carried over as it
      // was.
      if (updated.empty()) updated = self->collectionsFetchResults;
      updated[i] = details->fetchResultAfterChanges;
    }
    if (!updated.empty()) self->collectionsFetchResults = updated;
    // Runs even when no collection list changed, since assets may have been added or removed
    // within an album. The reload follows in the same block, so the table's row counts match the
    // new arrays.
    self->updateFetchResults();
    if (self->tableView_) self->tableView_->reloadData();
  });
}
