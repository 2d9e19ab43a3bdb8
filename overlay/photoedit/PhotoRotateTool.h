#pragma once
// The photo editor's Rotate tool: quarter turns left and right, horizontal and vertical mirrors,
// straightening by up to 45 degrees either way with the slider, and a ratio the result is cut
// to (the ratio bar above the panel). Nothing is redrawn while the user works: the preview
// image view gets the turn as its transform and a passive grid (NCropRectView without border
// or handles) marks what the result will hold. Apply records one rotate command. The arithmetic
// is PhotoRotateToolModel's; this is the glue between it, the controls and the animations.

#include <memory>

#include "overlay/NCropRectView.h"
#include "overlay/photoedit/PhotoRotateToolModel.h"
#include "overlay/photoedit/PhotoToolBase.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISlider.h"
#include "ui/BRNTabBar.h"

class PhotoRotateTool : public PhotoToolBase, public BRNBarDelegate {
 public:
  // The ratio bar's height; it shows right above the panel.
  static constexpr float kRatioBarHeight = 55;

  using PhotoToolBase::PhotoToolBase;
  ~PhotoRotateTool() override;

  std::string toolname() const override;
  float barheight() const override { return PhotoRotateToolModel::kBarHeight; }
  void setup() override;
  void cleanup() override;
  PhotoEditCmdPtr nowCmd() override;

  static UIImagePtr imageWithColor(const UIColorPtr& color);
  CGRect getrc() const;
  CGRect getcroprc() const;

  void rotatel();
  void rotater();
  void hmirror();
  void vmirror();
  void reset();
  void showbar();
  void sliderDown();
  void sliderUp();
  void sliderValue();
  int barButtonClicked(BRNTabBar& bar, std::int64_t ptr, int index) override;
  void updater();

  const std::shared_ptr<UIView>& panel1() const { return panel1_; }
  const std::shared_ptr<BRNTabBar>& tabbar() const { return tabbar_; }
  const std::shared_ptr<UIButton>& button1() const { return button1_; }
  const std::shared_ptr<UIButton>& button2() const { return button2_; }
  const std::shared_ptr<UISlider>& slider() const { return slider_; }
  const std::shared_ptr<UILabel>& label() const { return label_; }
  const std::shared_ptr<NCropRectView>& pc() const { return pc_; }
  const PhotoRotateToolModel& model() const { return *model_; }
  int isbar() const { return isbar_; }

 private:
  void gridAppeared();
  void makeButtons(CGFloat width);
  // Reset's look and the texts follow the model after every change.
  void showState();
  void showTurn(bool animated);

  std::shared_ptr<UIView> panel1_;
  std::shared_ptr<BRNTabBar> tabbar_;
  std::shared_ptr<UIButton> button1_;
  std::shared_ptr<UIButton> button2_;
  std::shared_ptr<UISlider> slider_;
  std::shared_ptr<UILabel> label_;
  std::shared_ptr<NCropRectView> pc_;
  UIImagePtr orgimg_;
  int isbar_ = 0;
  std::unique_ptr<PhotoRotateToolModel> model_;
};
