/*
 * Takes the picker from the permission check to the end of a pick. Loading the view leads to the
 * album list, to a system prompt or to an alert, and the navigation controller is built only once
 * access is granted. Choices go into one selection through selectAsset and deselectAsset;
 * finishPickingAssets hands it to the delegate, while dismiss reports a cancel. Camera photos take
 * a side path: they are saved to the pictures folder and followed by a library reload. Methods
 * calling shared_from_this need the picker to be held by a shared_ptr.
 */
#include "app/picker/PQImagePickerController.h"

#include <cstdio>

#include "app/picker/PQAlbumsViewController.h"
#include "app/picker/PickerResources.h"
#include "app/picker/PickerRules.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/graphics/PicturesFolder.h"
#include "platform/media/PHPhotoLibrary.h"
#include "platform/ui/UINavigationBar.h"
#include "ui/JQAlertView.h"

namespace {

UIColorPtr darkText() { return UIColor::blackColor(); }

}  // namespace

PQImagePickerController::PQImagePickerController() {
  customSmartCollections = {203, 206, 202, 208, 204, 207, 201};
  mediaTypes = {PHAssetMediaTypeVideo};
  sliderColor = UIColor::whiteColor();
  buttonColor = UIColor::whiteColor();
  pickerBackgroundColor = UIColor::whiteColor();
  pickerTextColor = darkText();
  toolbarBarTintColor = UIColor::whiteColor();
  toolbarTextColor = darkText();
  toolbarTintColor = darkText();
  navigationBarBackgroundColor = UIColor::whiteColor();
  navigationBarTextColor = darkText();
  navigationBarTintColor = darkText();
  setTitle(pickerLocalizedString("Photo Library"));
  // The default uses the application's alert; setAlertPresenter can replace it, but not with an
  // empty function, since calling one throws std::bad_function_call.
  alertPresenter_ = [](const std::string& title, const std::string& message,
                       const std::string& button, std::function<void()> onButton) {
    JQAlertView::initWithTitle(title, message, button, "", std::move(onButton), nullptr)->show();
  };
}

// Replaces the whole media type list, so a list set by hand must come after this call.
void PQImagePickerController::setType(std::int32_t type) {
  type_ = type;
  mediaTypes = picker_rules::settingsForType(type).mediaTypes;
}

// The selection changes first, so that both refreshes below see the new choice. A null asset
// leaves it as it was.
void PQImagePickerController::selectAsset(const PHAssetPtr& asset) {
  selection_.selectAsset(asset, allowsMultipleSelection);
  updateDoneButton();
  if (displaySelectionInfoToolbar || showCameraButton) updateToolbar();
}

void PQImagePickerController::deselectAsset(const PHAsset& asset) {
  selection_.deselectAsset(asset);
  if (selection_.empty()) updateDoneButton();
  if (displaySelectionInfoToolbar || showCameraButton) updateToolbar();
}

bool PQImagePickerController::keepOnlyAssetsIn(const PHFetchResult<PHAsset>& result) {
  return selection_.keepOnly(result);
}

void PQImagePickerController::viewDidLoad() {
  UIViewController::viewDidLoad();
  checkAuthorizationStatus();
}

// navigation_ stays null unless the check ends in checkAuthorizationSuccess, which is why
// cameraButtonPressed tests it.
void PQImagePickerController::checkAuthorizationStatus() {
  switch (picker_rules::stepForStatus(PHPhotoLibrary::authorizationStatus())) {
    case picker_rules::AuthorizationStep::requestAccess:
      requestAuthorizationStatus();
      break;
    case picker_rules::AuthorizationStep::showAccessDenied:
      showAccessDenied();
      break;
    case picker_rules::AuthorizationStep::showAlbums:
      checkAuthorizationSuccess();
      break;
  }
}

void PQImagePickerController::requestAuthorizationStatus() {
  std::weak_ptr<PQImagePickerController> weak =
      std::static_pointer_cast<PQImagePickerController>(shared_from_this());
  // The prompt can outlive the picker, hence the weak pointer, and its answer may come on another
  // thread, hence the hop to the main queue.
  PHPhotoLibrary::requestAuthorization([weak](PHAuthorizationStatus status) {
    DispatchQueue::main().async([weak, status] {
      auto picker = weak.lock();
      if (!picker) return;
      // Any answer that does not lead to the albums counts as a refusal, so the user is not
      // prompted in a loop.
      if (picker_rules::stepAfterPrompt(status) == picker_rules::AuthorizationStep::showAlbums)
        picker->checkAuthorizationSuccess();
      else
        picker->showAccessDenied();
    });
  });
}

void PQImagePickerController::checkAuthorizationSuccess() { setupNavigationController(); }

CGFloat PQImagePickerController::contentTop() {
  return UINavigationBar::statusAreaHeight() + UINavigationBar::kBarHeight;
}

