/*
 * Carries a picked photo or video from the library to the screens, and opens the point editor on a
 * default face shape when asked. getVideo turns an asset into a PickedMedia, walkPickedAssets does
 * so for a list one at a time, and importPickedPhoto decodes the bytes or tells the user why it
 * could not. On the editor path, readDefaultShape loads the stored points and
 * makeDefaultShapeEditor fits them to the photo. Failures come back as null or an empty optional,
 * with a reason where the caller can show one.
 */
#include "app/PhotoImport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/pointeditor/PointEditorOpening.h"
#include "faceswap/ImageOperations.h"
#include "faceswap/PointFile.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileSystem.h"
#include "platform/media/PHImageManager.h"
#include "platform/ui/UINavigationBar.h"
#include "ui/ColorConfig.h"
#include "ui/JQAlertView.h"
#include "ui/SettingController.h"

std::shared_ptr<PQImagePickerController> makePhotoPicker(
    std::weak_ptr<PQImagePickerControllerDelegate> delegate) {
  auto picker = std::make_shared<PQImagePickerController>();
  picker->delegate = std::move(delegate);
  picker->palign = 2;
  picker->allowsCancel = true;
  picker->setType(1);
  picker->showVideoAlbum = 1;
  picker->colsInPortrait = 4;
  picker->colsInLandscape = 5;
  picker->minimumInteritemSpacing = 4.0;
  picker->allowsMultipleSelection = false;
  picker->pickerBackgroundColor = ColorConfig::mainColor();
  picker->sliderColor = ColorConfig::topBarColor();
  picker->buttonColor = ColorConfig::topBarColor();
  picker->pickerTextColor = UIColor::whiteColor();
  picker->cellbackColor = UIColor::blackColor();
  picker->navigationBarBackgroundColor = ColorConfig::topBarColor2();
  picker->navigationBarTextColor = UIColor::whiteColor();
  picker->navigationBarTintColor = ColorConfig::topBarTintColor();
  picker->disableColor = UIColor::colorWithRed(0.2, 0.2, 0.2, 1);
  picker->actionTitle = "Import ->";
  picker->actionTintColor = UIColor::whiteColor();
  picker->setModalPresentationStyle(UIModalPresentationOverFullScreen);
  return picker;
}

std::shared_ptr<UINavigationController> styledModalContainer(
    std::shared_ptr<UIViewController> root) {
  auto container = std::make_shared<UINavigationController>(std::move(root));
  styleModalNavigationBar(*container);
  container->setModalPresentationStyle(UIModalPresentationFullScreen);
  return container;
}

// Presents from the navigation controller when the screen sits in one, otherwise from the screen
// itself. The returned reference owns nothing, so it should be used at once and not stored.
UIViewController& modalHost(UIViewController& screen) {
  auto navigation = screen.navigationController();
  return navigation ? *navigation : screen;
}

bool presentStyled(UIViewController& presenter, std::shared_ptr<UIViewController> screen) {
  return modalHost(presenter).presentViewController(styledModalContainer(std::move(screen)), true);
}

bool presentEditor(UIViewController& presenter, std::shared_ptr<PointEditorViewController> editor) {
  auto container = styledModalContainer(std::move(editor));
  // Hidden without animation before presenting, so the bar is not seen sliding away.
  container->setNavigationBarHidden(true, false);
  return modalHost(presenter).presentViewController(container, true);
}

// Returns null for empty or undecodable data, and sets tooLarge only when size was the cause.
// Callers that do not care may pass null for it.
UIImagePtr importedImage(const std::vector<std::uint8_t>& data, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  if (data.empty()) return nullptr;
  UIImagePtr image = UIImage::imageWithData(data);
  if (!image) {
    // Must be asked right after the failed decode, because it describes the last error and another
    // decode could replace it.
    if (tooLarge) *tooLarge = UIImageLastErrorIsSize();
    return nullptr;
  }
  // The orientation is applied to the picture first, so the size limit works on the upright image.
  return limitSize(fixOrientation(image), kImportedImageLimit);
}

void showUnreadablePhotoAlert() {
  JQAlertView::initWithTitle("Cannot open the photo",
                             "The picked file is not a photo this application can read.", "OK", "",
                             nullptr, nullptr)
      ->show();
}

