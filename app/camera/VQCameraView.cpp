/*
 * Runs the recording screen: it builds the preview and controls over a CaptureManager, turns taps
 * into calls on it, and follows its delegate messages. A press on the record button starts or
 * stops a recording, but the timer starts when the manager reports that recording began and the
 * controls return when it reports the end. Framing depends on two shared values, is169 and island,
 * which rell and reframe turn into frames. Views must come from make, since build needs the object
 * to be owned by a shared pointer already.
 */
#include "app/camera/VQCameraView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/Alerts.h"
#include "app/AppArt.h"
#include "app/camera/DeviceOrientation.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/UIFont.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIScreen.h"
#include "ui/SharedHUD.h"

namespace {

// One step of the label's last digit.
constexpr double kTickSeconds = 0.1;
// A tick runs this much before its grid time, so that a clock moved to exactly that time
// (a step's `advance 3.2`) sees it.
constexpr double kTickLead = 1e-6;
constexpr double kPi = 3.14159265358979323846;

std::string localized(const std::string& key) {
  return NSBundle::mainBundle().localizedStringForKey(key, "", "");
}

std::shared_ptr<UIButton> systemButton(const std::string& title, CGPoint centre) {
  auto button = UIButton::buttonWithType(UIButtonTypeSystem);
  // The size is set before the centre, so the 100-point button lies evenly around it. Centres 50
  // points from the screen's sides, as buildEndButtons uses, put the outer edges exactly on those
  // sides.
  button->setBounds(CGRectMake(0, 0, 100, 30));
  button->setCenter(centre);
  button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  button->setTitle(title, UIControlStateNormal);
  button->titleLabel()->setFont(UIFont::fontWithName("HelveticaNeue", 18));
  return button;
}

}  // namespace

VQCameraView::VQCameraView(CGRect frame) : UIView(frame) {}

// Construction takes two steps because sharedView cannot hand out a shared pointer while the
// constructor is still running.
std::shared_ptr<VQCameraView> VQCameraView::make(CGRect frame) {
  auto view = std::make_shared<VQCameraView>(frame);
  view->build();
  return view;
}

// Undoes the observer and the notice count that build took, so each view leaves the shared
// orientation state balanced.
VQCameraView::~VQCameraView() {
  DeviceOrientation::removeObserver(orientationObserver_);
  DeviceOrientation::endGeneratingNotifications();
  stopDurationTimer();
}

void VQCameraView::build() {
  const CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat w = screen.size.width, h = screen.size.height;
  auto self = std::static_pointer_cast<VQCameraView>(sharedView());
  // Handlers kept by the view's own buttons, layer and timers hold it weakly; a strong pointer
  // there would form a cycle and the destructor would never run.
  std::weak_ptr<VQCameraView> weakSelf = self;
  DeviceOrientation::beginGeneratingNotifications();
  orientationObserver_ = DeviceOrientation::addObserver([weakSelf](UIDeviceOrientation o) {
    if (auto view = weakSelf.lock()) view->changeFrames(o);
  });
  if (!captureManager) captureManager = CaptureManager::make();
  captureManager->delegate = std::static_pointer_cast<CaptureManagerDelegate>(self);
  // Leaving here means no preview and no controls exist, the case that the null checks in rell and
  // reframe cover.
  if (!captureManager->setupSession()) return;

  const ScreenMetrics metrics = screenMetrics(w, h);
  istall = metrics.istall ? 1 : 0;
  videoPreviewView = std::make_shared<UIView>(CGRectMake(0, metrics.previewTop, w, w));
  videoPreviewView->setClipsToBounds(true);
  videoPreviewView->setTag(kPreviewTag);
  addSubview(videoPreviewView);
  captureVideoPreviewLayer = AVCaptureVideoPreviewLayer::layerWithSession(captureManager->session);
  captureVideoPreviewLayer->frame = videoPreviewView->bounds();
  if (auto connection = captureVideoPreviewLayer->connection();
      connection && connection->isVideoOrientationSupported())
    connection->setVideoOrientation(AVCaptureVideoOrientationPortrait);
  captureVideoPreviewLayer->videoGravity = AVLayerVideoGravityResizeAspectFill;
  // The camera picture is shown by this image view; the preview layer supplies the frames and the
  // geometry it copies.
  previewImage_ = std::make_shared<UIImageView>(captureVideoPreviewLayer->frame);
  previewImage_->setContentMode(UIViewContentModeScaleAspectFill);
  previewImage_->setUserInteractionEnabled(false);
  videoPreviewView->insertSubview(previewImage_, 0);
  captureVideoPreviewLayer->setFrameHandler([weakSelf](const UIImagePtr& image, double) {
    if (auto view = weakSelf.lock()) view->showFrame(image);
  });
  // Opening a camera can take a while: the session starts off the main thread.
  auto session = captureManager->session;
  // The block owns a session pointer of its own, so the session outlives the view if the screen
  // closes during the start.
  DispatchQueue::global().async([session] { session->startRunning(); });

  is169 = kFramingFull;
  buildControls(metrics, w);
  // Replaces the square frames set above with the full-screen ones that is169 now asks for.
  rell();
}

