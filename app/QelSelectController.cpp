/*
 * Takes a photo to a stored face, and two stored faces to a swapped picture. A pick sets cursel
 * and runs through selfile, detectui and detectDone, with tryImage as the way round a failed
 * detection; addFace reads cursel at the end, so it must hold its value until then. edtype does
 * the same for the point editor: it is set before the editor opens, and doneEdit reads it to add a
 * face or rewrite one. Asset walks and swaps run on the global queue, and their results reach the
 * screen on the main queue through a weak reference.
 */
#include "app/QelSelectController.h"

#include <algorithm>
#include <cstdio>

#include "app/Alerts.h"
#include "app/AppArt.h"
#include "app/AppEnvironment.h"
#include "app/QelFaceController.h"
#include "app/ScopeExit.h"
#include "app/ShakeSound.h"
#include "app/StartScreenLayout.h"
#include "app/camera/CameraViewController.h"
#include "app/camera/RecordingLibrary.h"
#include "app/pointeditor/PointEditorOpening.h"
#include "faceswap/ImageOperations.h"
#include "faceswap/PointFile.h"
#include "parallel/ParallelFor.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "ui/ColorConfig.h"
#include "ui/SettingController.h"
#include "ui/Xk2Device.h"

namespace {

// The blue of the flat palette (hue 224 degrees, saturation 0.5, brightness 0.63).
UIColorPtr flatBlueColor() { return UIColor::colorWithRed(0.315, 0.399, 0.63, 1); }

}  // namespace

void QelSelectController::setInt(int value, const std::string& key) {
  NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
  defaults.setInteger(value, key);
  defaults.synchronize();
}

// integerForKey answers 0 for a key that was never written, so callers cannot tell a stored 0 from
// no value.
int QelSelectController::getInt(const std::string& key) {
  return static_cast<int>(NSUserDefaults::standardUserDefaults().integerForKey(key));
}

std::shared_ptr<UIButton> QelSelectController::makeSelectButton(CGRect frame) {
  auto button = std::make_shared<UIButton>(frame);
  button->setTitle("+ Select", UIControlStateNormal);
  button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  button->titleLabel()->setFont(UIFont::systemFontOfSize(12));
  button->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
  // The title is left-aligned, so without this inset it would start right on the border.
  button->setContentEdgeInsets(UIEdgeInsetsMake(0, 10, 0, 0));
  button->layer().setBorderColor(flatBlueColor());
  button->layer().setCornerRadius(10);
  button->layer().setBorderWidth(1);
  return button;
}

std::shared_ptr<UILabel> QelSelectController::makeSectionTitle(CGRect frame,
                                                               const std::string& text) {
  auto title = std::make_shared<UILabel>(frame);
  title->setText(text);
  title->setTextAlignment(NSTextAlignmentLeft);
  title->setTextColor(UIColor::whiteColor());
  title->setFont(UIFont::systemFontOfSize(18));
  return title;
}

// A carousel of the built-in catalogue "NAME.bundle" followed by the user's folder NAME.
std::shared_ptr<CarView> QelSelectController::makeCarousel(CGRect frame, const std::string& name,
                                                           std::int64_t tag) {
  auto carousel = std::make_shared<CarView>(frame);
  carousel->repath = name + ".bundle";
  carousel->docpath = name;
  carousel->keyext = "jpg";
  carousel->create();
  // editItem tells the two carousels apart by this tag.
  carousel->setTag(tag);
  carousel->setClipsToBounds(true);
  // CarDelegate is a separate base class, so the shared pointer has to be cast across with
  // dynamic_pointer_cast. shared_from_this() needs an object already owned by a shared_ptr, so
  // this must not run from the constructor.
  carousel->delegate = std::dynamic_pointer_cast<CarDelegate>(shared_from_this());
  return carousel;
}

