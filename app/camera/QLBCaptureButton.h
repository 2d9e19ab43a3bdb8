#pragma once
// The record button: a white ring round a red disc. Pressed, the disc fades out; selected
// (recording), it shrinks to a rounded red square, and back to the disc when deselected.

#include <memory>

#include "platform/ui/UIButton.h"

class QLBCaptureButton : public UIButton {
 public:
  explicit QLBCaptureButton(CGRect frame);
  // The red inner shape (a view standing for the platform's sublayer).
  std::shared_ptr<UIView> circleLayer;

  void setHighlighted(bool highlighted) override;
  void setSelected(bool selected) override;
  void drawContent(ViewPainter& painter) override;
  void layoutSubviews() override;

 private:
  void setupView();
};