void VQCameraView::buildControls(const ScreenMetrics& metrics, CGFloat w) {
  auto self = std::static_pointer_cast<VQCameraView>(sharedView());
  std::weak_ptr<VQCameraView> weakSelf = self;
  const CGFloat row = metrics.buttonRowTop;
  pickerView = std::make_shared<HorizontalPickerView>(CGRectMake(0, row - 30, w, 30));
  addSubview(pickerView);
  pickerView->setHidden(true);
  pickerView->dataSource = std::static_pointer_cast<HorizontalPickerViewDataSource>(self);
  // Needs the data source from the line before; with no labels yet, the selection below would be
  // refused as out of range.
  pickerView->reloadData();
  pickerView->selectItem(1, false);  // before the delegate is set: is169 stays full
  pickerView->delegate = std::static_pointer_cast<HorizontalPickerViewDelegate>(self);
  pickerView->highlightedTextColor = UIColor::colorWithRed(1, 0, 0, 1);

  recordBtn = std::make_shared<QLBCaptureButton>(CGRectMake(w / 2 - 34, row, 68, 68));
  recordBtn->setTag(kRecordButtonTag);
  addSubview(recordBtn);
  recordBtn->addTarget(
      [weakSelf](UIControl&) {
        if (auto view = weakSelf.lock()) view->btnPress();
      },
      UIControlEventTouchUpInside);
  setBackgroundColor(UIColor::blackColor());
  buildTopPanel(w);

  durationProgressBar = std::make_shared<UIView>(CGRectMake(0, 10, 10, 10));
  durationProgressBar->setHidden(true);
  addSubview(durationProgressBar);
  // Comes after the preview view exists, since the label and the double tap are attached to it.
  buildFocusControls();
  buildEndButtons(row, w);
}

void VQCameraView::buildTopPanel(CGFloat w) {
  std::weak_ptr<VQCameraView> weakSelf = std::static_pointer_cast<VQCameraView>(sharedView());
  upPanel = std::make_shared<UIView>(CGRectMake(0, 0, w, 50));
  upPanel->setBackgroundColor(UIColor::clearColor());
  addSubview(upPanel);
  upPanelTime = std::make_shared<UILabel>(CGRectMake((w - 80) / 2, 0, 80, 50));
  upPanelTime->setBackgroundColor(UIColor::clearColor());
  upPanelTime->setTextColor(UIColor::whiteColor());
  upPanelTime->setTextAlignment(NSTextAlignmentCenter);
  // The same text as elapsedTimeLabel gives for 0.
  upPanelTime->setText("00:00.0");
  upPanel->addSubview(upPanelTime);
  upPanelLight = std::make_shared<UIButton>(CGRectMake(10, 0, 50, 50));
  upPanelLight->setImage(bundleArtNamed("camera-flash-off.png"), UIControlStateNormal);
  upPanelLight->setTag(kLightButtonTag);
  upPanelLight->addTarget(
      [weakSelf](UIControl&) {
        if (auto view = weakSelf.lock()) view->btnLight();
      },
      UIControlEventTouchUpInside);
  upPanel->addSubview(upPanelLight);
  upPanelBack = std::make_shared<UIButton>(CGRectMake(w - 60, 0, 50, 50));
  upPanelBack->setImage(bundleArtNamed("camera-switch.png"), UIControlStateNormal);
  upPanelBack->setTag(kSwitchButtonTag);
  upPanelBack->addTarget(
      [weakSelf](UIControl&) {
        if (auto view = weakSelf.lock()) view->btnBack();
      },
      UIControlEventTouchUpInside);
  upPanel->addSubview(upPanelBack);
}

