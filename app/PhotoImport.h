#pragma once
// What the start screen and the result screen share on the way from a picked or taken photo to
// a stored face: the photo picker as both open it, the styled modal container, the photo made
// upright and limited, the media walk of a finished pick, the "No face was detected" alert,
// and the point editor opened on the default face shape.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/picker/PQImagePickerController.h"
#include "app/pointeditor/PointEditorViewController.h"
#include "faceswap/PointSet.h"
#include "platform/media/PHAsset.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIViewController.h"

// A picked photo's longer side is limited to this many pixels before the face search.
inline constexpr int kImportedImageLimit = 2048;
// A library request that has not answered by then is abandoned and the walk goes on.
inline constexpr double kAssetWaitSeconds = 10;

// The photo picker set up for one photo at a time, as both screens present it.
std::shared_ptr<PQImagePickerController> makePhotoPicker(
    std::weak_ptr<PQImagePickerControllerDelegate> delegate);

// The navigation controller the detection screen and the point editor are presented in: the
// screen as its root, a translucent black bar over the top bar colour, full screen.
std::shared_ptr<UINavigationController> styledModalContainer(
    std::shared_ptr<UIViewController> root);
// Presents `screen` in that container over `presenter`, animated.
bool presentStyled(UIViewController& presenter, std::shared_ptr<UIViewController> screen);
// The point editor draws its own bar with Cancel and Done: the container's stays hidden so
// that it neither covers nor takes their touches.
bool presentEditor(UIViewController& presenter, std::shared_ptr<PointEditorViewController> editor);
// The screen that presents for `screen`: its navigation controller when it has one, as a
// full-screen presentation covers the whole stack.
UIViewController& modalHost(UIViewController& screen);

// The photo in `data`, upright and limited to kImportedImageLimit; null when the bytes are not
// a picture this system decodes, with `tooLarge` (when given) set when only the picture's
// size stopped it.
UIImagePtr importedImage(const std::vector<std::uint8_t>& data, bool* tooLarge = nullptr);
// The alert for picked data that is no picture; the pick ends with it.
void showUnreadablePhotoAlert();
// The alert for a picked file, or the picture in it, too large to open; the pick ends with it.
void showPhotoTooLargeAlert(bool fileTooLarge);
// "No face was detected" with "OK" (nothing) and "Try anyway" (runs `tryAnyway`).
void showNoFaceAlert(std::function<void()> tryAnyway);

// What a library request hands on: a photo's bytes, or a video (which the photo path ignores).
// A photo whose file could not be read comes without bytes, and says whether it was too large.
struct PickedMedia {
  PHAssetMediaType mediaType = PHAssetMediaTypeImage;
  std::vector<std::uint8_t> data;  // the photo file's bytes
  bool fileTooLarge = false;       // no bytes: the file is larger than a photo may be
  std::string videoPath;           // the video file
};
using PickedMediaPtr = std::shared_ptr<const PickedMedia>;

// Requests what an asset holds: a photo's bytes synchronously on the calling thread, a
// video's file on the main queue. The completion gets null for no asset; a photo that could
// not be read still comes, without bytes, so that the user can be told why.
void getVideo(const PHAssetPtr& asset, std::function<void(PickedMediaPtr)> complete);
// On the main queue: the picked photo made ready for the face search, or null after an alert
// that says why not (the file or the picture too large, or no photo at all).
UIImagePtr importPickedPhoto(const PickedMedia& media);
// How one asset is requested; tests put in requests that answer late or never.
using AssetRequest = std::function<void(const PHAssetPtr&, std::function<void(PickedMediaPtr)>)>;

// On the calling (background) thread: requests each asset of the pick in turn and hands every
// non-null result to `deliver`, waiting at most `waitSeconds` for each answer. A request that
// answers after its wait was abandoned only drops its result: the waiting state is shared with
// the completion, never on this function's stack.
void walkPickedAssets(const std::vector<PHAssetPtr>& assets, const AssetRequest& request,
                      const std::function<void(PickedMediaPtr)>& deliver,
                      double waitSeconds = kAssetWaitSeconds);

// The default face shape "fdef.pt" of the screens' resource folder; nothing when the file is
// missing, shorter than a point file or damaged, with the reason in `why`.
std::optional<mm> readDefaultShape(std::string* why = nullptr);
// The point list of n points (none for n <= 0; at most 256).
PointArray pointsArray(const float* x, const float* y, int n);
// The point set of a returned list: its first 256 points (the rest cannot be stored);
// nothing when a coordinate is not finite.
std::optional<mm> posForArray(const PointArray& points);
// The point editor on `image` with the default face shape scaled to the image's shorter side
// and centred along its longer one; null, with the reason in `why`, without a usable shape.
std::shared_ptr<PointEditorViewController> makeDefaultShapeEditor(
    const UIImagePtr& image, std::weak_ptr<PointDelegate> delegate, std::string* why = nullptr);
// Tells the user that the default shape could not be read.
void showDefaultShapeAlert(const std::string& why);
