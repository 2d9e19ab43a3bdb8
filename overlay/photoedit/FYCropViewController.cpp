/*
 * Runs the photo editor screen: a preview between its own navigation bar and a tab bar, with one
 * tool open at a time. A tab tap reaches barButtonClicked, which hands a new tool to setTool; that
 * rearranges the screen and then lets the tool set itself up. Apply takes the tool's command into
 * cmd_, replays the history on image_ and keeps the outcome in croppedImage_, which Done hands to
 * the delegate. Tools read their geometry from prc_ and isc_, so both must be current before a
 * tool's setup runs.
 */
#include "overlay/photoedit/FYCropViewController.h"

#include <cstdio>
#include <iterator>

#include "faceswap/ImageOperations.h"
#include "overlay/photoedit/PhotoCropTool.h"
#include "overlay/photoedit/PhotoRotateTool.h"
#include "overlay/photoedit/PhotoToolBars.h"
#include "platform/foundation/NSBundle.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "ui/ColorConfig.h"
#include "ui/Xk2Device.h"

namespace {

std::string editorText(const std::string& key) {
  return NSBundle::mainBundle().localizedStringForKey(key, "", "");
}

UIColorPtr editorGrey() { return UIColor::colorWithRed(0.2, 0.2, 0.2, 1); }

// The navigation bar, the status area above it and the tab bar below the preview.
constexpr CGFloat kPreviewTop = 64;
constexpr CGFloat kTabBarHeight = 80;
constexpr CGFloat kPreviewChrome = kPreviewTop + kTabBarHeight;

constexpr PhotoAspectItem kEditorTabs[] = {
    {"Crop", "crop.png", FYCropViewController::kCropToolTag},
    {"Rotate", "rotate.png", FYCropViewController::kRotateToolTag}};

}  // namespace

// A top inset of 47 and a bottom inset of 34 give {27, 34}. A top inset of 20 gives a down of 0,
// so fixed positions such as kPreviewTop then hold unchanged.
FYCropViewController::Insets FYCropViewController::insets() {
  return {topSafeInset() - 20, bottomSafeInset()};
}

CGSize photoEditorResizeStart(const UIImagePtr& image) {
  if (!image) return CGSizeZero;
  int width = 0, height = 0;
  photoResizeStartSize(image->size().width, image->size().height, &width, &height);
  return CGSizeMake(width, height);
}

std::shared_ptr<FYCropViewController> FYCropViewController::create() {
  return std::make_shared<FYCropViewController>();
}

// Works only once a shared_ptr owns the controller, as create() arranges, so it cannot be called
// from a constructor.
std::shared_ptr<FYCropViewController> FYCropViewController::self() {
  return std::static_pointer_cast<FYCropViewController>(shared_from_this());
}

void FYCropViewController::loadView() {
  // The 10 x 10 frame is a placeholder; viewDidLoad sets the frame to the screen's bounds.
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  root->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  setView(root);
}

void FYCropViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  const CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  UIViewPtr root = view();
  root->setFrame(screen);

  // The upright image replaces image_ itself, so the preview, isc_ and every later replay in doCmd
  // start from the same pixels.
  image_ = fixOrientation(image_);
  root->setBackgroundColor(UIColor::blackColor());
  if (image_ && hasAlpha(image_)) {
    // The checker shows through the transparent parts of the preview.
    if (UIColorPtr checker = UIColor::colorWithPatternImage(UIImage::imageNamed("alphago.jpg"))) {
      root->setBackgroundColor(checker);
    }
  }
  // An empty history goes with croppedImage_ being reset to image_ below: no edits yet.
  cmd_ = PhotoEditCmdHistory();

  std::string hostTitle;
  if (UINavigationController* host = navigationController()) {
    host->navigationBar()->setTranslucent(false);
    // Read before this screen's own title is set, so if its item is the top one, the title it came
    // with is kept. An empty title falls back to the localized one.
    if (auto top = host->navigationBar()->topItem()) hostTitle = top->title();
  }
  navigationItem()->setTitle(editorText("Photos"));
  if (hostTitle.empty()) hostTitle = navigationItem()->title();
  root->setClipsToBounds(true);
  makeBar(W, hostTitle);

  const Insets room = insets();
  // With H 844, down 27 and bottom 34 this is 844 - 144 - 27 - 34 = 639. The preview then runs
  // from y 91 to 730, exactly where the tab bar starts (844 - 80 - 34).
  const CGFloat previewHeight = H - kPreviewChrome - room.down - room.bottom;
  previewImg_ =
      std::make_shared<UIImageView>(CGRectMake(0, kPreviewTop + room.down, W, previewHeight));
  previewImg_->setContentMode(UIViewContentModeScaleAspectFit);
  previewImg_->setImage(image_);
  croppedImage_ = image_;
  root->addSubview(previewImg_);
  // The origin here is 0, not the preview's place in the root view. swapPreviewWithEditting stores
  // a rectangle in root coordinates before any tool reads this.
  prc_ = CGRectMake(0, 0, W, previewHeight);
  isc_ = image_ ? image_->size() : CGSizeZero;

  makeTabBar(W, H);
  // The preview and the tab bar were added after the bar, so it has to be raised above them again.
  root->bringSubviewToFront(bar_.get());
}

void FYCropViewController::makeBar(CGFloat W, const std::string& title) {
  bar_ = std::make_shared<UINavigationBar>(
      CGRectMake(0, 20 + insets().down, W, UINavigationBar::kBarHeight));
  view()->addSubview(bar_);
  bar_->setBarStyle(UIBarStyleBlack);
  auto first = std::make_shared<UINavigationItem>();
  first->setTitle(title);
  bar_->pushNavigationItem(first, false);
  bar_->setBarTintColor(ColorConfig::topBarColor());
  bar_->setTintColor(ColorConfig::topBarTintColor());
  bar_->setTranslucent(false);
  bar_->setBackgroundColor(editorGrey());
  // The shared_ptr shares ownership with self() but points at the UINavigationBarDelegate base.
  bar_->setDelegate(std::shared_ptr<UINavigationBarDelegate>(self(), this));
  UpdateBar();

  // The buttons belong to a bar that the editor owns. Holding the editor weakly avoids an
  // ownership cycle, and a tap that arrives after it is gone does nothing.
  std::weak_ptr<FYCropViewController> weak = self();
  auto action = [weak](void (FYCropViewController::*member)()) {
    return [weak, member] {
      if (auto editor = weak.lock()) ((*editor).*member)();
    };
  };
  // A presented editor leaves its closing to the delegate through cancel(); a pushed one pops
  // itself in back() without telling the delegate.
  if (type_ != 0) {
    first->setLeftBarButtonItem(std::make_shared<UIBarButtonItem>(
        editorText("Cancel"), UIBarButtonItemStylePlain, action(&FYCropViewController::cancel)));
  } else {
    first->setLeftBarButtonItem(std::make_shared<UIBarButtonItem>(
        UIImage::imageNamed("saback.png"), UIBarButtonItemStylePlain,
        action(&FYCropViewController::back)));
  }
  first->setRightBarButtonItem(std::make_shared<UIBarButtonItem>(
      editorText("Done"), UIBarButtonItemStylePlain, action(&FYCropViewController::done)));
}

void FYCropViewController::makeTabBar(CGFloat W, CGFloat H) {
  // It stands on the home indicator's inset, its items at its top.
  const CGFloat bottom = insets().bottom;
  tabbar_ = BRNTabBar::createTabBar(
      CGRectMake(0, H - kTabBarHeight - bottom, W, kTabBarHeight + bottom), 0);
  tabbar_->setMargin(CGRectMake(10, 15, 10, 9), CGSizeMake(30, 30), 7);
  tabbar_->setBackgroundColor(editorGrey());
  tabbar_->setTextColor(UIColor::whiteColor());
  tabbar_->setNocheck(1);
  const std::vector<BRNItemInfo> records = photoBarRecords(kEditorTabs, std::size(kEditorTabs));
  tabbar_->setItems2(records.data(), static_cast<int>(records.size()));
  tabbar_->setDelegate2(std::shared_ptr<BRNBarDelegate>(self(), this));
  view()->addSubview(tabbar_);
}