void VQCameraView::buildFocusControls() {
  std::weak_ptr<VQCameraView> weakSelf = std::static_pointer_cast<VQCameraView>(sharedView());
  focusModeLabel =
      std::make_shared<UILabel>(CGRectMake(10, 10, videoPreviewView->bounds().size.width - 20, 20));
  focusModeLabel->setBackgroundColor(UIColor::clearColor());
  focusModeLabel->setTextColor(UIColor::colorWithWhite(1, 0.5));
  // There may be no camera input; the label then reads as locked.
  auto device = captureManager->videoInput ? captureManager->videoInput->device() : nullptr;
  focusModeLabel->setText(
      "focus: " + stringForFocusMode(device ? device->focusMode() : AVCaptureFocusModeLocked));
  focusModeLabel->setHidden(true);
  videoPreviewView->addSubview(focusModeLabel);

  auto doubleTap = std::make_shared<UITapGestureRecognizer>();
  doubleTap->setNumberOfTapsRequired(2);
  doubleTap->addTarget([weakSelf](UIGestureRecognizer&) {
    if (auto view = weakSelf.lock()) view->tapToContinouslyAutoFocus();
  });
  videoPreviewView->addGestureRecognizer(doubleTap);
}

void VQCameraView::buildEndButtons(CGFloat row, CGFloat w) {
  std::weak_ptr<VQCameraView> weakSelf = std::static_pointer_cast<VQCameraView>(sharedView());
  deleteLastBtn = systemButton(localized("Cancel"), CGPointMake(50, row + 30));
  deleteLastBtn->addTarget(
      [weakSelf](UIControl&) {
        if (auto view = weakSelf.lock()) view->cancelCapture();
      },
      UIControlEventTouchUpInside);
  addSubview(deleteLastBtn);
  doneBtn = systemButton(localized("Done"), CGPointMake(w - 50, row + 30));
  doneBtn->addTarget(
      [weakSelf](UIControl&) {
        if (auto view = weakSelf.lock()) view->doneCapture();
      },
      UIControlEventTouchUpInside);
  addSubview(doneBtn);
  // Stays hidden until a recording has finished, as before that there is nothing to hand over.
  doneBtn->setHidden(true);
}

void VQCameraView::showFrame(const UIImagePtr& image) {
  if (!previewImage_ || !captureVideoPreviewLayer) return;
  // The frame is copied with each picture, so the image follows a framing change even if nothing
  // else updated it.
  previewImage_->setFrame(captureVideoPreviewLayer->frame);
  previewImage_->setImage(image);
}

void VQCameraView::rell() {
  const CGRect screen = UIScreen::mainScreen().bounds();
  if (!videoPreviewView || !captureVideoPreviewLayer) return;
  // Measured from the screen, not from this view's bounds, so the result does not depend on the
  // size the view was given.
  const PreviewFraming framing =
      previewFraming(is169, island, screen.size.width, screen.size.height);
  videoPreviewView->setFrame(framing.viewFrame);
  captureVideoPreviewLayer->frame = framing.layerFrame;
  if (previewImage_) previewImage_->setFrame(framing.layerFrame);
}