void QelSelectController::viewDidLoad() {
  CGRect screen = UIScreen::mainScreen().bounds();
  // The frames below all come from this one layout. The side insets are passed as 0; just the top
  // and bottom safe areas are taken off.
  const StartScreenLayout layout =
      startScreenLayout(screen.size, UIEdgeInsetsMake(topSafeInset(), 0, bottomSafeInset(), 0));
  UIViewPtr root = view();
  root->setBackgroundColor(ColorConfig::mainColor());
  navigationItem()->setTitle("Morvex");
  // The button actions live in controls that the screen's own view owns. A strong reference in
  // them would form a cycle and keep the screen alive, so each action locks the weak one when it
  // fires.
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  auto self = [weakSelf] { return std::static_pointer_cast<QelSelectController>(weakSelf.lock()); };

  auto select1 = makeSelectButton(layout.yourFacesSelect);
  select1->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->sel1();
      },
      UIControlEventTouchUpInside);
  root->addSubview(select1);
  root->addSubview(makeSectionTitle(layout.yourFacesTitle, "Your face here"));
  car1 = makeCarousel(layout.yourFaces, "face1", kYourFacesCarouselTag);
  root->addSubview(car1);

  auto rule = std::make_shared<UIImageView>(layout.sectionRule);
  rule->setImage(artNamed("dasp.png"));
  root->addSubview(rule);

  auto select2 = makeSelectButton(layout.templatesSelect);
  select2->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->sel2();
      },
      UIControlEventTouchUpInside);
  root->addSubview(select2);
  root->addSubview(makeSectionTitle(layout.templatesTitle, "Templates"));
  car2 = makeCarousel(layout.templates, "face2", kTemplatesCarouselTag);
  // Brings back the template that next() stored. A 0 is skipped, whether it was stored or the key
  // is missing, and the carousel then stays where it starts.
  if (int stored = getInt("face2ind")) car2->setCur(stored);
  root->addSubview(car2);

  auto bottomRule = std::make_shared<UIImageView>(layout.footerRule);
  bottomRule->setBackgroundColor(UIColor::blackColor());
  bottomRule->layer().setShadowRadius(2);
  bottomRule->layer().setShadowOffset(CGSizeMake(0, 1));
  bottomRule->layer().setShadowColor(UIColor::whiteColor());
  bottomRule->layer().setShadowOpacity(0.8f);
  root->addSubview(bottomRule);

  auto nextButton = std::make_shared<UIButton>(layout.next);
  nextButton->setBackgroundColor(ColorConfig::topBarTintColor());
  nextButton->layer().setCornerRadius(10);
  nextButton->setClipsToBounds(true);
  nextButton->setTitle("Next", UIControlStateNormal);
  nextButton->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  nextButton->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->next();
      },
      UIControlEventTouchUpInside);
  root->addSubview(nextButton);

  navigationItem()->setRightBarButtonItem(std::make_shared<UIBarButtonItem>(
      artNamed("settingsd.png"), UIBarButtonItemStylePlain, [self] {
        if (auto s = self()) s->showgift();
      }));

  // next() uses tran without a null check, so it has to be created here, before the Next button
  // can be pressed.
  tran = std::make_shared<Swapvex>(AppEnvironment::shared().detectFaceLandmarks);
  loadShakeSound();
}

void QelSelectController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // Runs again on each return to this screen. The checks cover a carousel that has not been built
  // yet.
  if (car1) car1->refresh();
  if (car2) car2->refresh();
}

// cursel is set before the sheet opens because nothing later in the pick carries the choice of
// carousel: addFace finds it from this field alone.
void QelSelectController::sel1() {
  cursel = 0;
  selimage();
}

void QelSelectController::sel2() {
  cursel = 1;
  selimage();
}

void QelSelectController::selimage() {
  vidimg = 1;
  // The order of the titles fixes the indices that didClickOnImageIndex tests: Library is 0 and
  // Camera is 1. The pictures follow the same order.
  auto sheet = YTActivity::initWithTitle(
      "Select image", std::dynamic_pointer_cast<YTActivityDelegate>(shared_from_this()), "Cancel",
      {"Library", "Camera"}, {"add_film.png", "add_photo.png"});
  auto navigation = navigationController();
  // Shown in the navigation controller's view when there is one, so the sheet can also cover the
  // navigation bar; otherwise in the screen's own view.
  sheet->showInView(navigation ? navigation->view().get() : view().get());
}

// vidimg picks the branch: 0 sends the index to the video handler, any other value is a photo
// pick. selimage sets it to 1 before showing the sheet. An index other than 0 or 1 does nothing.
void QelSelectController::didClickOnImageIndex(int index, int tag) {
  if (vidimg == 0) {
    didClickOnVideoIndex(index);
    return;
  }
  if (index == 1) {
    openCamera();
  } else if (index == 0) {
    auto picker = makePhotoPicker(
        std::dynamic_pointer_cast<PQImagePickerControllerDelegate>(shared_from_this()));
    modalHost(*this).presentViewController(picker, true);
  }
}

