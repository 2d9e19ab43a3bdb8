/*
 * Turns taps and slider moves on the rotate panel into calls on the model, then copies the model's
 * state back to the controls, the preview's transform and the grid. setup has to run first: it
 * makes the model, the ratio bar and the panel, and starts the slide-in whose completion creates
 * the grid view. Until then pc_ is null and the code that uses it checks for that. Turns, mirrors
 * and reset refresh the screen through updater, while slider moves and ratio taps call showState
 * and showTurn themselves. cleanup slides the views away and drops the tool's references to them
 * at once.
 */
#include "overlay/photoedit/PhotoRotateTool.h"

#include <cstdio>

#include "overlay/photoedit/FYCropViewController.h"
#include "overlay/photoedit/PhotoRatioTable.h"
#include "overlay/photoedit/PhotoToolBars.h"
#include "platform/foundation/NSBundle.h"
#include "platform/graphics/UIFont.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/ui/UIScreen.h"

namespace {

std::string rotateText(const std::string& key) {
  return NSBundle::mainBundle().localizedStringForKey(key, "", "");
}

// The Ratio button's title: the key translated, a ratio's numbers kept as they are.
std::string ratioButtonTitle(const std::string& title) {
  const std::string prefix = "Ratio: ";
  if (title == "Ratio: original") return rotateText(title);
  if (title.rfind(prefix, 0) == 0) {
    // The translation serves as a template: its "%d:%d", five characters, is replaced by what
    // follows the prefix, so "Ratio: 16:9" puts "16:9" in that place. A translation without this
    // exact placeholder falls through to the untranslated title.
    std::string format = rotateText("Ratio: %d:%d");
    const std::size_t at = format.find("%d:%d");
    if (at != std::string::npos) return format.replace(at, 5, title.substr(prefix.size()));
  }
  return title;
}

UIColorPtr rotatePanelGrey() { return UIColor::colorWithRed(0.2, 0.2, 0.2, 1); }

// The Reset and Ratio buttons: a rounded, outlined pill with a small white title.
std::shared_ptr<UIButton> pillButton(CGRect frame, const std::string& title) {
  auto button = std::make_shared<UIButton>(frame, UIButtonTypeSystem);
  button->setTitle(title, UIControlStateNormal);
  button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  button->setTitleColor(UIColor::colorWithWhite(0.5, 1), UIControlStateDisabled);
  button->layer().setBorderColor(UIColor::colorWithWhite(0.5, 1));
  button->layer().setBorderWidth(0.5);
  // Half of the 30-point height both callers use, so the ends are half circles.
  button->layer().setCornerRadius(15);
  // Without clipping, the stretched background image would show square corners outside the rounded
  // outline.
  button->setClipsToBounds(true);
  button->titleLabel()->setFont(UIFont::systemFontOfSize(10));
  button->setBackgroundImage(PhotoRotateTool::imageWithColor(UIColor::blackColor()),
                             UIControlStateNormal);
  button->setBackgroundImage(PhotoRotateTool::imageWithColor(UIColor::colorWithWhite(0.15, 1)),
                             UIControlStateDisabled);
  button->setAdjustsImageWhenDisabled(true);
  button->setAdjustsImageWhenHighlighted(true);
  return button;
}

}  // namespace

// Takes the views down when the tool goes away without cleanup. After cleanup the three pointers
// are null, so the loop does nothing and the slide-out plays to its end on its own references.
PhotoRotateTool::~PhotoRotateTool() {
  for (const UIViewPtr& view : {UIViewPtr(panel1_), UIViewPtr(tabbar_), UIViewPtr(pc_)}) {
    if (view) view->removeFromSuperview();
  }
}

std::string PhotoRotateTool::toolname() const { return rotateText("Rotate"); }

// Makes a single-pixel image (1 by 1 point at scale 1) for a button to stretch over its
// background. The context is not opaque, so the colour's alpha survives, and a null colour leaves
// the pixel clear. The image has to be read before the context is ended.
UIImagePtr PhotoRotateTool::imageWithColor(const UIColorPtr& color) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(1, 1), false, 1);
  CGContextRef context = UIGraphicsGetCurrentContext();
  if (context && color) {
    CGContextSetRGBFillColor(context, color->red(), color->green(), color->blue(), color->alpha());
    CGContextFillRect(context, CGRectMake(0, 0, 1, 1));
  }
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