void VQCameraView::reframe() {
  if (!upPanel) return;
  const CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat w = screen.size.width, h = screen.size.height;
  if (island == 1) {
    // Turns the panel about its centre, so its 50-point height becomes its width. On a 375 x 667
    // screen the centre (350, 333.5) makes it cover x 325 to 375 and y 146 to 521, along the right
    // edge; island 2 mirrors this on the left.
    upPanel->setTransform(CGAffineTransformMakeRotation(kPi / 2));
    upPanel->setCenter(CGPointMake(w - 25, h / 2));
  } else if (island == 2) {
    upPanel->setTransform(CGAffineTransformMakeRotation(kPi * 3 / 2));
    upPanel->setCenter(CGPointMake(25, h / 2));
  } else {
    // The rotation is cleared before the frame is set, because setting a frame under a rotation
    // would size the turned outline instead of the panel.
    upPanel->setTransform(CGAffineTransformIdentity);
    upPanel->setFrame(CGRectMake(0, 0, w, 50));
  }
  rell();
}

void VQCameraView::changeFrames(UIDeviceOrientation orientation) {
  // Stored even while recording, so that the reframe at the end uses the latest orientation.
  island = islandForOrientation(orientation);
  if (island == 0) std::printf(">>>portrait\n");
  if (island == 1) std::printf(">>>landscape\n");
  // While recording the layout stays; it follows once the recording has finished.
  if (!captureManager->recorder || !captureManager->recorder->isRecording()) reframe();
}

// Answers whether recording may start and, when it may not, also shows the reason; callers need no
// message of their own.
bool VQCameraView::candub() {
  const auto refusal =
      permissionRefusal(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo),
                        AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeAudio));
  if (!refusal) return true;
  showNotice("", *refusal);
  return false;
}

void VQCameraView::btnPress() {
  // The recorder's own state decides between stop and start, not the button's look. The stop
  // branch leaves the button selected until captureManagerRecordingFinished resets it.
  if (captureManager->recorder && captureManager->recorder->isRecording()) {
    deleteLastBtn->setEnabled(true);
    pickerView->setUserInteractionEnabled(true);
    captureManager->stopRecording();
    return;
  }
  if (!candub()) return;
  // Comes after the permission check, so a refused press keeps the previous recording's count.
  refresh();
  // Leaving or changing the framing is blocked during a recording; both the stop branch and the
  // finish message lift this.
  deleteLastBtn->setEnabled(false);
  pickerView->setUserInteractionEnabled(false);
  captureManager->startRecording();
  recordBtn->setSelected(true);
  upPanelLight->setHidden(true);
  upPanelBack->setHidden(true);
  doneBtn->setHidden(true);
}

// Counting from this message instead of the button press keeps the recorder's start-up time out of
// the label.
void VQCameraView::captureManagerRecordingBegan(CaptureManager&) { startDurationTimer(); }

void VQCameraView::startDurationTimer() {
  // A second start must not leave two chains of ticks running. The shown count is not cleared
  // here; refresh does that.
  stopDurationTimer();
  durationStart_ = RunLoop::main().now();
  scheduled_ = 0;
  scheduleDurationTick();
}

void VQCameraView::scheduleDurationTick() {
  ++scheduled_;
  // Each tick is timed from the start, not from the tick before, so small delays do not add up.
  // The third one is due 0.299999 s after the start.
  const double due = durationStart_ + static_cast<double>(scheduled_) * kTickSeconds - kTickLead;
  std::weak_ptr<VQCameraView> weakSelf = std::static_pointer_cast<VQCameraView>(sharedView());
  // Timers here fire once and the next is set by updateDuration. A due time already past becomes a
  // delay of 0.
  durationTimer_ = RunLoop::main().addTimer(std::max(0.0, due - RunLoop::main().now()), [weakSelf] {
    auto view = weakSelf.lock();
    // A zero handle means the timer was stopped, so a tick that still gets through does nothing.
    if (!view || !view->durationTimer_) return;
    // Cleared first because this timer is spent: updateDuration may stop the timer or schedule a
    // new one, and neither should meet the old handle.
    view->durationTimer_ = 0;
    view->updateDuration();
  });
}

