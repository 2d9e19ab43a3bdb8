#pragma once
// The application's media picker: checks the photo-library permission, then shows a
// navigation controller whose root is the album list; albums push the asset grid, whose
// action button ends the pick. The picker carries every option the album list and the grid
// read, and keeps the selection in choice order.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/picker/PQSelection.h"
#include "platform/graphics/UIColor.h"
#include "platform/media/PHAsset.h"
#include "platform/ui/UIImagePickerController.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIViewController.h"

class PQImagePickerController;

// Every message but the first is optional: the defaults are what the picker does for a
// delegate without them (nothing, or yes).
class PQImagePickerControllerDelegate {
 public:
  virtual ~PQImagePickerControllerDelegate() = default;
  // The pick is done. `assets` is the delegate's own copy, in choice order; it may be kept
  // and walked on another thread.
  virtual void assetsPickerControllerDidFinishPickingAssets(PQImagePickerController& picker,
                                                            std::vector<PHAssetPtr> assets) {}
  virtual void assetsPickerControllerDidCancel(PQImagePickerController& picker) {}
  virtual bool assetsPickerControllerShouldShowAsset(PQImagePickerController&, const PHAsset&) {
    return true;
  }
  virtual bool assetsPickerControllerShouldEnableAsset(PQImagePickerController&, const PHAsset&) {
    return true;
  }
  virtual bool assetsPickerControllerShouldSelectAsset(PQImagePickerController&, const PHAsset&) {
    return true;
  }
  virtual void assetsPickerControllerDidSelectAsset(PQImagePickerController&, const PHAsset&) {}
  virtual bool assetsPickerControllerShouldDeselectAsset(PQImagePickerController&, const PHAsset&) {
    return true;
  }
  virtual void assetsPickerControllerDidDeselectAsset(PQImagePickerController&, const PHAsset&) {}
  virtual bool assetsPickerControllerShouldHighlightAsset(PQImagePickerController&,
                                                          const PHAsset&) {
    return true;
  }
  virtual void assetsPickerControllerDidHighlightAsset(PQImagePickerController&, const PHAsset&) {}
  virtual void assetsPickerControllerDidUnhighlightAsset(PQImagePickerController&, const PHAsset&) {
  }
};

class PQImagePickerController : public UIViewController, public UIImagePickerControllerDelegate {
 public:
  // Shows an alert with one button that runs `onButton`: the application's alert, unless a
  // test puts its own in to press the button.
  using AlertPresenter =
      std::function<void(const std::string& title, const std::string& message,
                         const std::string& button, std::function<void()> onButton)>;

  PQImagePickerController();

  // Options, as the presenting screen sets them before presenting (see the defaults there).
  std::weak_ptr<PQImagePickerControllerDelegate> delegate;
  std::vector<std::int32_t> customSmartCollections;
  bool listsSmartCollections = true;  // false stands for a nil list: no smart album at all
  std::vector<PHAssetMediaType> mediaTypes;
  std::string customDoneButtonTitle;
  std::string customCancelButtonTitle;
  std::string customNavigationBarPrompt;
  bool displaySelectionInfoToolbar = true;
  bool displayAlbumsNumberOfAssets = true;
  bool autoDisableDoneButton = true;
  bool allowsMultipleSelection = true;
  bool allowsCancel = false;
  std::int32_t palign = 0;
  UIColorPtr cellbackColor;
  std::string actionTitle;
  UIColorPtr disableColor;
  std::int32_t showVideoAlbum = 0;
  UIColorPtr sliderColor;
  UIColorPtr buttonColor;
  bool confirmSingleSelection = false;
  std::string confirmSingleSelectionPrompt;
  bool showCameraButton = false;
  bool autoSelectCameraImages = false;
  std::int64_t colsInPortrait = 3;
  std::int64_t colsInLandscape = 5;
  double minimumInteritemSpacing = 2.0;
  UIColorPtr pickerBackgroundColor;
  UIColorPtr pickerTextColor;
  UIColorPtr toolbarBarTintColor;
  UIColorPtr toolbarTextColor;
  UIColorPtr toolbarTintColor;
  UIColorPtr navigationBarBackgroundColor;
  UIColorPtr navigationBarTextColor;
  UIColorPtr navigationBarTintColor;
  UIColorPtr actionTintColor;
  float curVideoTime = 0;
  std::string pickerFontName = "HelveticaNeue";
  std::string pickerBoldFontName = "HelveticaNeue-Bold";
  double pickerFontNormalSize = 14.0;
  double pickerFontHeaderSize = 17.0;
  std::int64_t pickerStatusBarStyle = 0;
  bool useCustomFontForNavigationBar = false;

  std::int32_t type() const { return type_; }
  // Sets the type and the media types together; before the view loads.
  void setType(std::int32_t type);

  std::shared_ptr<UINavigationController> navigationController() const { return navigation_; }
  // Where the screens inside the picker start: below the status area and the navigation bar
  // (their content does not run under the bar).
  static CGFloat contentTop();

  // The selection, oldest choice first.
  const PQSelection& selectedAssets() const { return selection_; }
  void clearSelection() { selection_.removeAll(); }
  void selectAsset(const PHAssetPtr& asset);
  void deselectAsset(const PHAsset& asset);
  // Drops the assets the fetch result no longer holds (a library change); returns whether any
  // went.
  bool keepOnlyAssetsIn(const PHFetchResult<PHAsset>& result);
  std::int64_t selcount() const { return static_cast<std::int64_t>(selection_.count()); }
  PHAssetPtr selAsset() const { return selection_.first(); }

  void viewDidLoad() override;
  void checkAuthorizationStatus();
  void requestAuthorizationStatus();
  void checkAuthorizationSuccess();
  void setupNavigationController();
  void showAccessDenied();
  void updateDoneButton() {}
  void updateToolbar() {}
  std::string toolbarTitle() const { return {}; }

  // The grid's action button: hands a copy of the selection to the delegate. The picker
  // stays: the delegate takes it away.
  void finishPickingAssets();
  // A Cancel button: tells the delegate, then asks its presenter to dismiss it.
  void dismiss();

  // The camera item: with a camera, the camera screen over the picker, its photo saved to the
  // photo library; without one, the "No Camera!" alert. The phone anchors the camera as a
  // popover at `sender`; a desktop window shows it as a plain modal screen, so the sender is
  // not read.
  void cameraButtonPressed(const void* sender = nullptr);
  // The camera's answers: a photo taken (saved, then the camera goes) or a cancel.
  void imagePickerController(UIImagePickerController& picker,
                             const UIImagePickerInfo& info) override;
  void imagePickerControllerDidCancel(UIImagePickerController& picker) override;
  // The outcome of saving a camera photo: an empty error is success.
  void image(const UIImagePtr& image, const std::string& error);

  void setAlertPresenter(AlertPresenter presenter) { alertPresenter_ = std::move(presenter); }

 private:
  std::int32_t type_ = 0;
  PQSelection selection_;
  std::shared_ptr<UINavigationController> navigation_;
  AlertPresenter alertPresenter_;
};
