#pragma once
// The start screen: the user's faces above the templates, each carousel with its Select
// button, the settings button and Next, which swaps the current face onto the current template
// in the background and pushes the result screen. Select opens the sheet (Library, Camera);
// the picked photo goes through the detection screen (or, without a face, the point editor on
// the default shape) and becomes a stored face of the carousel whose Select began the pick.
// A long press on a stored face offers Edit, which reopens the point editor on its points.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/CarView.h"
#include "app/DetectViewController.h"
#include "app/PhotoImport.h"
#include "app/camera/VQCameraView.h"
#include "app/picker/PQImagePickerController.h"
#include "app/pointeditor/PointEditorViewController.h"
#include "faceswap/Swapvex.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImagePickerController.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIViewController.h"
#include "ui/YTActivity.h"

class QelSelectController : public UIViewController,
                            public CarDelegate,
                            public YTActivityDelegate,
                            public PQImagePickerControllerDelegate,
                            public DetectDelegate,
                            public PointDelegate,
                            public UIImagePickerControllerDelegate,
                            public VQProtocol {
 public:
  QelSelectController() = default;

  int type() const { return type_; }
  void setType(int type) { type_ = type; }
  int cursel = 0;
  int vidimg = 1;
  int edtype = 0;
  std::shared_ptr<Swapvex> tran;
  std::shared_ptr<CarView> car1;
  std::shared_ptr<CarView> car2;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void sel1();
  void sel2();
  // Swaps in the background and pushes the result screen.
  void next();
  void showgift();
  void editItem(std::int64_t tag) override;
  void forwardButtonPressed() {}

  // Picking: the sheet, its buttons, the library and what comes back.
  void selimage();
  void didClickOnImageIndex(int index, int tag) override;
  // The video branch of the sheet, which the face-swap flow never takes: 1 records a video
  // on the recording screen, 0 picks one from the library.
  void didClickOnVideoIndex(int index);
  // The recording screen's answers: it is dismissed; Done's movie is saved to the library
  // and handed on as a picked video.
  void onvqdone(const std::string& fileURL) override;
  void onvqcancel() override;
  void assetsPickerControllerDidFinishPickingAssets(PQImagePickerController& picker,
                                                    std::vector<PHAssetPtr> assets) override;
  void assetsPickerControllerDidCancel(PQImagePickerController& picker) override;
  // The camera: the photo taken goes the way of a picked one, JPEG-encoded at 0.9.
  void imagePickerController(UIImagePickerController& picker,
                             const UIImagePickerInfo& info) override;
  void imagePickerControllerDidCancel(UIImagePickerController& picker) override;
  // Any thread: a photo's bytes go on to the detection screen on the main queue; a video,
  // or data that is no photo, ends the pick.
  void selfile(PickedMediaPtr media);
  void detectui(const UIImagePtr& image);
  void detectDone(const mm* points, const UIImagePtr& image) override;
  void tryImage(const UIImagePtr& image);
  void doneEdit(const PointArray& points, const UIImagePtr& im) override;

  // How the library's assets are requested during a walk; tests put in late answers.
  AssetRequest assetRequest = getVideo;
  // How long the walk waits for one asset.
  double assetWaitSeconds = kAssetWaitSeconds;

  // Process-wide integers in the user defaults, written through at once.
  static void setInt(int value, const std::string& key);
  static int getInt(const std::string& key);

 private:
  void openCamera();
  // Into the carousel whose Select began the pick, with an alert when it cannot be stored.
  void addFace(CarObj& face);
  std::shared_ptr<UIButton> makeSelectButton(CGRect frame);
  static std::shared_ptr<UILabel> makeSectionTitle(CGRect frame, const std::string& text);
  std::shared_ptr<CarView> makeCarousel(CGRect frame, const std::string& name, std::int64_t tag);
  int type_ = 0;
};
