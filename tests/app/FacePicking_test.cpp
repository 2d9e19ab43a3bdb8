#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "app/DetectViewController.h"
#include "app/PhotoImport.h"
#include "app/QelSelectController.h"
#include "app/pointeditor/PointEditorOpening.h"
#include "app/pointeditor/PointEditorSubView.h"
#include "faceswap/CarList.h"
#include "faceswap/PointFile.h"
#include "platform/foundation/FileSystem.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/media/FakeCameraDevice.h"
#include "tests/app/AppTestSupport.h"
#include "tests/faceswap/SyntheticFace.h"
#include "ui/JQAlertView.h"

namespace fs = std::filesystem;

namespace {

UIImagePtr flatImage(int width, int height) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(width, height), true, 1);
  CGContextSetRGBFillColor(UIGraphicsGetCurrentContext(), 0.5, 0.4, 0.3, 1);
  CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, width, height));
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

PickedMediaPtr photoMedia(std::vector<std::uint8_t> data) {
  auto media = std::make_shared<PickedMedia>();
  media->data = std::move(data);
  return media;
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  readFileContents(path, bytes, 64 << 20);
  return bytes;
}

int storedFaces(const std::string& docpath) {
  int count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator(fs::path(CarList::docDir()) / docpath, error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    if (it->path().extension() == ".jpg") ++count;
  }
  return count;
}

}  // namespace

class PickingTest : public AppTest {
 protected:
  std::shared_ptr<QelSelectController> start() {
    return std::dynamic_pointer_cast<QelSelectController>(
        app_->delegate()->navigation()->viewControllers().front());
  }
  template <typename Screen>
  std::shared_ptr<Screen> top() {
    return std::dynamic_pointer_cast<Screen>(app_->topScreen());
  }
  // Answers the alert on top with the button of that title.
  void press(const std::string& button) {
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    ASSERT_TRUE(app_->tapText(button));
    app_->advance(1);
  }
};

// Select opens the sheet with Library and Camera over the navigation controller's view.
TEST_F(PickingTest, SelectOpensTheSheetForItsCarousel) {
  AppHarness& app = launch();
  ASSERT_TRUE(app.tap({325, 365}));  // the templates' Select
  app.advance(0.5);
  EXPECT_EQ(start()->cursel, 1);
  EXPECT_EQ(start()->vidimg, 1);
  EXPECT_TRUE(app.findText("Select image"));
  EXPECT_TRUE(app.findText("Library"));
  EXPECT_TRUE(app.findText("Camera"));
  ASSERT_TRUE(app.tapText("Cancel"));
  app.advance(1);
  EXPECT_FALSE(app.findText("Select image"));
  EXPECT_FALSE(shownAlert());
}

// A 3000 x 4000 photo reaches the detection screen upright and limited to 2048.
TEST_F(PickingTest, APickedPhotoReachesDetectionLimitedTo2048) {
  AppHarness& app = launch();
  detector_->hold();
  start()->cursel = 0;
  start()->selfile(photoMedia(UIImageJPEGRepresentation(flatImage(3000, 4000), 0.5)));
  app.advance(1);
  auto detect = top<DetectViewController>();
  ASSERT_TRUE(detect);
  ASSERT_TRUE(detect->image);
  EXPECT_EQ(detect->image->size().width * detect->image->scale(), 1536);
  EXPECT_EQ(detect->image->size().height * detect->image->scale(), 2048);
  EXPECT_EQ(detect->image->imageOrientation(), UIImageOrientationUp);
  detector_->release();
  ASSERT_TRUE(app.idle());
}

