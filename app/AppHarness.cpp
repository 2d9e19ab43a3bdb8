/*
 * Runs the application inside the calling process and turns scripted actions into touches on its
 * window. A run goes through launch, which creates the delegate and needs to precede touches and
 * searches, because these dereference the delegate's window. Touch methods lay the views out
 * first, send the touch, then run the main-queue work that is ready; time passes only in the calls
 * that move or run the loop. Headless, advance steps a virtual clock, while the window display
 * uses the real loop. Searches and dumps walk the same view tree that the touches act on.
 */
#include "app/AppHarness.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>
#include <typeinfo>

#include "app/AppArt.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSTimer.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/ViewRenderer.h"
#include "ui/JQAlertView.h"

namespace {

std::string className(const void* object, const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // Falls back to the raw type name when demangling fails; freeing the null pointer is then
  // harmless.
  std::string result = status == 0 && name ? name : type.name();
  std::free(name);
  return result;
}

std::string shownText(const UIView& view) {
  if (auto* label = dynamic_cast<const UILabel*>(&view)) return label->text();
  if (auto* button = dynamic_cast<const UIButton*>(&view)) {
    return button->titleForState(UIControlStateNormal);
  }
  return "";
}

// An ancestor that is hidden or nearly transparent hides the view too, so the whole chain up to
// the root is checked.
bool visible(const UIView& view) {
  for (const UIView* v = &view; v; v = v->superview()) {
    if (v->isHidden() || v->alpha() < 0.01) return false;
  }
  return true;
}

// Children are tried before their parent, so the deepest match wins. A hidden view cuts off its
// whole subtree, but transparency is left to the match function.
UIViewPtr findFirst(const UIViewPtr& root, const std::function<bool(const UIView&)>& match) {
  if (!root || root->isHidden()) return nullptr;
  // Front-most subviews first: what a finger would reach.
  const auto& children = root->subviews();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (auto found = findFirst(*it, match)) return found;
  }
  return match(*root) ? root : nullptr;
}

}  // namespace

AppHarness::AppHarness(Display display) : display_(display) {
  // Created before launch, so timers and queued work of the application start out on the virtual
  // clock.
  if (display_ == Display::Headless) loop_ = std::make_unique<TestRunLoop>();
  // Keeps a run from opening links outside the application.
  UIApplication::sharedApplication().setOpensURLs(false);
}

bool AppHarness::runWindowLoop(const std::function<bool()>& done, double seconds) {
  return runMainLoopUntil(done, seconds);
}

AppHarness::~AppHarness() {
  idle(30);
  advance(1);  // transitions under way finish
  // Whatever is still presented (an unanswered alert keeps itself alive) goes with the run.
  while (auto top = UIViewController::topMostViewController()) {
    if (!top->presentingViewController()) break;
    // Alerts are closed through their own class; other presented screens go through the usual
    // dismissal.
    if (std::dynamic_pointer_cast<NewALert>(top)) {
      JQAlertView::dismiss();
    } else {
      top->dismissViewController(false);
    }
    advance(1);
    idle(30);
    // The same screen still on top means the dismissal had no effect; stopping here avoids an
    // endless loop.
    if (UIViewController::topMostViewController() == top) break;
  }
  host_.reset();
  // The root screen is detached while the delegate still owns the window, after the host has been
  // released.
  if (delegate_ && delegate_->window) delegate_->window->setRootViewController(nullptr);
  delegate_.reset();
  while (UIWindow::isIgnoringInteractionEvents()) UIWindow::endIgnoringInteractionEvents();
}

bool AppHarness::launch() {
  if (display_ == Display::Window && !WindowHost::initialize()) return false;
  delegate_ = std::make_shared<AppDelegate>();
  UIApplication::sharedApplication().setDelegate(delegate_);
  if (!delegate_->didFinishLaunching() || !delegate_->window) return false;
  if (display_ == Display::Window) {
    host_ = std::make_unique<WindowHost>(delegate_->window);
    if (!host_->show()) return false;
  }
  delegate_->applicationDidBecomeActive();
  // Start-up counts as successful only if the application also settles within idle's default
  // timeout.
  return idle();
}

std::shared_ptr<UIViewController> AppHarness::topScreen() const {
  auto top = UIViewController::topMostViewController();
  // A navigation controller is only a container, so the screen it currently shows is returned
  // instead.
  if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(top)) {
    return navigation->topViewController();
  }
  return top;
}

void AppHarness::layout() const {
  // As the display would before showing the next frame.
  if (delegate_ && delegate_->window) delegate_->window->layoutIfNeeded();
}