void QelSelectController::didClickOnVideoIndex(int index) {
  if (index == 1) {
    auto recorder = std::make_shared<CameraViewController>();
    recorder->cameraView()->delegate = std::dynamic_pointer_cast<VQProtocol>(
        std::static_pointer_cast<UIViewController>(shared_from_this()));
    recorder->setModalPresentationStyle(UIModalPresentationFullScreen);
    presentViewController(recorder, true);
  } else if (index == 0) {
    auto picker = makePhotoPicker(
        std::dynamic_pointer_cast<PQImagePickerControllerDelegate>(shared_from_this()));
    picker->setType(0);
    modalHost(*this).presentViewController(picker, true);
  }
}

// Saving and handing on wait for the recorder's dismissal to complete, or run at once when nothing
// is presented. selfile logs and drops the video it gets at the end, so the lasting result is the
// saved recording.
void QelSelectController::onvqdone(const std::string& fileURL) {
  auto recorder = presentedViewController();
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  auto saveAndHandOn = [weakSelf, fileURL] {
    const std::string path =
        fileURL.rfind("file://", 0) == 0 ? fileURL.substr(std::string("file://").size()) : fileURL;
    // A missing or broken recording is refused by the library with the reason, never saved.
    recordingSaver()(path, [](const std::string& identifier, const std::string& error) {
      if (!error.empty()) {
        std::fprintf(stderr, "recording not saved: %s\n", error.c_str());
        showNotice("Video", "Cannot save the video: " + error);
      } else {
        std::printf("recording saved as %s\n", identifier.c_str());
      }
    });
    // Locked after the save has been started, so the recording is saved even when this screen is
    // already gone.
    auto self = std::static_pointer_cast<QelSelectController>(weakSelf.lock());
    if (!self) return;
    auto media = std::make_shared<PickedMedia>();
    media->mediaType = PHAssetMediaTypeVideo;
    media->videoPath = path;
    self->selfile(media);
  };
  if (recorder)
    recorder->dismissViewController(true, saveAndHandOn);
  else
    saveAndHandOn();
}

void QelSelectController::onvqcancel() {
  if (auto recorder = presentedViewController()) recorder->dismissViewController(true);
}

void QelSelectController::assetsPickerControllerDidFinishPickingAssets(
    PQImagePickerController& picker, std::vector<PHAssetPtr> assets) {
  picker.dismissViewController(false);
  if (!assets.empty()) {
    // The walk owns its copy of the pick: the picker's selection may change or go meanwhile.
    std::weak_ptr<UIResponder> weakSelf = weak_from_this();
    // The request and the wait are copied here on the main thread, so the walk never reads this
    // object's fields from the background.
    AssetRequest request = assetRequest;
    const double wait = assetWaitSeconds;
    // The walk may wait up to assetWaitSeconds for an asset, which on the main thread would freeze
    // the interface.
    DispatchQueue::global().async([weakSelf, assets, request, wait] {
      walkPickedAssets(
          assets, request,
          [weakSelf](PickedMediaPtr media) {
            // The screen is only reached on the main thread, so that it never goes with a
            // reference dropped here.
            DispatchQueue::main().async([weakSelf, media] {
              if (auto self = std::static_pointer_cast<QelSelectController>(weakSelf.lock())) {
                self->selfile(media);
              }
            });
          },
          wait);
    });
  }
  std::printf("picked %zu\n", assets.size());
  std::fflush(stdout);
}

void QelSelectController::assetsPickerControllerDidCancel(PQImagePickerController&) {
  std::printf("picker cancelled\n");
  std::fflush(stdout);
}

void QelSelectController::selfile(PickedMediaPtr media) {
  if (!media) return;
  // Checked before the main queue is involved; the video that onvqdone hands on ends here.
  if (media->mediaType != PHAssetMediaTypeImage) {
    std::fprintf(stderr, "Select: a video was handed to the photo path; ignored\n");
    return;
  }
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  // Posted even when the caller is already on the main thread, so selfile returns before the
  // detection screen opens. cursel is read in the posted block, not at the time of the call.
  DispatchQueue::main().async([weakSelf, media] {
    auto self = std::static_pointer_cast<QelSelectController>(weakSelf.lock());
    if (!self || (self->cursel != 0 && self->cursel != 1)) return;
    // Data that cannot be read as a photo gives null here, and the pick ends without a message.
    UIImagePtr image = importPickedPhoto(*media);
    if (image) self->detectui(image);
  });
}