// Data that is no photo ends the pick with an alert; a video is ignored without one.
TEST_F(PickingTest, UndecodableDataAndVideosEndThePick) {
  AppHarness& app = launch();
  auto video = std::make_shared<PickedMedia>();
  video->mediaType = PHAssetMediaTypeVideo;
  video->videoPath = home_ + "/clip.mov";
  struct Case {
    const char* name;
    PickedMediaPtr media;
    bool alert;
  };
  const Case cases[] = {{"truncated JPEG", photoMedia({0xFF, 0xD8, 0xFF, 0xE0, 0, 16}), true},
                        {"text", photoMedia({'h', 'e', 'l', 'l', 'o'}), true},
                        {"video", video, false},
                        {"nothing", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start()->selfile(c.media);
    app.advance(1);
    EXPECT_FALSE(top<DetectViewController>());
    auto alert = shownAlert();
    EXPECT_EQ(alert != nullptr, c.alert);
    if (alert) {
      EXPECT_EQ(alert->title(), "Cannot open the photo");
      press("OK");
    }
  }
  EXPECT_EQ(storedFaces("face1"), 0);
}

// A found face goes into the carousel whose Select began the pick, as its last item; two
// faces within the same second both stay.
TEST_F(PickingTest, DetectDoneStoresTheFaceInTheCarouselOfThePick) {
  AppHarness& app = launch();
  const mm points = syntheticFace(48, 48, 30, 34);
  for (int cursel : {0, 1}) {
    SCOPED_TRACE(cursel);
    auto screen = start();
    screen->cursel = cursel;
    const std::string docpath = cursel ? "face2" : "face1";
    auto carousel = cursel ? screen->car2 : screen->car1;
    screen->detectDone(&points, flatImage(96, 96));
    screen->detectDone(&points, flatImage(96, 96));
    app.advance(1);
    EXPECT_EQ(storedFaces(docpath), 2);
    EXPECT_EQ(carousel->curInd(), static_cast<int>(carousel->lst->ar.size()) - 1);
    CarObjPtr last = carousel->curObj();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->pos().np, 68);
    EXPECT_EQ(last->pos().x[30], points.x[30]);
    EXPECT_FALSE(shownAlert());
  }
}

// Without a face: the alert; Try anyway opens the editor on the default shape scaled by the
// shorter side and centred along the longer one, the handle on point 30.
TEST_F(PickingTest, TryAnywayPlacesTheDefaultShapeOnThePhoto) {
  const auto shape = readDefaultShape();
  ASSERT_TRUE(shape);
  ASSERT_GT(shape->np, 30);
  AppHarness& app = launch();
  struct Case {
    int width, height;
    float dx, dy;
  };
  const Case cases[] = {{600, 800, 0, 100}, {800, 600, 100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    start()->detectDone(nullptr, flatImage(c.width, c.height));
    app.advance(1);
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "No face was detected");
    EXPECT_EQ(alert->message(),
              "Try with more light or closer. For better results, take or choose a front side "
              "face picture.");
    press("Try anyway");
    ASSERT_TRUE(app.idle());
    auto editor = top<PointEditorViewController>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(start()->edtype, 0);
    PointArray placed = editor->arrpoint();
    ASSERT_EQ(placed->size(), static_cast<std::size_t>(shape->np));
    for (int i = 0; i < shape->np; ++i) {
      EXPECT_NEAR((*placed)[i].x, shape->x[i] * 600 / 1024.0 + c.dx, 1e-3) << i;
      EXPECT_NEAR((*placed)[i].y, shape->y[i] * 600 / 1024.0 + c.dy, 1e-3) << i;
    }
    const auto& model = editor->pv()->sub()->model();
    ASSERT_TRUE(model.hasMovePoint());
    EXPECT_EQ(model.movePoint().x, (*placed)[kMoveHandlePoint].x);
    EXPECT_EQ(model.movePoint().y, (*placed)[kMoveHandlePoint].y);
    // Done stores the placed face as a new face of the pick's carousel.
    const int before = storedFaces("face1");
    editor->onok();
    ASSERT_TRUE(app.idle());
    app.advance(1);
    EXPECT_EQ(storedFaces("face1"), before + 1);
  }
}

