#pragma once
// The photo editor: one still image, cropped (Crop tool) and turned, mirrored or straightened
// (Rotate tool) any number of times, handed back to the delegate with Done. Every Apply records
// one command in the edit history and the preview is recomputed from the untouched upright
// image through all of them, so what Done returns is what the preview shows and no edit is
// resampled twice.
//
// Main state: the preview under the screen's own bar (back arrow or Cancel, and Done) with the
// Crop and Rotate tabs at the bottom. Tool state: the tab bar slid away, the preview shrunk
// above the tool's panel, the bar showing the tool's name with Cancel and Apply.
//
// Opening it from code: make it with create(), set the delegate, the image and `type` (0 when
// pushed on a navigation stack, else presented), then show it (the overlay editor presents it
// as the root of its own navigation controller). The result comes back only through the
// delegate, which closes the editor.

#include <memory>
#include <string>

#include "overlay/photoedit/PhotoEditCmdHistory.h"
#include "overlay/photoedit/PhotoToolBase.h"
#include "overlay/photoedit/ResizeViewController.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UIViewController.h"
#include "ui/BRNTabBar.h"
#include "ui/PopupPresentation.h"

class FYCropViewController;

class FYCropViewControllerDelegate {
 public:
  virtual ~FYCropViewControllerDelegate() = default;
  // The user finished (Done, or OK in the resize dialog); the delegate closes the editor.
  virtual void cropViewController(FYCropViewController& editor,
                                  const UIImagePtr& didFinishCroppingImage) = 0;
  // The user cancelled a presented editor; the delegate closes it.
  virtual void cropViewControllerDidCancel(FYCropViewController& editor) = 0;
};

class FYCropViewController : public UIViewController,
                             public BRNBarDelegate,
                             public ResizeDelegate,
                             public UINavigationBarDelegate,
                             public PopupCancelHandler {
 public:
  // The tab bar's tools and the tags a tap reports.
  static constexpr int kCropToolTag = 0;
  static constexpr int kRotateToolTag = 1;
  // How long the panels slide and the preview changes size.
  static constexpr double kToolAnimationDuration = 0.3;

  static std::shared_ptr<FYCropViewController> create();
  FYCropViewController() = default;

  // The screen's layout is made for a 20-point status area and no home indicator. On a screen
  // with safe insets everything under the bar moves `down`, and the tab bar and the tools'
  // panels stand on the `bottom` inset, reaching the screen's foot. Both 0 on other screens.
  struct Insets {
    CGFloat down;
    CGFloat bottom;
  };
  static Insets insets();

  // Set by the caller before the view loads.
  void setDelegate(std::weak_ptr<FYCropViewControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  void setImage(UIImagePtr image) { image_ = std::move(image); }
  UIImagePtr image() const { return image_; }
  void setType(int type) { type_ = type; }
  int type() const { return type_; }
  void setInfo(int info) { info_ = info; }
  int info() const { return info_; }
  // A companion image that receives the same edits (and the same rescale); optional.
  void setMask(UIImagePtr mask) { mask_ = std::move(mask); }
  UIImagePtr mask() const { return mask_; }

  // What the tools read and move.
  UIImagePtr croppedImage() const { return croppedImage_; }
  const std::shared_ptr<UIImageView>& previewImg() const { return previewImg_; }
  CGRect prc() const { return prc_; }
  CGSize isc() const { return isc_; }
  const std::shared_ptr<UINavigationBar>& bar() const { return bar_; }
  const std::shared_ptr<BRNTabBar>& tabbar() const { return tabbar_; }
  const PhotoEditCmdHistory& cmd() const { return cmd_; }
  const PhotoToolPtr& currentTool() const { return currentTool_; }
  const std::shared_ptr<ResizeViewController>& mController() const { return mController_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) const override {
    return true;
  }
  bool prefersStatusBarHidden() const override { return false; }
  UIBarPosition positionForBar(UINavigationBar&) override { return UIBarPositionTopAttached; }
  void UpdateBar();

  // The tab bar: tag 0 opens the Crop tool, any other the Rotate tool.
  int barButtonClicked(BRNTabBar& bar, std::int64_t ptr, int index) override;
  // Switches tools (null: back to the main state); the same tool again changes nothing.
  void setTool(PhotoToolPtr tool);
  void swapToolBarWithEditting(bool editing);
  void swapMenuViewWithEditting(bool editing);
  void swapPreviewWithEditting(bool editing);

  // Apply: records the tool's command (none, nothing recorded) and leaves the tool.
  void oneditapply();
  // Cancel inside a tool: leaves it, recording nothing.
  void oneditcancel();
  // Records a command and recomputes the preview from the untouched image.
  void doCmd(PhotoEditCmdPtr command);
  void done();
  void cancel();
  void back();
  UIImagePtr reimage() const { return croppedImage_; }

  // The resize dialog (no control of the screen opens it): starts at the edited image's size,
  // at most 1280 a side; OK rescales the result and hands it over as Done does.
  void resize();
  void didFinish(int ok) override;
  void hideBar() {}

 private:
  std::shared_ptr<FYCropViewController> self();
  // The screen's own bar with its first item, and the tools' tab bar.
  void makeBar(CGFloat width, const std::string& title);
  void makeTabBar(CGFloat width, CGFloat height);

  std::shared_ptr<ResizeViewController> mController_;
  PhotoToolPtr currentTool_;
  std::shared_ptr<BRNTabBar> tabbar_;
  PhotoEditCmdHistory cmd_;
  std::weak_ptr<FYCropViewControllerDelegate> delegate_;
  UIImagePtr image_;
  UIImagePtr croppedImage_;
  int type_ = 0;
  int info_ = 0;
  std::shared_ptr<UIImageView> previewImg_;
  CGRect prc_ = CGRectZero;
  CGSize isc_ = CGSizeZero;
  std::shared_ptr<UINavigationBar> bar_;
  std::shared_ptr<UINavigationItem> toolItem_;
  UIImagePtr mask_;
};

// The resize dialog's starting size for an edited image (each side at most 1280, the ratio
// kept), as the editor gives it.
CGSize photoEditorResizeStart(const UIImagePtr& image);