// This screen draws its own bar, so the host's bar is hidden while it shows and brought back in
// viewWillDisappear for the screen that follows.
void FYCropViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (UINavigationController* host = navigationController()) {
    host->setNavigationBarHidden(true, animated);
  }
}

void FYCropViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  if (UINavigationController* host = navigationController()) {
    host->setNavigationBarHidden(false, animated);
  }
}

void FYCropViewController::UpdateBar() {
  // The status area is always shown here; the trace says the screen asked for it.
  std::puts("hide status!");
}

// Every tap builds a fresh tool, so a tool starts from the editor's present state and not from its
// own previous visit.
int FYCropViewController::barButtonClicked(BRNTabBar&, std::int64_t ptr, int) {
  PhotoToolPtr tool;
  if (ptr == kCropToolTag) {
    tool = std::make_shared<PhotoCropTool>(self());
  } else {
    tool = std::make_shared<PhotoRotateTool>(self());
  }
  setTool(std::move(tool));
  return 0;
}

// The order matters. The old tool cleans up while it is still current; the new one is stored
// before the swap, which asks it for its name and panel height; setup comes last because it reads
// the prc_ and isc_ that the swap has just written. Null while no tool is open returns at once, so
// a second Cancel cannot pop the screen's first bar item.
void FYCropViewController::setTool(PhotoToolPtr tool) {
  if (tool == currentTool_) return;
  if (currentTool_) currentTool_->cleanup();
  currentTool_ = std::move(tool);
  swapToolBarWithEditting(currentTool_ != nullptr);
  if (currentTool_) currentTool_->setup();
}

void FYCropViewController::swapToolBarWithEditting(bool editing) {
  swapMenuViewWithEditting(editing);
  swapPreviewWithEditting(editing);
  if (!editing) {
    // Pops the item that opening the tool pushed, which uncovers the screen's first item with
    // Done.
    bar_->popNavigationItem(true);
    toolItem_.reset();
    return;
  }
  std::weak_ptr<FYCropViewController> weak = self();
  toolItem_ = std::make_shared<UINavigationItem>();
  toolItem_->setTitle(currentTool_->toolname());
  toolItem_->setRightBarButtonItem(
      std::make_shared<UIBarButtonItem>(editorText("Apply"), UIBarButtonItemStyleDone, [weak] {
        if (auto editor = weak.lock()) editor->oneditapply();
      }));
  toolItem_->setLeftBarButtonItem(
      std::make_shared<UIBarButtonItem>(editorText("Cancel"), UIBarButtonItemStylePlain, [weak] {
        if (auto editor = weak.lock()) editor->oneditcancel();
      }));
  bar_->pushNavigationItem(toolItem_, true);
}

void FYCropViewController::swapMenuViewWithEditting(bool editing) {
  // The bar's height includes the bottom inset, so with an inset of 34 it moves 114 points and
  // clears the screen's foot.
  const CGFloat down = tabbar_->frame().size.height;
  auto bar = tabbar_;
  UIView::animateWithDuration(kToolAnimationDuration, [bar, editing, down] {
    bar->setTransform(editing ? CGAffineTransformMakeTranslation(0, down)
                              : CGAffineTransformIdentity);
  });
}

