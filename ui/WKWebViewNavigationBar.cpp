/*
 * Builds a toolbar with two arrow buttons and slides it in and out at the bottom edge of the web
 * view. Observations drive it: a change in the history flags enables or disables an arrow and may
 * bring the bar up, while a change of scroll offset shows or hides it by direction. The bar has no
 * web view at first; it picks one up from the first history observation, and the buttons and the
 * scroll handling depend on that. The images are tinted copies, so a new bundle or tint colour
 * makes them again.
 */
#include "ui/WKWebViewNavigationBar.h"

#include "platform/foundation/FileSystem.h"
#include "ui/TintedImage.h"

namespace {
// The bar's icons are a few kilobytes; the cap only keeps a damaged bundle from costing much.
constexpr std::size_t kMaxIconFileBytes = 4 << 20;

// "name@2x.png" at scale 2 when the bundle has it, else "name.png".
UIImagePtr bundleImage(const std::string& bundle, const std::string& name) {
  std::vector<std::uint8_t> bytes;
  if (readFileContents(stringByAppendingPathComponent(bundle, name + "@2x.png"), bytes,
                       kMaxIconFileBytes)) {
    // A file that was read but gives no image falls through to the plain one.
    if (auto image = UIImage::imageWithData(bytes, 2)) return image;
  }
  if (readFileContents(stringByAppendingPathComponent(bundle, name + ".png"), bytes,
                       kMaxIconFileBytes)) {
    return UIImage::imageWithData(bytes, 1);
  }
  return nullptr;
}
}  // namespace

WKWebViewNavigationBar::WKWebViewNavigationBar(CGRect frame) : UIView(frame) { createSubviews(); }

void WKWebViewNavigationBar::createSubviews() {
  toolbar_ = std::make_shared<UIToolbar>(CGRectMake(0, 0, 0, barHeight()));
  toolbar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
  addSubview(toolbar_);
  // The buttons hold a plain pointer: no shared pointer to the bar exists while its constructor
  // runs, and a strong one would let bar and buttons keep each other alive.
  WKWebViewNavigationBar* bar = this;
  backbarItem_ = std::make_shared<UIBarButtonItem>(UIImagePtr(), UIBarButtonItemStylePlain,
                                                   [bar] { bar->onBackAction(); });
  forwardbarItem_ = std::make_shared<UIBarButtonItem>(UIImagePtr(), UIBarButtonItemStylePlain,
                                                      [bar] { bar->onForwardAction(); });
  // Both arrows stay disabled until an observation reports history in their direction.
  backbarItem_->setEnabled(false);
  forwardbarItem_->setEnabled(false);
  auto flexible = UIBarButtonItem::flexibleSpace();
  spacebarItem_ = UIBarButtonItem::fixedSpace(kDefaultSpace);
  toolbar_->setItems({flexible, backbarItem_, spacebarItem_, forwardbarItem_, flexible});
}

void WKWebViewNavigationBar::setBundle(const std::string& bundle) {
  bundle_ = bundle;
  backImage_ = bundleImage(bundle, "icon_nav_back");
  forwardImage_ = bundleImage(bundle, "icon_nav_forward");
  applyTint();
}

void WKWebViewNavigationBar::setTintColor(UIColorPtr color) {
  UIView::setTintColor(color);
  toolbar_->setTintColor(color);
  // The colour is drawn into the arrow images, so they must be made again after the base class has
  // stored the new tint.
  applyTint();
}

void WKWebViewNavigationBar::applyTint() {
  // The arrows are drawn as shapes; the bar's tint colours them.
  UIColorPtr tint = tintColor() ? tintColor() : UIColor::blackColor();
  backbarItem_->setImage(backImage_ ? PQF_createTintedImage(backImage_, tint) : nullptr);
  forwardbarItem_->setImage(forwardImage_ ? PQF_createTintedImage(forwardImage_, tint) : nullptr);
}