// Both limits come from the constants, so the text follows them. The shift turns bytes into whole
// megabytes, 52428800 into 50, and the division drops any part of a million pixels.
void showPhotoTooLargeAlert(bool fileTooLarge) {
  const std::string why =
      fileTooLarge
          ? "The picked file is larger than " + std::to_string(kUIImageMaxFileBytes >> 20) +
                " MB, the most this application opens."
          : "The picked photo has more than " + std::to_string(kCGImageMaxPixels / 1000000) +
                " million pixels, or is stored in a way that needs more memory than this "
                "application may use to open it.";
  JQAlertView::initWithTitle("The photo is too large", why, "OK", "", nullptr, nullptr)->show();
}

// Shows one alert whenever it returns null, so callers need only stop. The file size is checked
// first because such media arrives without data and would otherwise be called unreadable.
UIImagePtr importPickedPhoto(const PickedMedia& media) {
  if (media.fileTooLarge) {
    showPhotoTooLargeAlert(true);
    return nullptr;
  }
  bool tooLarge = false;
  UIImagePtr image = importedImage(media.data, &tooLarge);
  if (!image) {
    if (tooLarge)
      showPhotoTooLargeAlert(false);
    else
      showUnreadablePhotoAlert();
  }
  return image;
}

void showNoFaceAlert(std::function<void()> tryAnyway) {
  JQAlertView::initWithTitle("No face was detected",
                             "Try with more light or closer. For better results, take or choose "
                             "a front side face picture.",
                             "OK", "Try anyway", nullptr, std::move(tryAnyway))
      ->show();
}

// Handles photos as well as videos. A photo is answered with its bytes before this returns, a
// video with its path only, and a null asset with null at once.
void getVideo(const PHAssetPtr& asset, std::function<void(PickedMediaPtr)> complete) {
  if (!complete) return;
  if (!asset) {
    complete(nullptr);
    return;
  }
  if (asset->mediaType() == PHAssetMediaTypeImage) {
    PHImageRequestOptions options;
    // The handler below captures complete by reference, which is valid only while this call is
    // running. An asynchronous request would need its own copy.
    options.synchronous = true;
    PHImageManager::defaultManager().requestImageDataForAsset(
        asset, &options, [&complete](PHImageDataPtr data, const PHImageInfo& info) {
          auto media = std::make_shared<PickedMedia>();
          media->mediaType = PHAssetMediaTypeImage;
          if (data) {
            media->data = *data;
          } else {
            std::fprintf(stderr, "Import: %s\n", info.error.c_str());
            media->fileTooLarge = info.tooLarge;
          }
          complete(std::move(media));
        });
    return;
  }
  // A video comes as its file, answered later on the main queue as the library does.
  auto media = std::make_shared<PickedMedia>();
  media->mediaType = asset->mediaType();
  media->videoPath = asset->filePath();
  DispatchQueue::main().async([complete = std::move(complete), media] { complete(media); });
}

// Handles the assets strictly in order and blocks the calling thread for up to waitSeconds on
// each, so 3 silent assets at 10 s take 30 s. Do not call it on the main thread with a request
// that answers on the main queue, as getVideo does for videos: the answer could not run until the
// wait had expired.
void walkPickedAssets(const std::vector<PHAssetPtr>& assets, const AssetRequest& request,
                      const std::function<void(PickedMediaPtr)>& deliver, double waitSeconds) {
  // One wait per asset, owned jointly by the walk and the completion: a completion that comes
  // after its wait was given up still finds live state to mark, and delivers nothing.
  struct Wait {
    std::mutex lock;  // guards done and abandoned
    std::condition_variable changed;
    bool done = false;
    bool abandoned = false;
  };
  for (const PHAssetPtr& asset : assets) {
    auto wait = std::make_shared<Wait>();
    // Called before this thread takes the lock, since a request may answer at once on the same
    // thread and the completion locks the same mutex. deliver is copied because a late completion
    // can outlive the walk.
    request(asset, [wait, deliver](PickedMediaPtr media) {
      {
        std::lock_guard<std::mutex> guard(wait->lock);
        if (wait->abandoned || wait->done) return;
      }
      // Runs without the lock, so a slow delivery does not hold up the waiting thread's time
      // limit. A null answer delivers nothing but still counts as done.
      if (media && deliver) deliver(std::move(media));
      {
        std::lock_guard<std::mutex> guard(wait->lock);
        // Set only after deliver has returned, so the next asset is not requested while this one
        // is being handled, unless its time runs out.
        wait->done = true;
      }
      wait->changed.notify_all();
    });
    std::unique_lock<std::mutex> guard(wait->lock);
    // The condition is tested before sleeping, so an answer that came during the request is not
    // missed. On a timeout the lock is held again, which makes setting abandoned exclusive with
    // the completion's check.
    if (!wait->changed.wait_for(guard, std::chrono::duration<double>(waitSeconds),
                                [&] { return wait->done; })) {
      wait->abandoned = true;
      std::fprintf(stderr, "Import: %s did not answer in %g s; going on\n",
                   asset ? asset->localIdentifier().c_str() : "(none)", waitSeconds);
    }
  }
}