void VQCameraView::stopDurationTimer() {
  if (durationTimer_) RunLoop::main().cancelTimer(durationTimer_);
  durationTimer_ = 0;
}

void VQCameraView::updateDuration() {
  // Ends the chain: once the recorder has stopped, no further tick is scheduled.
  if (!captureManager->recorder || !captureManager->recorder->isRecording()) {
    stopDurationTimer();
    return;
  }
  // A tick that comes late (the main thread was busy, waiting on the encoder for one) catches
  // up with the clock: the label shows the time recorded, not the ticks that got through.
  const auto onClock = static_cast<long long>(
      std::floor((RunLoop::main().now() - durationStart_ + kTickLead) / kTickSeconds));
  // The larger value guards against rounding, where a punctual tick could come out one step short
  // of its own number.
  const long long elapsed = std::max(scheduled_, onClock);
  // If tick 4 runs 0.75 s after the start, the clock says 7, so 7 - 4 + 1 = 4 steps are added and
  // the count goes from 3 to 7. A punctual tick adds 1.
  ticks_ += elapsed - scheduled_ + 1;
  // The next tick is then number 8, due at 0.8 s; the missed ones are not replayed.
  scheduled_ = elapsed;
  duration = static_cast<float>(static_cast<double>(ticks_) * kTickSeconds);
  upPanelTime->setText(elapsedTimeLabel(ticks_));
  scheduleDurationTick();
}

// Clears the count for a new recording. The start time and grid position are left to
// startDurationTimer.
void VQCameraView::refresh() {
  duration = 0;
  ticks_ = 0;
  stopDurationTimer();
}

void VQCameraView::removeTimeFromDuration(float seconds) {
  duration -= seconds;
  // Rounded, not truncated: 5 - 1.7 as a float is slightly under 3.3, which would truncate to 32
  // tenths instead of 33. The tick grid stays untouched, so a running timer goes on from the
  // reduced count.
  ticks_ = std::llround(static_cast<double>(duration) / kTickSeconds);
  // The bar stays hidden; with no limit (0) there is no fraction to show.
}

void VQCameraView::captureManagerRecordingFinished(CaptureManager& manager) {
  std::printf("record finished\n");
  deleteLastBtn->setEnabled(true);
  pickerView->setUserInteractionEnabled(true);
  // After a press on the button this is the second call for the same recording, as btnPress has
  // made one already.
  manager.stopRecording();
  recordBtn->setSelected(false);
  // The light button comes back only for a camera that the manager marks as having a light.
  upPanelLight->setHidden(manager.hasflash == 0);
  upPanelBack->setHidden(false);
  doneBtn->setHidden(false);
  // Applies a turn made during the recording, which changeFrames stored without moving anything.
  reframe();
}

void VQCameraView::doneCapture() {
  std::printf("done capture\n");
  // A copy of the weak pointer goes into the completion, so it needs neither this view nor a
  // living delegate.
  std::weak_ptr<VQProtocol> listener = delegate;
  saveVideoWithCompletionBlock(is169, [listener](bool, const std::string& url) {
    std::printf("save done\n");
    // An empty path ends it quietly; the delegate is told only when there is a file.
    if (url.empty()) return;
    if (auto target = listener.lock()) target->onvqdone(url);
  });
}

// Just tells the delegate. The session, the file and the recorder are left as they are, so closing
// the screen is up to the listener.
void VQCameraView::cancelCapture() {
  std::printf("cancel capture\n");
  if (auto target = delegate.lock()) target->onvqcancel();
}

void VQCameraView::btnLight() {
  std::printf("btnlight\n");
  // The flag changes first, because both the manager call and the icon below read the new value.
  isflashon = isflashon ? 0 : 1;
  captureManager->switchFlash(isflashon);
  upPanelLight->setImage(bundleArtNamed(isflashon ? "camera-flash-on.png" : "camera-flash-off.png"),
                         UIControlStateNormal);
}