bool AppHarness::tap(CGPoint point) {
  layout();
  bool hit = window().sendTouch(UITouchPhaseBegan, point) != nullptr;
  // The end is sent even when nothing took the start, so a tap does not leave a touch open.
  window().sendTouch(UITouchPhaseEnded, point);
  RunLoop::main().runReady();
  return hit;
}

bool AppHarness::press(CGPoint point) {
  layout();
  // Remembered because release takes no point and has to lift the finger where it went down.
  pressed_ = point;
  down_ = true;
  bool hit = window().sendTouch(UITouchPhaseBegan, point) != nullptr;
  RunLoop::main().runReady();
  return hit;
}

bool AppHarness::release() {
  if (!down_) return false;
  down_ = false;
  window().sendTouch(UITouchPhaseEnded, pressed_);
  RunLoop::main().runReady();
  return true;
}

bool AppHarness::longPress(CGPoint point, double seconds) {
  bool hit = press(point);
  // Time passes with the finger still down, which lets a hold timer fire before the release.
  advance(seconds);
  release();
  return hit;
}

bool AppHarness::drag(CGPoint from, CGPoint to) {
  layout();
  bool hit = window().sendTouch(UITouchPhaseBegan, from) != nullptr;
  const int steps = 8;
  for (int i = 1; i <= steps; ++i) {
    // Multiplying before dividing makes the last step land on the target: from x = 0 to 80 the
    // moves are at 10, 20 and so on up to 80. With 1/60 s per step the drag lasts about 0.13 s.
    CGPoint p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
    window().sendTouch(UITouchPhaseMoved, p);
    advance(1.0 / 60);
  }
  window().sendTouch(UITouchPhaseEnded, to);
  RunLoop::main().runReady();
  return hit;
}

bool AppHarness::click(CGPoint point) {
  if (!host_) return tap(point);
  layout();
  // False here means the click could not be sent; unlike tap, a true result does not say that a
  // view took it.
  if (!host_->sendNativeClick(point)) return false;
  // The press and release come back through the toolkit's queue.
  runWindowLoop([] { return false; }, 0.3);
  return true;
}

bool AppHarness::tapText(const std::string& text) {
  UIViewPtr view = findText(text);
  return view && tap(centreOf(*view));
}

bool AppHarness::longPressText(const std::string& text, double seconds) {
  UIViewPtr view = findText(text);
  return view && longPress(centreOf(*view), seconds);
}

void AppHarness::shake() { window().sendShake(); }

void AppHarness::advance(double seconds) {
  if (display_ == Display::Window) {
    runWindowLoop([] { return false; }, seconds);
    return;
  }
  // Main-thread work only: background work is picked up when it hands back on the way, but
  // never waited for, so a test can hold a search open and still watch the clock run.
  RunLoop& loop = RunLoop::main();
  // Work already queued runs before the target is computed, so timers it starts are in place when
  // the clock begins to move.
  while (loop.runReady()) {
  }
  // A negative duration counts as zero, so the clock does not run backwards.
  const double target = loop.now() + (seconds > 0 ? seconds : 0);
  // The queue is drained after each timer, so work posted by a timer at 0.2 s runs before one due
  // at 0.3 s.
  while (loop.runNextTimerUpTo(target)) {
    while (loop.runReady()) {
    }
  }
  // Covers the stretch after the last timer: without it, an advance with no timers due would leave
  // the clock where it was.
  loop.setVirtualTime(target);
  while (loop.runReady()) {
  }
}

bool AppHarness::idle(double timeoutSeconds) {
  if (display_ == Display::Headless) return loop_->runUntilIdle(timeoutSeconds);
  UIWindow* window = delegate_ && delegate_->window ? delegate_->window.get() : nullptr;
  return runWindowLoop(
      [&] {
        // Each condition covers a different source of pending change; dropping the last one would
        // report idle before the final state is painted.
        return GlobalQueuePool::shared().idle() && !RunLoop::main().hasQueuedTasks() &&
               !UIView::anyAnimationRunning() && (!window || !window->hasDirtyRegion());
      },
      timeoutSeconds);
}

std::string AppHarness::busyWith() const {
  std::vector<std::string> busy;
  if (!GlobalQueuePool::shared().idle()) busy.emplace_back("background work");
  if (RunLoop::main().hasQueuedTasks()) busy.emplace_back("main-thread work");
  // Animations and unpainted changes are part of the idle test only for the window display, so
  // headless they are not named.
  if (display_ == Display::Window) {
    if (UIView::anyAnimationRunning()) busy.emplace_back("an animation");
    const UIWindow* window = delegate_ && delegate_->window ? delegate_->window.get() : nullptr;
    if (window && window->hasDirtyRegion()) busy.emplace_back("unpainted changes");
  }
  std::string text;
  // The separator goes in front of all parts but the first, giving for example "background work,
  // main-thread work".
  for (const std::string& part : busy) text += (text.empty() ? "" : ", ") + part;
  return text;
}