void QelSelectController::detectui(const UIImagePtr& image) {
  auto screen = std::make_shared<DetectViewController>();
  screen->setImage(image);
  screen->setDelegate(std::dynamic_pointer_cast<DetectDelegate>(shared_from_this()));
  presentStyled(*this, screen);
}

// Null points mean that no face was found. The image is then captured by the alert's callback, so
// the user can go on to place the points by hand without picking again.
void QelSelectController::detectDone(const mm* points, const UIImagePtr& image) {
  if (!points) {
    std::weak_ptr<UIResponder> weakSelf = weak_from_this();
    showNoFaceAlert([weakSelf, image] {
      if (auto self = std::static_pointer_cast<QelSelectController>(weakSelf.lock())) {
        self->tryImage(image);
      }
    });
    return;
  }
  CarObj face;
  face.setImage(image);
  mm copy = *points;
  // np is used as a count over fixed arrays, so it is forced into 0 to kPointCapacity before the
  // face is stored: -3 becomes 0, and a count above the capacity becomes the capacity. The
  // caller's points are const, hence the copy.
  copy.np = std::clamp(copy.np, 0, kPointCapacity);
  face.setPos(copy);
  addFace(face);
}

void QelSelectController::addFace(CarObj& face) {
  // Any nonzero cursel means the templates; 0 means the user's own faces.
  const std::shared_ptr<CarView>& carousel = cursel ? car2 : car1;
  if (!carousel || !carousel->addCarObj(face)) {
    showNotice("Save face", "The face could not be stored.");
  }
}

void QelSelectController::tryImage(const UIImagePtr& image) {
  // Marks the coming edit as a new face. Left at 1 or 2 from an earlier editItem, doneEdit would
  // overwrite the points of a stored face instead of adding this one.
  edtype = 0;
  std::string why;
  auto editor = makeDefaultShapeEditor(
      image, std::dynamic_pointer_cast<PointDelegate>(shared_from_this()), &why);
  if (!editor) {
    showDefaultShapeAlert(why);
    return;
  }
  presentEditor(*this, editor);
}

void QelSelectController::doneEdit(const PointArray& points, const UIImagePtr& im) {
  // Converted before either branch, so points that do not fit the stored form leave both carousels
  // untouched.
  std::optional<mm> set = posForArray(points);
  if (!set) {
    showNotice("Feature Editor", "The edited points could not be stored.");
    return;
  }
  if (edtype == 0) {
    CarObj face;
    face.setImage(im);
    face.setPos(*set);
    addFace(face);
  } else if (edtype == 1 || edtype == 2) {
    const std::shared_ptr<CarView>& carousel = edtype == 1 ? car1 : car2;
    // Nothing but edtype is carried over from editItem: the face to rewrite is asked for again, as
    // the carousel's current one at this moment. With none there, the edit ends quietly.
    CarObjPtr current = carousel ? carousel->curObj() : nullptr;
    if (!current) return;
    // Only the point file is rewritten; the photo on disk stays byte for byte.
    current->setPos(*set);
    if (!carousel->updateCarObj(*current)) {
      showNotice("Feature Editor", "The edited points could not be stored.");
    }
  }
}

void QelSelectController::openCamera() {
  // A machine without a camera gets the alert instead of a screen that cannot show anything.
  if (!UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera)) {
    showNotice("No Camera!", "Sorry, this device does not have a camera.");
    return;
  }
  auto camera = std::make_shared<UIImagePickerController>();
  // The platform's orange.
  camera->view()->setBackgroundColor(UIColor::colorWithRed(1, 0.5, 0, 1));
  camera->sourceType = UIImagePickerControllerSourceTypeCamera;
  camera->mediaTypes = {kUTTypeImage};
  camera->delegate = std::dynamic_pointer_cast<UIImagePickerControllerDelegate>(shared_from_this());
  camera->setModalPresentationStyle(UIModalPresentationFullScreen);
  modalHost(*this).presentViewController(camera, true);
}

void QelSelectController::imagePickerController(UIImagePickerController& picker,
                                                const UIImagePickerInfo& info) {
  picker.dismissViewController(true);
  // The orientation is settled before encoding, since the JPEG bytes are all that selfile
  // receives.
  UIImagePtr photo = fixOrientation(UIImagePickerOriginalImage(info));
  if (!photo) return;
  auto media = std::make_shared<PickedMedia>();
  // Encoding the shot gives it the same form as a library pick, so both share the import in
  // selfile.
  media->data = UIImageJPEGRepresentation(photo, 0.9);
  selfile(std::move(media));
}