void VQCameraView::btnBack() {
  std::printf("btnback\n");
  // The light goes out before the cameras change, so the flag and the icon do not carry an "on"
  // state over to the other camera.
  if (isflashon) {
    isflashon = 0;
    captureManager->switchFlash(0);
    upPanelLight->setImage(bundleArtNamed("camera-flash-off.png"), UIControlStateNormal);
  }
  captureManager->switchCamera();
  // Read after the switch, so the button reflects what the manager reports for the new camera.
  upPanelLight->setHidden(captureManager->hasflash == 0);
}

// Unlike btnBack, this leaves the light's flag, icon and button alone.
void VQCameraView::switchCamera() { captureManager->switchCamera(); }

std::string VQCameraView::stringForFocusMode(AVCaptureFocusMode mode) {
  switch (mode) {
    case AVCaptureFocusModeLocked:
      return "locked";
    case AVCaptureFocusModeAutoFocus:
      return "auto";
    case AVCaptureFocusModeContinuousAutoFocus:
      return "continuous";
  }
  // Reached by a value outside the three modes; the switch has no default.
  return "";
}

void VQCameraView::saveVideoWithCompletionBlock(int mode,
                                                const CaptureManager::Completion& completion) {
  captureManager->saveVideoWithCompletionBlock2(mode,
                                                [completion](bool success, const std::string& url) {
                                                  // Callers may pass no completion; calling an empty
                                                  // std::function would throw.
                                                  if (completion) completion(success, url);
                                                });
}

void VQCameraView::tapToContinouslyAutoFocus() {
  auto device = captureManager->videoInput ? captureManager->videoInput->device() : nullptr;
  // Focus points run from 0 to 1 in each direction, so this is the middle of the picture, wherever
  // the double tap landed.
  if (device && device->isFocusPointOfInterestSupported())
    captureManager->continuousFocusAtPoint(CGPointMake(0.5, 0.5));
}

void VQCameraView::updateProgress() {
  // Both the progress display and a running export are optional; with either missing just the
  // console line is written.
  if (auto hud = sharedHUD(); hud && captureManager->exportSession)
    hud->setProgress(captureManager->exportSession->progress());
  std::printf("update\n");
}

void VQCameraView::removeProgress() {
  if (auto hud = sharedHUD()) hud->hide(true);
}

void VQCameraView::captureManagerDidFailWithError(CaptureManager&, const CaptureError& error) {
  // Shown from the main run loop whatever thread reported it.
  const std::string title = error.localizedDescription, message = error.localizedFailureReason;
  // The two texts are copied into the block because `error` is a reference that may be gone when
  // the block runs. The view is not captured, so the notice appears even after the screen closes.
  RunLoop::main().post([title, message] { showNotice(title, message); });
}

// Must match the number of titles in pickerViewTitleForItem and the items that
// pickerViewDidSelectItem tells apart.
int VQCameraView::numberOfItemsInPickerView(HorizontalPickerView&) { return 3; }

std::string VQCameraView::pickerViewTitleForItem(HorizontalPickerView&, int item) {
  // Keys for the localized titles. Their order is tied to the mapping in pickerViewDidSelectItem,
  // so both have to change together.
  static const char* const kTitles[] = {"WIDE SCREEN", "SQUARE", "NORMAL"};
  return item >= 0 && item < 3 ? localized(kTitles[item]) : std::string();
}

CGSize VQCameraView::pickerViewMarginForItem(HorizontalPickerView&, int) {
  // The width counts on both sides, so the picker's layout adds 60 points to each title; it does
  // not use the height.
  return CGSizeMake(30, 5);
}

void VQCameraView::pickerViewDidSelectItem(HorizontalPickerView&, int item) {
  // Item numbers are not framing modes: item 0 is the band, whose mode is 1, and item 1 the
  // square, whose mode is 0.
  is169 = item == 0 ? kFramingBand : item == 1 ? kFramingSquare : kFramingFull;
  // The top panel does not depend on the framing mode, so the preview alone is laid out again.
  rell();
}