void PQImagePickerController::setupNavigationController() {
  auto albums = std::make_shared<PQAlbumsViewController>(
      std::static_pointer_cast<PQImagePickerController>(shared_from_this()));
  navigation_ = std::make_shared<UINavigationController>(albums);
  // The list loads first: it may push its start album while loading, and the navigation
  // controller then shows that grid on top when its own view loads.
  albums->view();
  auto root = view();
  root->setBackgroundColor(pickerBackgroundColor);
  auto navigationView = navigation_->view();
  // bounds() and not frame(): a subview is placed in its parent's own coordinates, whatever the
  // parent's position on screen.
  navigationView->setFrame(root->bounds());
  navigationView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                      UIViewAutoresizingFlexibleHeight);
  root->addSubview(navigationView);
  auto bar = navigation_->navigationBar();
  bar->setTranslucent(true);
  bar->setBarStyle(UIBarStyleBlack);
  bar->setTintColor(navigationBarTintColor);
  bar->setBackgroundImage(PQHelp::imageWithColor(navigationBarBackgroundColor));
  if (navigationBarTextColor) bar->titleLabel()->setTextColor(navigationBarTextColor);
  updateToolbar();
}

void PQImagePickerController::showAccessDenied() {
  // The display name of the application, as its screens show it.
  const std::string message =
      pickerLocalizedString("%@ does not have permission to access to your Photo Library.");
  std::string text = message;
  // Replaces the two characters of the placeholder with the application's name. A translation
  // without the placeholder is shown as it stands; replace() at npos would throw.
  if (const auto at = text.find("%@"); at != std::string::npos)
    text.replace(at, 2, NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleDisplayName"));
  std::weak_ptr<PQImagePickerController> weak =
      std::static_pointer_cast<PQImagePickerController>(shared_from_this());
  auto onButton = [weak] {
    auto picker = weak.lock();
    if (!picker) return;
    // A refusal thus reaches the delegate as a cancel.
    picker->dismiss();
    // The phone would open the application's privacy settings; the desktop has no such page,
    // and the folder's permissions are the user's to change.
    std::fprintf(stderr,
                 "Photo library: no settings page to open; the pictures folder is not "
                 "readable\n");
  };
  // The check runs while the picker is being presented; the alert goes up once the picker is
  // on screen to carry it.
  DispatchQueue::main().async([weak, text, onButton] {
    // Locked again here, because the picker may have gone between queueing and running.
    if (auto picker = weak.lock())
      picker->alertPresenter_("", text, pickerLocalizedString("Setting"), onButton);
  });
}

// The selection is kept afterwards; a new pick starts empty only after clearSelection().
void PQImagePickerController::finishPickingAssets() {
  if (auto d = delegate.lock())
    d->assetsPickerControllerDidFinishPickingAssets(*this, selection_.assets());
}

// The delegate hears of the cancel before the picker leaves the screen. Without the extra
// reference it could destroy the picker in that call, and the lines after it would use a dead
// object.
void PQImagePickerController::dismiss() {
  auto keep = shared_from_this();  // the delegate may drop the last reference
  if (auto d = delegate.lock()) d->assetsPickerControllerDidCancel(*this);
  if (auto presenter = presentingViewController()) {
    presenter->dismissViewController(true);
  } else if (isViewLoaded()) {
    // Shown inside another screen rather than presented (a test harness): just leave it.
    view()->removeFromSuperview();
  }
}

void PQImagePickerController::cameraButtonPressed(const void* /*sender*/) {
  if (!UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera)) {
    alertPresenter_("No Camera!", "Sorry, this device does not have a camera.", "OK", nullptr);
    return;
  }
  if (autoSelectCameraImages && navigation_) {
    // Works only while the album list is on top; with a grid there the cast gives null and the
    // user's place is kept.
    auto albums =
        std::dynamic_pointer_cast<PQAlbumsViewController>(navigation_->topViewController());
    if (albums) albums->selectAllAlbumsCell();
  }
  auto camera = std::make_shared<UIImagePickerController>();
  camera->sourceType = UIImagePickerControllerSourceTypeCamera;
  camera->mediaTypes = {kUTTypeImage};
  camera->allowsEditing = false;
  camera->delegate = std::static_pointer_cast<PQImagePickerController>(shared_from_this());
  camera->setModalPresentationStyle(UIModalPresentationFullScreen);
  presentViewController(camera, true);
}

void PQImagePickerController::imagePickerController(UIImagePickerController& picker,
                                                    const UIImagePickerInfo& info) {
  picker.dismissViewController(true);
  const auto mediaType = info.find(UIImagePickerControllerMediaType);
  // The pointer form of any_cast gives null for a value of another type instead of throwing, so a
  // missing or odd entry ends at the check below.
  const auto* type =
      mediaType == info.end() ? nullptr : std::any_cast<std::string>(&mediaType->second);
  if (!type || *type != kUTTypeImage) return;
  const UIImagePtr photo = UIImagePickerOriginalImage(info);
  // An empty path means the save failed. The reload waits for a written file, as otherwise it
  // would find nothing new.
  const std::string saved = saveImageToPictures(photo);
  if (!saved.empty()) {
    // The open grid learns of the new photo as of any change to the library, at once.
    PHPhotoLibrary::sharedPhotoLibrary()->reload();
    image(photo, "");
  } else {
    image(photo, photo ? "the photo could not be written to the Pictures folder"
                       : "the camera gave no photo");
  }
}

void PQImagePickerController::imagePickerControllerDidCancel(UIImagePickerController& picker) {
  picker.dismissViewController(true);
}

// The cause goes to stderr, while the alert shows one general text.
void PQImagePickerController::image(const UIImagePtr& /*image*/, const std::string& error) {
  if (error.empty()) return;
  std::fprintf(stderr, "camera photo not saved: %s\n", error.c_str());
  alertPresenter_("Image Not Saved", "Sorry, unable to save the new image!", "OK", nullptr);
}