// Edit on a stored face: the editor gets its points with the handle on point 30, and Done
// rewrites only its point file (the JPEG stays byte for byte). Other tags open nothing.
TEST_F(PickingTest, EditItemRewritesOnlyThePointFileOfThatCarousel) {
  const std::string face1 = addUserFaces("face1", 1).front();
  const std::string face2 = addUserFaces("face2", 1).front();
  AppHarness& app = launch();
  struct Case {
    std::int64_t tag;
    int edtype;
    const char* docpath;
    std::string name;
  };
  const Case cases[] = {{101, 1, "face1", face1}, {102, 2, "face2", face2}, {7, -1, "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    auto screen = start();
    screen->edtype = -1;
    screen->editItem(c.tag);
    ASSERT_TRUE(app.idle());
    auto editor = top<PointEditorViewController>();
    EXPECT_EQ(screen->edtype, c.edtype);
    if (c.edtype < 0) {
      EXPECT_FALSE(editor);
      continue;
    }
    ASSERT_TRUE(editor);
    const std::string folder = (fs::path(CarList::docDir()) / c.docpath).string();
    const auto jpegBefore = fileBytes(CarObj::jpegPath(c.name, folder));
    const auto stored = readPointFile(CarObj::pointPath(c.name, folder));
    ASSERT_TRUE(stored);
    PointArray points = editor->arrpoint();
    ASSERT_EQ(points->size(), 68u);
    EXPECT_EQ(editor->pv()->sub()->model().movePoint().x, stored->x[30]);
    (*points)[0].x += 5;
    editor->onok();
    ASSERT_TRUE(app.idle());
    app.advance(1);
    const auto after = readPointFile(CarObj::pointPath(c.name, folder));
    ASSERT_TRUE(after);
    EXPECT_FLOAT_EQ(after->x[0], stored->x[0] + 5);
    EXPECT_EQ(fileBytes(CarObj::jpegPath(c.name, folder)), jpegBefore);
    EXPECT_EQ(storedFaces(c.docpath), 1);
  }
}

// No current face: no editor. A face of 30 points or fewer: the editor opens without the
// handle, which needs point 30.
TEST_F(PickingTest, EditItemWithoutAFaceOrWithoutANose) {
  CarObj shortFace = syntheticCar(10, 20, 30);
  mm few = shortFace.pos();
  few.np = 30;
  shortFace.setPos(few);
  ASSERT_TRUE(shortFace.save("U1", (fs::path(CarList::docDir()) / "face1").string()));
  // A stored file of 30 points holds no face and is detected again: the detector gives them.
  detector_->landmarks = few;
  AppHarness& app = launch();
  auto screen = start();
  screen->editItem(101);
  ASSERT_TRUE(app.idle());
  auto editor = top<PointEditorViewController>();
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->arrpoint()->size(), 30u);
  EXPECT_FALSE(editor->pv()->sub()->model().hasMovePoint());
  editor->oncancel();
  ASSERT_TRUE(app.idle());
  app.advance(1);

  screen->car2->lst->ar.clear();
  screen->car2->car->reloadData();
  ASSERT_FALSE(screen->car2->curObj());
  screen->editItem(102);
  ASSERT_TRUE(app.idle());
  EXPECT_FALSE(top<PointEditorViewController>());
  EXPECT_FALSE(shownAlert());
}

