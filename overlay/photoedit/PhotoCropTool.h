#pragma once
// The photo editor's Crop tool: a row of eleven aspect choices in a panel below the shrunken
// preview and the crop rectangle (NCropRectView) over the displayed image, limited to it. Apply
// turns the rectangle into a crop command in the displayed image's pixels. The arithmetic is
// PhotoCropToolModel's; this is the glue between it, the views and the animations.
//
// The rectangle appears when the panel's 0.3 s slide-in ends; Apply before that records
// nothing, and an aspect chosen meanwhile applies when it appears.

#include <memory>

#include "overlay/NCropRectView.h"
#include "overlay/photoedit/PhotoCropToolModel.h"
#include "overlay/photoedit/PhotoToolBase.h"
#include "ui/BRNTabBar.h"

class PhotoCropTool : public PhotoToolBase, public BRNBarDelegate {
 public:
  using PhotoToolBase::PhotoToolBase;
  ~PhotoCropTool() override;

  std::string toolname() const override;
  float barheight() const override { return PhotoCropToolModel::kBarHeight; }
  void setup() override;
  void cleanup() override;
  PhotoEditCmdPtr nowCmd() override;

  CGRect getrc() const;
  CGRect getcroprc();
  int barButtonClicked(BRNTabBar& bar, std::int64_t ptr, int index) override;

  const std::shared_ptr<UIView>& panel1() const { return panel1_; }
  const std::shared_ptr<BRNTabBar>& tabbar() const { return tabbar_; }
  const std::shared_ptr<NCropRectView>& pc() const { return pc_; }
  const PhotoCropToolModel& model() const { return *model_; }

 private:
  void rectangleAppeared();
  // The rectangle as the user left it, told to the model.
  void readRectangle();

  std::shared_ptr<UIView> panel1_;
  std::shared_ptr<BRNTabBar> tabbar_;
  std::shared_ptr<NCropRectView> pc_;
  std::unique_ptr<PhotoCropToolModel> model_;
};