void QelSelectController::imagePickerControllerDidCancel(UIImagePickerController& picker) {
  picker.dismissViewController(true);
}

void QelSelectController::showgift() { presentSettingController(*this); }

// edtype is set along with the carousel, so that doneEdit later writes to the list the edit began
// on. An unknown tag returns before edtype is changed.
void QelSelectController::editItem(std::int64_t tag) {
  std::shared_ptr<CarView> carousel;
  if (tag == kYourFacesCarouselTag) {
    carousel = car1;
    edtype = 1;
  } else if (tag == kTemplatesCarouselTag) {
    carousel = car2;
    edtype = 2;
  } else {
    return;
  }
  CarObjPtr current = carousel ? carousel->curObj() : nullptr;
  // Without a stored face there is no photo to edit on.
  if (!current) return;
  // A local copy: the editor gets a pointer to it for the length of the call below.
  const mm points = current->pos();
  auto editor = makePointEditor(current->image(), &points,
                                std::dynamic_pointer_cast<PointDelegate>(shared_from_this()));
  if (editor) presentEditor(*this, editor);
}

// Loads both faces, gives them to tran, swaps in the background and shows the result. Nothing is
// stored or blocked until both faces have loaded.
void QelSelectController::next() {
  // Each stored face is a full-size photo, decoded and redrawn: the two load side by side
  // rather than one after the other. The lists are only read; their choices are taken here.
  const std::shared_ptr<CarList> lists[2] = {car1 ? car1->lst : nullptr,
                                             car2 ? car2->lst : nullptr};
  // -1 stands for a missing carousel, and the loop below skips any negative index, leaving that
  // slot null.
  const int chosen[2] = {car1 ? car1->curInd() : -1, car2 ? car2->curInd() : -1};
  CarObjPtr loaded[2];
  // Each index writes only its own slot of loaded, so the two loads need no lock. The locals are
  // captured by reference and read right after the call, so it must not return before both are
  // done.
  parallel::parallelFor(2, 1, [&](long begin, long end) {
    for (long i = begin; i < end; ++i)
      if (lists[i] && chosen[i] >= 0) loaded[i] = lists[i]->loadObj(chosen[i]);
  });
  CarObjPtr obj1 = loaded[0];
  CarObjPtr obj2 = loaded[1];
  // The user's face is asked for first: with both missing, obj1 is null and the message is about
  // the face. A null also covers a stored face that failed to load.
  if (!obj1 || !obj2) {
    showNotice("Next", obj1 ? "There is no template to swap onto: add a template first."
                            : "There is no face of yours to swap: add your face first.");
    return;
  }
  // car2 cannot be null here, because obj2 was loaded through it. The index is stored for
  // viewDidLoad to restore and also goes to the result screen.
  const int index = car2->curInd();
  setInt(index, "face2ind");
  tran->addCar1(obj1);
  tran->addCar2(obj2);
  // Touches stay off until the swap ends, so Next cannot be pressed again while the background
  // thread is using tran. Each begin needs its matching end, which the ScopeExit below supplies.
  UIApplication::sharedApplication().beginIgnoringInteractionEvents();
  showSwapProgress("Morvex...");
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  // The block holds its own reference to the swapper, so the swap can finish even if this screen
  // goes away.
  std::shared_ptr<Swapvex> swap = tran;
  DispatchQueue::global().async([weakSelf, swap, index] {
    UIImagePtr result = swap->doTrans2(false, false);
    DispatchQueue::main().async([weakSelf, swap, index, result] {
      // Declared before the first return, so the overlay and the ignored touches are undone on
      // failure and when the screen is gone too. It captures nothing from the screen for that
      // reason.
      ScopeExit done([] {
        hideSwapProgress();
        UIApplication::sharedApplication().endIgnoringInteractionEvents();
      });
      auto self = std::static_pointer_cast<QelSelectController>(weakSelf.lock());
      if (!result) {
        showNotice("Swap failed", "The faces could not be swapped. Try another face or template.");
        return;
      }
      // A finished swap is dropped without a message when the screen is gone or no longer in a
      // navigation controller, as there is nowhere to push the result.
      if (!self || !self->navigationController()) return;
      auto screen = std::make_shared<QelFaceController>();
      // The result screen shares this same swapper, with the two faces still loaded in it, rather
      // than getting just the picture.
      screen->setTran(swap);
      screen->setInd(index);
      self->navigationController()->pushViewController(screen, true);
    });
  });
}