// The sheet's Camera: without a camera an alert and nothing else; with one, the photo taken
// goes upright through the detection screen, Cancel ends the pick.
TEST_F(PickingTest, CameraAlertsWithoutADeviceAndTakesAPhotoWithOne) {
  AppHarness& app = launch();
  FakeCameraOptions none;
  none.present = false;
  setCameraDeviceProvider(std::make_shared<FakeCameraDeviceProvider>(none));
  start()->didClickOnImageIndex(1, 0);
  app.advance(1);
  auto alert = shownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "No Camera!");
  press("OK");
  EXPECT_FALSE(top<UIImagePickerController>());

  setCameraDeviceProvider(std::make_shared<FakeCameraDeviceProvider>());
  start()->didClickOnImageIndex(1, 0);
  app.advance(1);
  auto camera = top<UIImagePickerController>();
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->sourceType, UIImagePickerControllerSourceTypeCamera);
  camera->cancel();
  app.advance(1);
  EXPECT_FALSE(top<UIImagePickerController>());

  detector_->hold();
  start()->didClickOnImageIndex(1, 0);
  app.advance(1);
  camera = top<UIImagePickerController>();
  ASSERT_TRUE(camera);
  camera->takePicture();
  app.advance(1);
  auto detect = top<DetectViewController>();
  ASSERT_TRUE(detect);
  EXPECT_EQ(detect->image->size().width, 640);
  EXPECT_EQ(detect->image->size().height, 480);
  detector_->release();
  ASSERT_TRUE(app.idle());
  setCameraDeviceProvider(nullptr);
}

// The walk waits for each asset at most its time; an answer that comes after the walk gave
// up on it is dropped without touching the walk's (long gone) frame, and the walk goes on.
TEST(AssetWalk, ALateAnswerIsDroppedAndTheWalkGoesOn) {
  auto asset = [](const std::string& id) {
    PHAsset::Fields fields;
    fields.localIdentifier = id;
    return std::make_shared<const PHAsset>(fields);
  };
  std::vector<PHAssetPtr> assets = {asset("late"), asset("none"), asset("quick")};
  // The late answer is held until the walk has returned, so it always comes after the wait.
  std::promise<void> walkDone;
  std::shared_future<void> afterWalk = walkDone.get_future().share();
  std::vector<std::thread> answers;
  AssetRequest request = [&answers, afterWalk](const PHAssetPtr& a,
                                               std::function<void(PickedMediaPtr)> done) {
    if (a->localIdentifier() == "late") {
      answers.emplace_back([done, afterWalk] {
        afterWalk.wait();
        done(photoMedia({1, 2, 3}));
      });
    } else if (a->localIdentifier() == "none") {
      done(nullptr);
    } else {
      done(photoMedia({4, 5, 6}));
    }
  };
  std::mutex lock;
  std::vector<std::vector<std::uint8_t>> delivered;
  auto deliver = [&](PickedMediaPtr media) {
    std::lock_guard<std::mutex> guard(lock);
    delivered.push_back(media->data);
  };
  walkPickedAssets(assets, request, deliver, 0.05);
  walkDone.set_value();
  for (auto& t : answers) t.join();
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], (std::vector<std::uint8_t>{4, 5, 6}));
}

