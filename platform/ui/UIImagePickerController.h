#pragma once
// The system image picker, camera source only: a full-screen screen with a live preview of
// the first camera, a shutter and Cancel. The shutter hands the frame on screen to the
// delegate as the original image; the delegate dismisses the picker. The photo library
// source is not served here (the application has its own media picker), so only the camera
// can be available.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/UIImage.h"
#include "platform/ui/UIViewController.h"

class UIButton;
class UIImageView;
class UILabel;
class NSTimer;
class CameraDevice;

enum UIImagePickerControllerSourceType : int {
  UIImagePickerControllerSourceTypePhotoLibrary = 0,
  UIImagePickerControllerSourceTypeCamera = 1,
  UIImagePickerControllerSourceTypeSavedPhotosAlbum = 2,
};

// The uniform type identifiers of the media a picker may return.
inline const std::string kUTTypeImage = "public.image";
inline const std::string kUTTypeMovie = "public.movie";

// Keys of the info handed to the delegate: the media type (a std::string) and the photo as
// taken (a UIImagePtr).
inline const std::string UIImagePickerControllerMediaType = "UIImagePickerControllerMediaType";
inline const std::string UIImagePickerControllerOriginalImage =
    "UIImagePickerControllerOriginalImage";

using UIImagePickerInfo = std::map<std::string, std::any>;

// The photo stored under UIImagePickerControllerOriginalImage, or null.
UIImagePtr UIImagePickerOriginalImage(const UIImagePickerInfo& info);

class UIImagePickerController;

class UIImagePickerControllerDelegate {
 public:
  virtual ~UIImagePickerControllerDelegate() = default;
  // didFinishPickingMediaWithInfo: the shutter was pressed. The picker stays on screen until
  // the delegate dismisses it.
  virtual void imagePickerController(UIImagePickerController& picker,
                                     const UIImagePickerInfo& info) {}
  virtual void imagePickerControllerDidCancel(UIImagePickerController& picker) {}
};

class UIImagePickerController : public UIViewController {
 public:
  UIImagePickerController();
  ~UIImagePickerController() override;

  // Camera: whether a camera device is there to open (the installed camera provider, see
  // platform/media/CameraDevice.h). The library sources are never available.
  static bool isSourceTypeAvailable(UIImagePickerControllerSourceType sourceType);

  UIImagePickerControllerSourceType sourceType = UIImagePickerControllerSourceTypePhotoLibrary;
  std::vector<std::string> mediaTypes{kUTTypeImage};
  bool allowsEditing = false;
  std::weak_ptr<UIImagePickerControllerDelegate> delegate;

  // Preview frames pulled per second while the screen is on screen.
  static constexpr double kPreviewFramesPerSecond = 15;

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // The controls, as a user would press them. The shutter counts only while the preview
  // runs: a second press while the screen is already leaving takes nothing.
  void takePicture();
  void cancel();

  // What the screen shows: the last preview frame (null before the first), whether the
  // camera is streaming, and why not when it could not be started ("" otherwise).
  UIImagePtr currentFrame() const { return currentFrame_; }
  bool isPreviewing() const { return device_ != nullptr; }
  const std::string& cameraError() const { return cameraError_; }

  // Tags of the controls, for finding them in the view tree.
  static constexpr std::int64_t kPreviewTag = 9101;
  static constexpr std::int64_t kShutterTag = 9102;
  static constexpr std::int64_t kCancelTag = 9103;
  static constexpr std::int64_t kMessageTag = 9104;

 private:
  void startPreview();
  void stopPreview();
  void pullFrame();
  void showMessage(const std::string& message);

  std::unique_ptr<CameraDevice> device_;
  std::shared_ptr<NSTimer> previewTimer_;
  UIImagePtr currentFrame_;
  std::string cameraError_;
  std::shared_ptr<UIImageView> preview_;
  std::shared_ptr<UIButton> shutter_;
  std::shared_ptr<UIButton> cancel_;
  std::shared_ptr<UILabel> message_;
};
