#pragma once
// The recording screen's view: the live camera picture, the round record button, the top
// panel with the elapsed time, the light and camera-switch buttons, Cancel and Done (shown
// once a recording has ended). It builds the capture manager, starts its session and reports
// to its delegate: Done hands over the recording file, Cancel gives up. The screen never
// closes itself; the delegate does.

#include <cstdint>
#include <memory>
#include <string>

#include "app/camera/CaptureManager.h"
#include "app/camera/HorizontalPickerView.h"
#include "app/camera/QLBCaptureButton.h"
#include "platform/media/AVCaptureVideoPreviewLayer.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

class VQProtocol {
 public:
  virtual ~VQProtocol() = default;
  virtual void onvqcancel() = 0;
  virtual void onvqdone(const std::string& fileURL) = 0;
};

class VQCameraView : public UIView,
                     public CaptureManagerDelegate,
                     public HorizontalPickerViewDataSource,
                     public HorizontalPickerViewDelegate {
 public:
  // Tags of the controls, for steps and tests.
  static constexpr std::int64_t kRecordButtonTag = 1391;
  static constexpr std::int64_t kLightButtonTag = 1392;
  static constexpr std::int64_t kSwitchButtonTag = 1393;
  static constexpr std::int64_t kPreviewTag = 1394;

  // Builds the screen and starts the camera (the platform's initWithFrame:).
  static std::shared_ptr<VQCameraView> make(CGRect frame);
  explicit VQCameraView(CGRect frame);
  ~VQCameraView() override;

  CaptureManagerPtr captureManager;
  std::shared_ptr<UIView> videoPreviewView;
  AVCaptureVideoPreviewLayerPtr captureVideoPreviewLayer;
  std::shared_ptr<UILabel> focusModeLabel;
  std::shared_ptr<QLBCaptureButton> recordBtn;
  std::shared_ptr<UIView> durationProgressBar;
  float duration = 0;
  int is169 = kFramingFull;
  int island = 0;
  int istall = 1;
  std::shared_ptr<UIView> upPanel;
  std::shared_ptr<UILabel> upPanelTime;
  std::shared_ptr<UIButton> upPanelLight;
  std::shared_ptr<UIButton> upPanelBack;
  std::shared_ptr<HorizontalPickerView> pickerView;
  int isflashon = 0;
  std::shared_ptr<UIButton> deleteLastBtn;
  std::shared_ptr<UIButton> doneBtn;
  float maxDuration = 0;
  std::weak_ptr<VQProtocol> delegate;

  void reframe();
  void changeFrames(UIDeviceOrientation orientation);
  void rell();

  void btnPress();
  void btnLight();
  void btnBack();
  void cancelCapture();
  void doneCapture();
  void switchCamera();
  static std::string stringForFocusMode(AVCaptureFocusMode mode);
  bool candub();
  void updateDuration();
  void refresh();
  void saveVideoWithCompletionBlock(int mode, const CaptureManager::Completion& completion);
  void tapToAutoFocus() {}
  void tapToContinouslyAutoFocus();
  // Whether the duration timer runs.
  bool durationTimerRunning() const { return durationTimer_ != 0; }

  // CaptureManagerDelegate
  void removeTimeFromDuration(float seconds) override;
  void updateProgress() override;
  void removeProgress() override;
  void captureManagerDidFailWithError(CaptureManager& manager, const CaptureError& error) override;
  void captureManagerRecordingBegan(CaptureManager& manager) override;
  void captureManagerRecordingFinished(CaptureManager& manager) override;

  // The wheel
  int numberOfItemsInPickerView(HorizontalPickerView& picker) override;
  std::string pickerViewTitleForItem(HorizontalPickerView& picker, int item) override;
  CGSize pickerViewMarginForItem(HorizontalPickerView& picker, int item) override;
  void pickerViewDidSelectItem(HorizontalPickerView& picker, int item) override;

 private:
  void build();
  void buildControls(const ScreenMetrics& metrics, CGFloat width);
  void buildTopPanel(CGFloat width);
  void buildFocusControls();
  void buildEndButtons(CGFloat buttonRowTop, CGFloat width);
  void startDurationTimer();
  void stopDurationTimer();
  void scheduleDurationTick();
  void showFrame(const UIImagePtr& image);

  std::shared_ptr<UIImageView> previewImage_;  // the preview layer's picture
  std::uint64_t orientationObserver_ = 0;
  // The duration timer: ticks on the grid of its start, counted in tenths, so that the label
  // never drifts from the clock; a late tick counts the tenths it missed.
  std::uint64_t durationTimer_ = 0;
  double durationStart_ = 0;
  long long ticks_ = 0;
  long long scheduled_ = 0;
};

using VQCameraViewPtr = std::shared_ptr<VQCameraView>;