// A finished pick walks its own copy of the assets on the background queue: photos from the
// folder library go on to the detection screen.
TEST_F(PickingTest, AFinishedPickLoadsItsPhotoThroughTheLibrary) {
  const std::string photo = home_ + "/Pictures/me.jpg";
  ASSERT_TRUE(writeFileAtomically(photo, UIImageJPEGRepresentation(flatImage(120, 160), 0.8)));
  AppHarness& app = launch();
  detector_->hold();
  PHAsset::Fields fields;
  fields.localIdentifier = "me.jpg";
  fields.filePath = photo;
  auto picker = std::make_shared<PQImagePickerController>();
  start()->assetsPickerControllerDidFinishPickingAssets(*picker,
                                                        {std::make_shared<const PHAsset>(fields)});
  for (int i = 0; i < 1000 && !top<DetectViewController>(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app.advance(0.1);
  }
  auto detect = top<DetectViewController>();
  ASSERT_TRUE(detect);
  EXPECT_EQ(detect->image->size().width, 120);
  detector_->release();
  ASSERT_TRUE(app.idle());
}

// An asset that never answers is given up after the screen's wait and the next one still
// reaches the detection screen; its answer, when it finally comes, starts nothing.
TEST_F(PickingTest, AnAssetThatDoesNotAnswerIsSkipped) {
  AppHarness& app = launch();
  detector_->hold();
  auto pending = std::make_shared<std::function<void(PickedMediaPtr)>>();
  std::mutex lock;
  auto screen = start();
  screen->assetWaitSeconds = 0.05;
  screen->assetRequest = [pending, &lock](const PHAssetPtr& asset,
                                          std::function<void(PickedMediaPtr)> done) {
    if (asset->localIdentifier() == "silent") {
      std::lock_guard<std::mutex> guard(lock);
      *pending = std::move(done);
      return;
    }
    done(photoMedia(UIImageJPEGRepresentation(flatImage(64, 48), 0.8)));
  };
  auto make = [](const std::string& id) {
    PHAsset::Fields fields;
    fields.localIdentifier = id;
    return std::make_shared<const PHAsset>(fields);
  };
  auto picker = std::make_shared<PQImagePickerController>();
  screen->assetsPickerControllerDidFinishPickingAssets(*picker, {make("silent"), make("photo")});
  for (int i = 0; i < 1000 && !top<DetectViewController>(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app.advance(0.1);
  }
  auto detect = top<DetectViewController>();
  ASSERT_TRUE(detect);
  EXPECT_EQ(detect->image->size().width, 64);
  {
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_TRUE(*pending);
    (*pending)(photoMedia(UIImageJPEGRepresentation(flatImage(32, 32), 0.8)));
  }
  app.advance(1);
  EXPECT_EQ(top<DetectViewController>(), detect);
  detector_->release();
  ASSERT_TRUE(app.idle());
}

// Point lists: at most 256 points either way; nothing for a coordinate that is not finite.
TEST(PointLists, ConversionsClampTo256Points) {
  std::vector<float> xs(300), ys(300);
  for (int i = 0; i < 300; ++i) xs[i] = ys[i] = static_cast<float>(i);
  EXPECT_EQ(pointsArray(xs.data(), ys.data(), 300)->size(), 256u);
  EXPECT_EQ(pointsArray(xs.data(), ys.data(), 0)->size(), 0u);
  EXPECT_EQ(pointsArray(xs.data(), ys.data(), -4)->size(), 0u);
  EXPECT_EQ((*pointsArray(xs.data(), ys.data(), 3))[2].x, 2.0);

  auto many = std::make_shared<std::vector<CGPoint>>();
  for (int i = 0; i < 300; ++i) many->push_back(CGPointMake(i, i + 0.5));
  auto set = posForArray(many);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->np, 256);
  EXPECT_EQ(set->y[255], 255.5f);
  (*many)[3].x = std::nan("");
  EXPECT_FALSE(posForArray(many));
}

// A missing or short default shape is a clear error, and Try anyway then says so.
TEST(DefaultShape, MissingOrShortFileIsAClearError) {
  const fs::path root = fs::path(temporaryDirectory()) / "shape-resources";
  fs::create_directories(root / "pvo.bundle");
  const char* previous = std::getenv("FACESWAP_RESOURCES");
  const std::string saved = previous ? previous : "";
  setenv("FACESWAP_RESOURCES", root.c_str(), 1);
  std::string why;
  EXPECT_FALSE(readDefaultShape(&why));
  EXPECT_NE(why.find("fdef.pt"), std::string::npos);
  ASSERT_TRUE(writeFileAtomically((root / "pvo.bundle" / "fdef.pt").string(),
                                  std::vector<std::uint8_t>(100, 0)));
  EXPECT_FALSE(readDefaultShape(&why));
  EXPECT_NE(why.find("100 bytes"), std::string::npos);
  EXPECT_FALSE(makeDefaultShapeEditor(flatImage(60, 80), {}, &why));
  mm shape{};
  shape.np = 68;
  ASSERT_TRUE(writePointFile(root / "pvo.bundle" / "fdef.pt", shape));
  EXPECT_TRUE(readDefaultShape(&why));
  if (previous) {
    setenv("FACESWAP_RESOURCES", saved.c_str(), 1);
  } else {
    unsetenv("FACESWAP_RESOURCES");
  }
  fs::remove_all(root);
}
