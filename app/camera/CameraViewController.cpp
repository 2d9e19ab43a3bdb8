/*
 * Makes the recording view at the main screen's bounds and hands it back typed.
 */
#include "app/camera/CameraViewController.h"

#include "platform/ui/UIScreen.h"

void CameraViewController::loadView() {
  setView(VQCameraView::make(UIScreen::mainScreen().bounds()));
}

std::shared_ptr<VQCameraView> CameraViewController::cameraView() {
  // The cast gives null if another kind of view has been set.
  return std::dynamic_pointer_cast<VQCameraView>(view());
}
