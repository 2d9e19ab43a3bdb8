#pragma once
// The recording screen's holder: full screen, status bar hidden, its view the recording view.

#include <memory>

#include "app/camera/VQCameraView.h"
#include "platform/ui/UIViewController.h"

class CameraViewController : public UIViewController {
 public:
  void loadView() override;
  bool prefersStatusBarHidden() const override { return true; }
  // The loaded view (loading it when needed).
  std::shared_ptr<VQCameraView> cameraView();
};