CGRect PhotoRotateTool::getrc() const { return model_ ? model_->getrc() : CGRectZero; }

CGRect PhotoRotateTool::getcroprc() const { return model_ ? model_->getcroprc() : CGRectZero; }

void PhotoRotateTool::setup() {
  auto editor = this->editor();
  // Without an editor neither model nor views are made, so later methods cannot assume that they
  // exist.
  if (!editor) return;
  const CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  // The panel covers the tab bar, the bottom inset included.
  const CGFloat bh = barheight() + FYCropViewController::insets().bottom;
  // Comes before makeButtons, which reads the model's label.
  model_ = std::make_unique<PhotoRotateToolModel>(editor->prc(), editor->isc());
  UIViewPtr root = editor->view();

  const auto& ratios = photoRotateAspectItems();
  // The bar starts at y = H, just below the screen, until showbar slides it up. The delegate
  // pointer shares the tool's ownership count but points at its BRNBarDelegate base, and it is
  // passed on as a weak pointer, so the bar does not keep the tool alive. shared_from_this needs
  // the tool to be held by a shared_ptr already.
  tabbar_ = makePhotoAspectBar(
      CGRectMake(0, H, W, kRatioBarHeight), ratios.data(), ratios.size(),
      UIColor::colorWithWhite(1, 0.0588),
      std::shared_ptr<BRNBarDelegate>(shared_from_this(), static_cast<BRNBarDelegate*>(this)));
  root->addSubview(tabbar_);

  panel1_ = std::make_shared<UIView>(CGRectMake(0, H - bh, W, bh));
  panel1_->setBackgroundColor(rotatePanelGrey());
  root->addSubview(panel1_);
  // The frame is the panel's final place; the transform pushes it down by its own height, and the
  // animation only has to return to the identity.
  panel1_->setTransform(CGAffineTransformMakeTranslation(0, bh));
  makeButtons(W);

  // The views just added lie above the editor's bar, so the bar is raised over them again.
  root->bringSubviewToFront(editor->bar().get());
  orgimg_ = editor->previewImg()->image();

  // The completion may run after the tool is gone, so it holds the tool weakly, while the
  // animation block keeps the panel itself alive.
  std::weak_ptr<PhotoToolBase> weak = shared_from_this();
  auto panel = panel1_;
  UIView::animateWithDuration(
      FYCropViewController::kToolAnimationDuration,
      [panel] { panel->setTransform(CGAffineTransformIdentity); },
      [weak](bool) {
        // Made whether or not the slide finished, so the slider always has a grid to fit.
        if (auto tool = std::static_pointer_cast<PhotoRotateTool>(weak.lock())) {
          tool->gridAppeared();
        }
      });
}