bool AppHarness::waitUntil(const std::function<bool()>& done, double wallSeconds) {
  if (display_ == Display::Window) return done() || runWindowLoop(done, wallSeconds);
  // Headless, background work runs on real threads while the virtual clock stands still
  // between steps: move the clock in small steps and give those threads real time too.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, wallSeconds));
  for (;;) {
    // Tested before the deadline, so a wait of zero seconds still succeeds when the condition
    // already holds.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Each round moves the virtual clock by 50 ms and sleeps 5 ms of real time, so virtual
    // timeouts can run out well before the wall-clock limit.
    advance(0.05);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

double AppHarness::now() const { return RunLoop::main().now(); }

UIViewPtr AppHarness::findText(const std::string& text) const {
  layout();
  return findFirst(delegate_->window,
                   [&](const UIView& view) { return visible(view) && shownText(view) == text; });
}

UIViewPtr AppHarness::findTextContaining(const std::string& part) const {
  layout();
  return findFirst(delegate_->window, [&](const UIView& view) {
    return visible(view) && shownText(view).find(part) != std::string::npos;
  });
}

UIViewPtr AppHarness::findTag(std::int64_t tag) const {
  layout();
  // Unlike the text searches, this one accepts a transparent view; views inside a hidden parent
  // are still skipped.
  return findFirst(delegate_->window, [&](const UIView& view) { return view.tag() == tag; });
}

CGPoint AppHarness::centreOf(const UIView& view) {
  // A null target view converts to window coordinates, the space the touch methods expect.
  CGRect frame = view.convertRectToView(view.bounds(), nullptr);
  return {CGRectGetMidX(frame), CGRectGetMidY(frame)};
}

std::string AppHarness::dumpView(const UIView& view) {
  std::ostringstream line;
  CGRect f = view.frame();
  // typeid on a reference yields the dynamic class, so a subclass is listed under its own name.
  line << className(&view, typeid(view)) << " (" << f.origin.x << ", " << f.origin.y << ", "
       << f.size.width << ", " << f.size.height << ")";
  if (view.isHidden()) line << " hidden";
  if (view.tag() != 0) line << " tag=" << view.tag();
  std::string text = shownText(view);
  if (!text.empty()) line << " text=\"" << text << "\"";
  UIImagePtr image;
  if (auto* imageView = dynamic_cast<const UIImageView*>(&view)) image = imageView->image();
  if (auto* button = dynamic_cast<const UIButton*>(&view)) {
    image = button->imageForState(UIControlStateNormal);
  }
  if (image) {
    // The remembered file name is preferred; an image without one is described by its size in
    // points, such as 24x24.
    std::string name = artName(image.get());
    if (!name.empty()) {
      line << " image=" << name;
    } else {
      line << " image=" << image->size().width << "x" << image->size().height;
    }
  }
  return line.str();
}

std::string AppHarness::dumpTree() const {
  layout();
  std::ostringstream out;
  // Hidden views are walked as well, and two spaces of indent per level show the nesting.
  std::function<void(const UIView&, int)> walk = [&](const UIView& view, int depth) {
    out << std::string(depth * 2, ' ') << dumpView(view) << "\n";
    for (const auto& child : view.subviews()) walk(*child, depth + 1);
  };
  if (delegate_ && delegate_->window) walk(*delegate_->window, 0);
  return out.str();
}

UIImagePtr AppHarness::screenImage() const {
  if (!host_) return renderViewToImage(window(), UIScreen::mainScreen().scale());
  layout();
  // The next frame paints what changed; it comes within a few tens of milliseconds, and one
  // that never comes must not hold the run up.
  if (window().hasDirtyRegion()) {
    // The count is read before the loop runs, so only a frame painted from now on ends the wait.
    const std::uint64_t painted = host_->paintedFrames();
    runMainLoopUntil([&] { return host_->paintedFrames() > painted; }, 1);
  }
  return host_->captureScreen();
}

bool AppHarness::snapshot(const std::string& path) const {
  if (host_) {
    UIImagePtr shot = screenImage();
    // A failed capture is null and returns false without touching the file.
    return shot && writeFileAtomically(path, UIImagePNGRepresentation(shot));
  }
  return writeViewPNG(window(), UIScreen::mainScreen().scale(), path);
}