std::optional<mm> readDefaultShape(std::string* why) {
  const std::string path = stringByAppendingPathComponent(resourcePath(), "pvo.bundle/fdef.pt");
  std::vector<std::uint8_t> bytes;
  std::string error;
  // Every failure goes through here, so the caller's text and the line on standard error are the
  // same. On success why is left as it was.
  auto fail = [&](const std::string& reason) -> std::optional<mm> {
    if (why) *why = reason;
    std::fprintf(stderr, "%s\n", reason.c_str());
    return std::nullopt;
  };
  if (!readFileContents(path, bytes, 64 * 1024, error)) {
    return fail("The default face shape " + path + " cannot be read: " + error);
  }
  if (bytes.size() < kPointFileSize) {
    return fail("The default face shape " + path + " is " + std::to_string(bytes.size()) +
                " bytes long; a point file holds " + std::to_string(kPointFileSize));
  }
  // Only the first kPointFileSize bytes are read; anything after them in a longer file is ignored.
  auto shape = pointSetFromFileBytes(std::span<const std::uint8_t>(bytes.data(), kPointFileSize));
  if (!shape) return fail("The default face shape " + path + " is damaged");
  return shape;
}

PointArray pointsArray(const float* x, const float* y, int n) {
  mm points{};
  // Keeps the copies below inside the fixed arrays: a negative n becomes 0 and a large one becomes
  // kPointCapacity. If either coordinate array is null, the result has no points.
  points.np = std::clamp(n, 0, kPointCapacity);
  if (x && y) {
    std::copy(x, x + points.np, points.x);
    std::copy(y, y + points.np, points.y);
  } else {
    points.np = 0;
  }
  return pointArrayFromPointSet(points);
}

std::optional<mm> posForArray(const PointArray& points) {
  if (points && points->size() > static_cast<std::size_t>(kPointCapacity)) {
    // Copies just the leading points, so the caller's array stays unchanged and the conversion
    // never gets more than a point set can hold.
    auto first =
        std::make_shared<std::vector<CGPoint>>(points->begin(), points->begin() + kPointCapacity);
    return pointSetFromPointArray(first);
  }
  return pointSetFromPointArray(points);
}

// Returns null with a reason in why if there is no image or the stored shape cannot be read;
// showDefaultShapeAlert can show that text as it is.
std::shared_ptr<PointEditorViewController> makeDefaultShapeEditor(
    const UIImagePtr& image, std::weak_ptr<PointDelegate> delegate, std::string* why) {
  if (!image) {
    if (why) *why = "There is no photo to place the points on.";
    return nullptr;
  }
  std::optional<mm> shape = readDefaultShape(why);
  if (!shape) return nullptr;
  const CGSize size = image->size();
  const mm placed =
      fitDefaultShape(*shape, static_cast<int>(size.width), static_cast<int>(size.height));
  // placed is a local value, so the pointer to it is good only during this call.
  return makePointEditor(image, &placed, std::move(delegate));
}

void showDefaultShapeAlert(const std::string& why) {
  JQAlertView::initWithTitle("Cannot place the points", why, "OK", "", nullptr, nullptr)->show();
}