void PhotoRotateTool::makeButtons(CGFloat W) {
  std::weak_ptr<PhotoToolBase> weak = shared_from_this();
  // Wraps a member function as a button target. The tool owns the controls and the controls own
  // their targets, so a strong pointer here would form a cycle and the tool would not be freed.
  auto on = [weak](void (PhotoRotateTool::*member)()) {
    return [weak, member](UIControl&) {
      if (auto tool = std::static_pointer_cast<PhotoRotateTool>(weak.lock())) ((*tool).*member)();
    };
  };
  button1_ = pillButton(CGRectMake(10, 75, 60, 30), rotateText("Reset"));
  button1_->addTarget(on(&PhotoRotateTool::reset), UIControlEventTouchUpInside);
  // Matches the model's initial canreset_, which is false; showState keeps the two in step
  // afterwards.
  button1_->setEnabled(false);
  panel1_->addSubview(button1_);
  button2_ = pillButton(CGRectMake(80, 75, 80, 30), rotateText("Ratio: original"));
  button2_->addTarget(on(&PhotoRotateTool::showbar), UIControlEventTouchUpInside);
  panel1_->addSubview(button2_);

  // The Ratio button ends at x = 160 and four icons of 30 points take 120 more, so W - 280 is left
  // for five equal gaps. With W = 320 the gap is 8 and the icons start at 168, 206, 244 and 282,
  // the last ending 8 points before the edge.
  const float g = static_cast<float>(W - 280) / 5;
  const struct {
    const char* icon;
    void (PhotoRotateTool::*action)();
  } icons[] = {{"rotatel.png", &PhotoRotateTool::rotatel},
               {"rotater.png", &PhotoRotateTool::rotater},
               {"fliph.png", &PhotoRotateTool::hmirror},
               {"flipv.png", &PhotoRotateTool::vmirror}};
  for (int k = 0; k < 4; ++k) {
    auto button = std::make_shared<UIButton>(CGRectMake(160 + g + k * (g + 30), 75, 30, 30),
                                             UIButtonTypeSystem);
    button->setTintColor(UIColor::whiteColor());
    button->setImage(UIImage::imageNamed(icons[k].icon), UIControlStateNormal);
    button->setClipsToBounds(true);
    button->addTarget(on(icons[k].action), UIControlEventTouchUpInside);
    panel1_->addSubview(button);
  }

  slider_ = std::make_shared<UISlider>(CGRectMake(10, 30, W - 20, 30));
  slider_->addTarget(on(&PhotoRotateTool::sliderDown), UIControlEventTouchDown);
  // Lifting the finger outside the slider has to count as well, or the minor grid lines would stay
  // on.
  slider_->addTarget(on(&PhotoRotateTool::sliderUp),
                     UIControlEventTouchUpInside | UIControlEventTouchUpOutside);
  slider_->addTarget(on(&PhotoRotateTool::sliderValue), UIControlEventValueChanged);
  // The range the model expects; it multiplies the value by kMaxDegrees.
  slider_->setMinimumValue(-1);
  slider_->setMaximumValue(1);
  slider_->setValue(0);
  slider_->setMinimumTrackTintColor(UIColor::whiteColor());
  slider_->setMaximumTrackTintColor(UIColor::whiteColor());
  slider_->setThumbImage(UIImage::imageNamed("rslider.png"), UIControlStateNormal);
  panel1_->addSubview(slider_);

  label_ = std::make_shared<UILabel>(CGRectMake(W / 2 - 50, 5, 100, 30));
  label_->setTextAlignment(NSTextAlignmentCenter);
  label_->setText(model_->label());
  label_->setTextColor(UIColor::whiteColor());
  label_->setFont(UIFont::systemFontOfSize(9));
  panel1_->addSubview(label_);
}

void PhotoRotateTool::gridAppeared() {
  auto editor = this->editor();
  // Creates the grid once only, and not at all if cleanup ran during the slide and cleared
  // panel1_.
  if (!editor || pc_ || !panel1_) return;
  const CGRect screen = UIScreen::mainScreen().bounds();
  // The model reframes only a grid that exists, so this call precedes applying the ratio again,
  // and the view is created after both, from the final gridRect.
  model_->gridAppeared();
  // A ratio chosen during the slide frames the grid now that there is one.
  if (model_->ratioTag() != kPhotoAspectOriginal) model_->barButtonClicked(model_->ratioTag());
  const CGRect r = getrc();
  pc_ = NCropRectView::create(model_->gridRect(), true);
  // Inserted below the ratio bar, so that the bar covers the grid when it slides up.
  editor->view()->insertSubviewBelow(pc_, tabbar_.get());
  pc_->setHaslimit(1);
  pc_->setLimitrc(r);
  const FYCropViewController::Insets room = FYCropViewController::insets();
  pc_->setWholerc(PhotoRotateToolModel::wholeRect(screen.size, room.down, room.bottom));
  showTurn(false);
}

void PhotoRotateTool::showState() {
  button1_->setEnabled(model_->canreset());
  label_->setText(model_->label());
  button2_->setTitle(ratioButtonTitle(model_->ratioTitle()), UIControlStateNormal);
}

// Puts the model's current turn on the preview and its rectangle on the grid. The values are read
// first and captured by copy, so the block applies one consistent snapshot, and with animation
// both views move together.
void PhotoRotateTool::showTurn(bool animated) {
  auto editor = this->editor();
  if (!editor) return;
  auto preview = editor->previewImg();
  auto grid = pc_;
  const CGRect frame = model_->gridRect();
  const CGRect limit = getrc();
  const CGAffineTransform turn = model_->previewTransform();
  auto apply = [preview, grid, frame, limit, turn] {
    // Null until the slide-in completes; the preview is turned all the same.
    if (grid) {
      grid->setFrame(frame);
      grid->setLimitrc(limit);
      grid->reback();
    }
    preview->setTransform(turn);
  };
  if (animated) {
    UIView::animateWithDuration(FYCropViewController::kToolAnimationDuration, apply);
  } else {
    apply();
  }
}