void WKWebViewNavigationBar::setBackForwardSpace(double space) {
  backForwardSpace_ = space;
  // Zero or a negative space is stored but leaves the present gap as it is, at first
  // kDefaultSpace.
  if (space > 0) spacebarItem_->setWidth(space);
}

void WKWebViewNavigationBar::showToolBarIfNeeded() {
  // This only ever brings the bar up; losing all history disables the arrows but does not hide it.
  if (canGoBack_ || canGoForward_) showToolBar(true);
}

void WKWebViewNavigationBar::showToolBar(bool show) {
  // Nothing to do when the hidden flag already matches the request. The flag changes in settle,
  // after the slide, not when the slide starts.
  if (isHidden() != show) return;
  auto web = webView_.lock();
  CGRect frame = UIView::frame();
  // With the web view's lower edge at 800 and a bar 50 high, the bar rests at y 750 when shown and
  // at y 800 when hidden. Without a web view the parent's height serves as the edge.
  CGFloat bottom = web ? CGRectGetMaxY(web->frame())
                       : (superview() ? superview()->bounds().size.height : frame.origin.y);
  std::weak_ptr<UIView> weak = sharedView();
  // Holds the bar weakly, as it may be freed during the slide. An interrupted animation leaves the
  // hidden flag alone; a finished one makes the parent lay out again for the new state.
  auto settle = [weak, show](bool finished) {
    auto view = weak.lock();
    if (!view || !finished) return;
    view->setHidden(!show);
    if (UIView* parent = view->superview()) {
      parent->setNeedsLayout();
      parent->layoutIfNeeded();
    }
  };
  if (show) {
    if (frame.origin.y < bottom - frame.size.height) return;
    CGRect target = frame;
    target.origin.y = bottom - frame.size.height;
    UIView::animateWithDuration(
        kAnimationDuration, [this, target] { setFrame(target); }, settle);
  } else {
    if (frame.origin.y > bottom) return;
    CGRect target = frame;
    target.origin.y = bottom;
    UIView::animateWithDuration(
        kAnimationDuration, [this, target] { setFrame(target); }, settle);
  }
}

void WKWebViewNavigationBar::onBackAction() {
  if (auto web = webView_.lock()) web->goBack();
}

void WKWebViewNavigationBar::onForwardAction() {
  if (auto web = webView_.lock()) web->goForward();
}

void WKWebViewNavigationBar::observeValueForKeyPath(const std::string& keyPath, const void* object,
                                                    const NSKeyValueChange& change, void* context) {
  if (keyPath == "canGoBack" || keyPath == "canGoForward") {
    // The pointer form of any_cast yields null for another type instead of throwing, so an
    // unexpected value is ignored.
    const bool* value = std::any_cast<bool>(&change.newValue);
    if (!value) return;
    // The observed object is the web view itself.
    const auto* web = static_cast<const WKWebView*>(object);
    if (web) {
      webView_ =
          std::static_pointer_cast<WKWebView>(const_cast<WKWebView*>(web)->shared_from_this());
    }
    if (keyPath == "canGoBack") {
      canGoBack_ = *value;
      backbarItem_->setEnabled(*value);
    } else {
      canGoForward_ = *value;
      forwardbarItem_->setEnabled(*value);
    }
    showToolBarIfNeeded();
    return;
  }
  if (keyPath == "contentOffset") {
    auto web = webView_.lock();
    const CGPoint* offset = std::any_cast<CGPoint>(&change.newValue);
    // Only scrolling by the user's finger counts, so offsets changed by the page or by code do not
    // move the bar.
    if (!web || !offset || !web->isScrollTracking()) return;
    // A negative y is the bounce past the top; reacting to it would make the bar flicker.
    if (offset->y < 0 || (offset->x == contentOffset_.x && offset->y == contentOffset_.y)) return;
    // From 100 to 140 the page scrolls down and the bar hides; from 140 to 90 it shows. An equal y
    // with a changed x also shows it.
    showToolBar(contentOffset_.y >= offset->y);
    contentOffset_ = *offset;
  }
}
