/*
 * Runs a face search on a worker queue while a timer moves a line over the photo, then closes the
 * screen and hands the result to the delegate. detect branches on the number of faces: none
 * reports a failure, one is fitted on the whole photo, and several go to selectFace, where a tap
 * leads to barButtonClicked and a fit on that face's own picture. The worker blocks use only
 * captured values and post their results to the main queue. Once finish has set finished_, late
 * results are dropped.
 */
#include "app/DetectViewController.h"

#include "app/Alerts.h"
#include "app/AppArt.h"
#include "app/AppEnvironment.h"
#include "faceswap/ImageOperations.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "ui/ColorConfig.h"

namespace {
// An image object can exist without usable pixels, so the bitmap and a size of at least 1 by 1 are
// checked too.
bool decodedImage(const UIImagePtr& image) {
  return image && image->CGImage() && image->size().width >= 1 && image->size().height >= 1;
}
}  // namespace

void DetectViewController::viewDidLoad() {
  CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  UIViewPtr root = view();
  root->setBackgroundColor(ColorConfig::mainColor());
  auto photo = std::make_shared<UIImageView>(CGRectMake(0, 64, W, H - 64));
  photo->setContentMode(UIViewContentModeScaleAspectFit);
  photo->setImage(image);
  root->addSubview(photo);
  navigationItem()->setTitle("Detecting face");
  navigationItem()->setHidesBackButton(true);

  upOrdown_ = false;
  num_ = 0;
  line = std::make_shared<UIImageView>(CGRectMake(5, 10, W - 10, 5));
  line->setImage(bundleArtNamed("line.png"));
  root->addSubview(line);
  // The line moves 2 points per step, so half the height below the bar is one sweep: for H = 664
  // that is 300 steps, ending at y = 664. At 0.02 s a step, the sweep takes 6 s.
  maxnum_ = static_cast<int>((H - 64) * 0.5);

  // The timer holds the screen until finish invalidates it.
  auto self = std::static_pointer_cast<DetectViewController>(shared_from_this());
  timer_ =
      NSTimer::scheduledTimerWithTimeInterval(0.02, true, [self](NSTimer&) { self->animation1(); });
  detect();
}

// Counts num_ up to maxnum_ and back to 0, turning on the step that reaches an end. With maxnum_ =
// 3 it runs 1, 2, 3, 2, 1, 0, 1.
void DetectViewController::animation1() {
  const CGFloat W = UIScreen::mainScreen().bounds().size.width;
  if (!upOrdown_) {
    ++num_;
    if (num_ >= maxnum_) upOrdown_ = true;
  } else {
    --num_;
    if (num_ <= 0) upOrdown_ = false;
  }
  if (line) line->setFrame(CGRectMake(5, 64 + 2 * num_, W - 10, 5));
}

void DetectViewController::detect() {
  auto self = std::static_pointer_cast<DetectViewController>(shared_from_this());
  // A photo that did not decode has nothing to search.
  if (!decodedImage(image)) {
    // Queued rather than called directly, because detect runs inside viewDidLoad and report closes
    // the screen.
    DispatchQueue::main().async([self] {
      self->report(std::nullopt,
                   [] { showNotice("No face was detected", "The photo could not be read."); });
    });
    return;
  }
  // The photo and both detectors are copied here, so that the worker reads neither the members nor
  // the shared environment.
  UIImagePtr photo = image;
  AppEnvironment& environment = AppEnvironment::shared();
  FaceRectDetection findFaces = environment.detectFaceRects;
  LandmarkDetection fit = environment.detectFaceLandmarks;
  DispatchQueue::global().async([self, photo, findFaces, fit] {
    std::vector<SubFaceObjPtr> faces = findFaces ? findFaces(photo) : std::vector<SubFaceObjPtr>{};
    if (faces.size() >= 2) {
      DispatchQueue::main().async([self, faces] { self->selectFace(faces); });
      return;
    }
    std::optional<mm> found;
    // The fit sees the whole photo, so its points need no offset, unlike those in
    // barButtonClicked.
    if (faces.size() == 1 && fit) found = fit(photo);
    DispatchQueue::main().async([self, found] { self->report(found); });
  });
}

