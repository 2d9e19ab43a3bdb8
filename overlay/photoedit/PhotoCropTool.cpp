/*
 * Puts cropping on the editor's screen: a panel of aspect choices that slides over the tab bar,
 * then a draggable rectangle over the preview. The arithmetic is left to a PhotoCropToolModel, and
 * readRectangle() copies the frame the user dragged back into it before a result is taken. setup()
 * comes first and the rectangle follows when its slide completes; nowCmd() has to be asked before
 * cleanup() lets the views go.
 */
#include "overlay/photoedit/PhotoCropTool.h"

#include <cstdio>

#include "overlay/photoedit/FYCropViewController.h"
#include "overlay/photoedit/PhotoRatioTable.h"
#include "overlay/photoedit/PhotoToolBars.h"
#include "platform/foundation/NSBundle.h"
#include "platform/ui/UIScreen.h"

namespace {

UIColorPtr cropPanelGrey() { return UIColor::colorWithRed(0.2, 0.2, 0.2, 1); }

}  // namespace

// Cleanup normally took the views away; a tool dropped without it still leaves no panel.
PhotoCropTool::~PhotoCropTool() {
  if (panel1_) panel1_->removeFromSuperview();
  if (pc_) pc_->removeFromSuperview();
}

std::string PhotoCropTool::toolname() const {
  return NSBundle::mainBundle().localizedStringForKey("Crop", "", "");
}

CGRect PhotoCropTool::getrc() const { return model_ ? model_->getrc() : CGRectZero; }

CGRect PhotoCropTool::getcroprc() {
  readRectangle();
  return model_ ? model_->getcroprc() : CGRectZero;
}

void PhotoCropTool::setup() {
  auto editor = this->editor();
  // Without an editor model_ stays null, which the other methods test for.
  if (!editor) return;
  const CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  // The panel covers the tab bar, the bottom inset included.
  const CGFloat bh = barheight() + FYCropViewController::insets().bottom;
  // Built here because the editor refreshes prc() and isc() just before it calls setup().
  model_ = std::make_unique<PhotoCropToolModel>(editor->prc(), editor->isc());

  panel1_ = std::make_shared<UIView>(CGRectMake(0, H - bh, W, bh));
  panel1_->setBackgroundColor(cropPanelGrey());
  editor->view()->addSubview(panel1_);
  // The frame is the final place; the transform alone pushes the panel below the screen, so
  // sliding in means returning to identity.
  panel1_->setTransform(CGAffineTransformMakeTranslation(0, bh));

  const auto& aspects = photoCropAspectItems();
  tabbar_ = makePhotoAspectBar(
      CGRectMake(0, 15, W, 55), aspects.data(), aspects.size(), UIColor::clearColor(),
      std::shared_ptr<BRNBarDelegate>(shared_from_this(), static_cast<BRNBarDelegate*>(this)));
  panel1_->addSubview(tabbar_);

  std::weak_ptr<PhotoToolBase> weak = shared_from_this();
  auto panel = panel1_;
  UIView::animateWithDuration(
      FYCropViewController::kToolAnimationDuration,
      [panel] { panel->setTransform(CGAffineTransformIdentity); },
      [weak](bool) {
        // Made whether or not the slide finished: a tool without its rectangle could not crop.
        if (auto tool = std::static_pointer_cast<PhotoCropTool>(weak.lock())) {
          tool->rectangleAppeared();
        }
      });
}

void PhotoCropTool::rectangleAppeared() {
  auto editor = this->editor();
  // A quick Cancel can run cleanup() during the slide. panel1_ is null by then, so no rectangle is
  // left on a screen whose tool has closed. The pc_ test prevents a second rectangle.
  if (!editor || pc_ || !panel1_) return;
  const CGRect screen = UIScreen::mainScreen().bounds();
  model_->rectangleAppeared();
  const CGRect r = getrc();
  pc_ = NCropRectView::create(model_->rectangle());
  editor->view()->addSubview(pc_);
  pc_->setHaslimit(1);
  pc_->setLimitrc(r);
  // An aspect tapped during the slide reached only the model, so it is passed on to the view here.
  pc_->setKeepingAspectRatio(model_->keepingAspectRatio(), model_->aspect());
  const FYCropViewController::Insets room = FYCropViewController::insets();
  pc_->setWholerc(PhotoCropToolModel::wholeRect(screen.size, room.down, room.bottom));
  editor->view()->bringSubviewToFront(editor->bar().get());
}

int PhotoCropTool::barButtonClicked(BRNTabBar&, std::int64_t ptr, int) {
  if (!model_) return 0;
  const CGRect chosen = model_->barButtonClicked(static_cast<int>(ptr));
  if (pc_) {
    pc_->setKeepingAspectRatio(model_->keepingAspectRatio(), model_->aspect());
    auto view = pc_;
    UIView::animateWithDuration(FYCropViewController::kToolAnimationDuration, [view, chosen] {
      view->setFrame(chosen);
      // Inside the animation block, so the dimming moves together with the frame.
      view->reback();
    });
  }
  return 0;
}

void PhotoCropTool::readRectangle() {
  // Until the model has its rectangle there is nothing from the user to copy, and the model is
  // left as it is.
  if (pc_ && model_ && model_->hasRectangle()) model_->setRectangle(pc_->frame());
}

PhotoEditCmdPtr PhotoCropTool::nowCmd() {
  if (!model_) return nullptr;
  readRectangle();
  return model_->nowCmd();
}

void PhotoCropTool::cleanup() {
  // The animation blocks hold their own references, so the views live until the fade ends although
  // the members are reset at once. With the members null, the destructor cannot remove the views
  // halfway through.
  auto panel = panel1_;
  auto rect = pc_;
  const CGFloat bh = barheight() + FYCropViewController::insets().bottom;
  UIView::animateWithDuration(
      FYCropViewController::kToolAnimationDuration,
      [panel, rect, bh] {
        if (panel) panel->setTransform(CGAffineTransformMakeTranslation(0, bh));
        if (rect) rect->setAlpha(0);
      },
      [panel, rect](bool) {
        if (panel) panel->removeFromSuperview();
        if (rect) rect->removeFromSuperview();
      });
  panel1_.reset();
  pc_.reset();
}