void FYCropViewController::swapPreviewWithEditting(bool editing) {
  const CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  const Insets room = insets();
  if (editing) {
    // For H 844, down 27, bottom 34 and a barheight() of 100 this gives 844 - 44 - 100 - 40 - 27 -
    // 34 = 599. The area then spans y 101 to 700, and a panel of 100 + 34 points starts at 710,
    // leaving a gap of 10.
    const float h =
        static_cast<float>(H - 44 - currentTool_->barheight() - 20 - 20 - room.down - room.bottom);
    const CGRect area = CGRectMake(10, 74 + room.down, W - 20, h);
    // Stored at once, not when the animation ends, because the tool's setup runs right after this
    // and needs the final area. isc_ is the size of the image now shown, so a second crop measures
    // against the first one's result.
    prc_ = area;
    isc_ = previewImg_->image() ? previewImg_->image()->size() : CGSizeZero;
    auto preview = previewImg_;
    UIView::animateWithDuration(kToolAnimationDuration,
                                [preview, area] { preview->setFrame(area); });
  } else {
    // The rotate tool leaves its turn on the preview.
    previewImg_->setTransform(CGAffineTransformIdentity);
    // Set after the transform is back to identity, since a view's frame is not meaningful under a
    // rotation.
    previewImg_->setFrame(
        CGRectMake(0, kPreviewTop + room.down, W, H - kPreviewChrome - room.down - room.bottom));
  }
}

void FYCropViewController::oneditapply() {
  // The command has to be taken before setTool(nullptr), whose cleanup discards the tool's views;
  // the crop tool reads its rectangle from one of them.
  PhotoEditCmdPtr command = currentTool_ ? currentTool_->nowCmd() : nullptr;
  doCmd(std::move(command));
  setTool(nullptr);
}

void FYCropViewController::oneditcancel() { setTool(nullptr); }

void FYCropViewController::doCmd(PhotoEditCmdPtr command) {
  // After two applied crops the history holds both, and the replay below runs both on image_, not
  // the second one on croppedImage_.
  cmd_.doCmd(std::move(command));
  // Always from the untouched image: earlier edits are never resampled again. A composition
  // that cannot be drawn (no memory for it) keeps the image shown.
  if (UIImagePtr edited = cmd_.applycmd(image_)) {
    croppedImage_ = edited;
    previewImg_->setImage(edited);
  }
}

void FYCropViewController::done() {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  // The mask is untouched until Done, then goes through the whole history in one pass. This
  // happens before the delegate is called, so mask() already returns the edited companion there.
  if (mask_) mask_ = cmd_.applycmd(mask_);
  delegate->cropViewController(*this, reimage());
}

void FYCropViewController::cancel() {
  if (auto delegate = delegate_.lock()) delegate->cropViewControllerDidCancel(*this);
}

void FYCropViewController::back() {
  if (UINavigationController* host = navigationController()) host->popViewControllerAnimated(true);
}

void FYCropViewController::resize() {
  auto dialog = std::make_shared<ResizeViewController>();
  const CGSize start = photoEditorResizeStart(croppedImage_);
  dialog->setWidth(static_cast<int>(start.width));
  dialog->setHeight(static_cast<int>(start.height));
  // The size controls start enabled; the switch says so too.
  dialog->setForcewh(1);
  dialog->setDelegate(std::shared_ptr<ResizeDelegate>(self(), this));
  std::string why;
  // On failure the method returns before mController_ is set, so nothing is presented and the
  // editor stays as it was.
  if (!loadViewFromInterfaceFile(*dialog, "ResizeViewController", &why)) {
    std::fprintf(stderr, "resize dialog: %s\n", why.c_str());
    return;
  }
  mController_ = dialog;
  setPopupOption(0);
  presentPopupViewController(*this, dialog, PopupAnimationTypeFade);
}

void FYCropViewController::didFinish(int ok) {
  // The popup goes away for either answer; a zero ok then leaves both images alone. mController_
  // still holds the dialog, so its width and height can be read after the dismissal.
  dismissPopupViewController(*this);
  if (!ok || !mController_) return;
  const int width = mController_->width(), height = mController_->height();
  // A rescale that fails leaves the edited image as it is.
  croppedImage_ = photoEditRescaled(croppedImage_, width, height);
  auto delegate = delegate_.lock();
  if (!delegate) return;
  // Edits first, rescale second: the same order croppedImage_ went through, so the two go through
  // matching steps.
  if (mask_) mask_ = photoEditRescaled(cmd_.applycmd(mask_), width, height);
  delegate->cropViewController(*this, croppedImage_);
}