void DetectViewController::selectFace(std::vector<SubFaceObjPtr> faces) {
  if (finished_) return;
  CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  // Set before the bar gets its items, because barIcon reads the pictures from ar.
  ar = std::move(faces);
  auto overlay = std::make_shared<UIView>(CGRectMake(0, 64, W, H - 64));
  overlay->setTag(kChoiceOverlayTag);
  overlay->setBackgroundColor(ColorConfig::mainColor());
  view()->addSubview(overlay);

  auto label = std::make_shared<UILabel>(CGRectMake(10, (H - 64) - 210, W - 20, 80));
  label->setNumberOfLines(0);
  label->setTextAlignment(NSTextAlignmentCenter);
  label->setTextColor(UIColor::whiteColor());
  label->setFont(UIFont::systemFontOfSize(15));
  label->setText("More than one faces are detected.\nPlease select one of them.\n\u2193");
  overlay->addSubview(label);

  // Positions are relative to the overlay, which starts at 64. For H = 664 it is 600 high, the bar
  // fills 500 to 600 and the label 390 to 470.
  facett = BRNTabBar::createTabBar(CGRectMake(0, (H - 64) - 100, W, 100), 0);
  facett->setNocheck(1);
  facett->setTintColor(ColorConfig::topBarTintColor());
  facett->setMargin(CGRectMake(10, 10, 5, 1), CGSizeMake(80, 80), 3);
  facett->setTextColor(UIColor::whiteColor());
  facett->setDelegate2(std::dynamic_pointer_cast<BRNBarDelegate>(shared_from_this()));
  facett->setBackgroundColor(UIColor::colorWithRed(0.2, 0.2, 0.2, 1));
  info.assign(ar.size(), BRNItemInfo{});
  // Each tag is the face's index in ar, which barButtonClicked uses to find the tapped face.
  for (std::size_t i = 0; i < info.size(); ++i) info[i].tag = static_cast<std::int64_t>(i);
  facett->setItems2(info.data(), static_cast<int>(info.size()));
  overlay->addSubview(facett);
}

UIImagePtr DetectViewController::barIcon(int index) const {
  if (index < 0 || index >= static_cast<int>(ar.size()) || !ar[index]) return nullptr;
  return limitSq(ar[index]->faceimg, 200);
}

int DetectViewController::barButtonClicked(BRNTabBar& bar, std::int64_t tag, int index) {
  if (finished_ || tag < 0 || tag >= static_cast<std::int64_t>(ar.size())) return 0;
  SubFaceObjPtr face = ar[static_cast<std::size_t>(tag)];
  // Hiding the overlay uncovers the photo and the moving line again while the fit runs.
  if (auto overlay = view()->viewWithTag(kChoiceOverlayTag)) overlay->setHidden(true);
  auto self = std::static_pointer_cast<DetectViewController>(shared_from_this());
  LandmarkDetection fit = AppEnvironment::shared().detectFaceLandmarks;
  DispatchQueue::global().async([self, face, fit] {
    std::optional<mm> found;
    if (face && fit) found = fit(face->faceimg);
    // The points were found in the face's own picture and are moved by its position in the photo:
    // with offsets 200 and 80, a point at (12, 30) becomes (212, 110). A result exists only if
    // face was not null, so the access is covered.
    if (found)
      offsetPoints(&*found, static_cast<float>(face->offx), static_cast<float>(face->offy));
    DispatchQueue::main().async([self, found] { self->report(found); });
  });
  return 0;
}

void DetectViewController::finish() { finish(nullptr); }

void DetectViewController::finish(std::function<void()> closed) {
  if (timer_) {
    timer_->invalidate();
    timer_.reset();
  }
  // Set before the dismissal, so a worker result still queued finds the screen finished and does
  // nothing.
  finished_ = true;
  if (auto navigation = navigationController()) {
    navigation->dismissViewController(true, std::move(closed));
  } else {
    dismissViewController(true, std::move(closed));
  }
}

// Delivers at most one result. The points are copied into pos because the delegate receives a
// pointer, and a member outlives this call's local value. If the screen is already finished,
// closed is dropped without being run.
void DetectViewController::report(std::optional<mm> found, std::function<void()> closed) {
  if (finished_) return;
  if (found) pos = *found;
  finish(std::move(closed));
  if (auto receiver = delegate.lock()) receiver->detectDone(found ? &pos : nullptr, image);
}