void PhotoRotateTool::updater() {
  // The model has already dropped the angle, so the slider returns to the middle to agree with it.
  slider_->setValue(0);
  showState();
  showTurn(true);
  // The bar shows "Original" again, reporting it (and sliding away) when another ratio was
  // chosen; the model has already reset its ratio with the turn.
  tabbar_->selectItem(0, 1);
}

// As in the handlers below, the model changes first, because updater only shows what the model
// holds.
void PhotoRotateTool::rotatel() {
  model_->rotatel();
  updater();
}

void PhotoRotateTool::rotater() {
  model_->rotater();
  updater();
}

void PhotoRotateTool::hmirror() {
  model_->hmirror();
  updater();
}

void PhotoRotateTool::vmirror() {
  model_->vmirror();
  updater();
}

void PhotoRotateTool::reset() {
  model_->reset();
  updater();
}

void PhotoRotateTool::showbar() {
  const CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  // With a bottom inset of 0 this is 55 + 120 = 175, so the bar's lower edge meets the panel's
  // upper edge at H - 120.
  const CGFloat above = kRatioBarHeight + barheight() + FYCropViewController::insets().bottom;
  const CGRect frame =
      isbar_ ? CGRectMake(0, H, W, kRatioBarHeight) : CGRectMake(0, H - above, W, kRatioBarHeight);
  auto bar = tabbar_;
  UIView::animateWithDuration(FYCropViewController::kToolAnimationDuration,
                              [bar, frame] { bar->setFrame(frame); });
  // Flipped at once rather than when the animation ends, so a second tap during the slide sends
  // the bar back.
  isbar_ = isbar_ ? 0 : 1;
}

// Handles a tap in the ratio bar, where ptr carries the item's tag. It does not go through
// updater, since that would zero the slider and select "Original" again; a new ratio keeps the
// straighten angle, and the slider is set from the model.
int PhotoRotateTool::barButtonClicked(BRNTabBar&, std::int64_t ptr, int) {
  if (!model_) return 0;
  model_->barButtonClicked(static_cast<int>(ptr));
  const CGRect screen = UIScreen::mainScreen().bounds();
  auto bar = tabbar_;
  const CGFloat H = screen.size.height;
  UIView::animateWithDuration(FYCropViewController::kToolAnimationDuration, [bar, H] {
    // Only y changes, so the bar keeps its x and size while it leaves the screen.
    CGRect frame = bar->frame();
    frame.origin.y = H;
    bar->setFrame(frame);
  });
  isbar_ = 0;
  slider_->setValue(model_->slider());
  showState();
  showTurn(true);
  return 0;
}

void PhotoRotateTool::sliderValue() {
  model_->sliderValue(slider_->value());
  showState();
  // Not animated, so the preview keeps up with the finger.
  showTurn(false);
}

void PhotoRotateTool::sliderDown() {
  model_->sliderDown();
  // The slider can be touched before the slide-in has created the grid.
  if (pc_) pc_->setShowsGridMinor(true);
}

void PhotoRotateTool::sliderUp() {
  model_->sliderUp();
  if (pc_) pc_->setShowsGridMinor(false);
}

// Null before setup has made the model, which records nothing.
PhotoEditCmdPtr PhotoRotateTool::nowCmd() { return model_ ? model_->nowCmd() : nullptr; }

void PhotoRotateTool::cleanup() {
  const CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat H = screen.size.height, bh = barheight() + FYCropViewController::insets().bottom;
  // These copies keep the views alive until the slide-out ends, as the members are cleared below
  // without waiting for it.
  auto panel = panel1_;
  auto bar = tabbar_;
  auto grid = pc_;
  UIView::animateWithDuration(
      FYCropViewController::kToolAnimationDuration,
      [panel, bar, grid, H, bh] {
        if (panel) panel->setTransform(CGAffineTransformMakeTranslation(0, bh));
        if (bar) {
          CGRect frame = bar->frame();
          frame.origin.y = H;
          bar->setFrame(frame);
        }
        if (grid) grid->setAlpha(0);
      },
      [panel, bar, grid](bool) {
        for (const UIViewPtr& view : {UIViewPtr(panel), UIViewPtr(bar), UIViewPtr(grid)}) {
          if (view) view->removeFromSuperview();
        }
      });
  // The cleared pointers tell a late gridAppeared to stop and leave the destructor nothing to
  // remove. The model stays, so nowCmd still answers after cleanup.
  panel1_.reset();
  tabbar_.reset();
  pc_.reset();
}
