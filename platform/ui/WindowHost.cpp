/*
 * Shows a UIWindow in a GTK top-level window and turns mouse, wheel and keyboard events into
 * touches, gestures, text and key presses for it. Each draw first moves the native GTK widgets to
 * their anchor views, then repaints the dirty region and copies the canvas to the screen; a tick
 * callback keeps frames coming while something animates. The list of native widgets is shared by
 * all hosts, and the host shown last is the one refreshed when a widget is attached. GTK is set up
 * once per process, which show() does itself if needed. The last part reads the screen back and
 * plays pointer input through the display server.
 */
#include "platform/ui/WindowHost.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/NativeOverlay.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"

void attachMainLoopToGLib();

namespace {
// One native widget tied to a view. The entry owns the reference that attach() takes and detach()
// drops, while the weak anchor lets the view die first: the widget is then hidden at the next
// placement. `rect` is what onChildPosition hands to GTK.
struct OverlayEntry {
  GtkWidget* widget = nullptr;
  std::weak_ptr<UIView> anchor;
  GdkRectangle rect{0, 0, 0, 0};
  bool visible = false;
};

// Places the native widgets in the window shown last; empty while no window is shown.
std::function<void()>& refreshShownOverlays() {
  static std::function<void()> refresh;
  return refresh;
}
// Used only for comparing identities: a host that closes clears the refresh function only if it is
// still the one that installed it, so closing an older host leaves a newer one working.
const void* g_overlayHost = nullptr;

std::vector<OverlayEntry>& overlayEntries() {
  static std::vector<OverlayEntry> entries;
  return entries;
}

// The result points into the vector, so it must not be kept across an attach() or detach(), which
// can move the entries.
OverlayEntry* findOverlay(GtkWidget* widget) {
  for (auto& entry : overlayEntries()) {
    if (entry.widget == widget) return &entry;
  }
  return nullptr;
}

// A hidden ancestor hides everything below it, so the whole chain is walked. Alpha is tested view
// by view and not multiplied along the chain.
bool drawnVisible(const UIView* view) {
  for (const UIView* v = view; v; v = v->superview()) {
    if (v->isHidden() || v->alpha() < 0.01) return false;
  }
  return true;
}

// Whether views drawn after `anchor` (later siblings of it or of its ancestors) cover more than
// half of it: a presented screen or an alert over the page.
bool mostlyCovered(const UIView* anchor, CGRect rect) {
  double area = rect.size.width * rect.size.height;
  // An empty area counts as covered, so the widget of a view without a size is hidden.
  if (area <= 0) return true;
  // Subviews are painted in list order, so at each level only the siblings after `node` lie over
  // the anchor. Going up repeats this for the ancestors.
  for (const UIView* node = anchor; node && node->superview(); node = node->superview()) {
    const auto& siblings = node->superview()->subviews();
    bool after = false;
    for (const auto& sibling : siblings) {
      if (sibling.get() == node) {
        after = true;
        continue;
      }
      if (!after || sibling->isHidden() || sibling->alpha() < 0.01) continue;
      // Converting to nullptr puts the sibling in the space of `rect`, which updateOverlays
      // converted the same way.
      CGRect other = sibling->convertRectToView(sibling->bounds(), nullptr);
      CGRect overlap = CGRectIntersection(rect, other);
      if (CGRectIsNull(overlap)) continue;
      // Each view is measured alone. For a 300 by 400 anchor the area is 120000, so one view must
      // overlap more than 60000; two views of 50000 each do not add up.
      if (overlap.size.width * overlap.size.height > area / 2) return true;
    }
  }
  return false;
}

// Shrinks `rect` to leave out `bar` when it spans the whole width at the top or bottom edge.
void leaveOutBar(const UIView& bar, CGRect& rect, bool onlyThin) {
  if (bar.isHidden() || bar.alpha() < 0.01) return;
  CGRect other = bar.convertRectToView(bar.bounds(), nullptr);
  CGRect overlap = CGRectIntersection(rect, other);
  // Half a point of tolerance absorbs fractional layout; anything narrower is not a bar and leaves
  // `rect` alone.
  if (CGRectIsNull(overlap) || overlap.size.width < rect.size.width - 0.5) return;
  // Separates bars from ordinary content inside the page: in a rect 400 high, a full-width view
  // over 100 high is ignored.
  if (onlyThin && overlap.size.height > rect.size.height / 4) return;
  // Top edge: with `rect` from 0 to 600 and a bar from 0 to 64, the cut is 64, leaving y 64 and
  // height 536. A bar over the whole rect also lands here and leaves height 0.
  if (overlap.origin.y <= rect.origin.y + 0.5) {
    double cut = CGRectGetMaxY(overlap) - rect.origin.y;
    rect.origin.y += cut;
    rect.size.height -= cut;
  } else if (CGRectGetMaxY(overlap) >= CGRectGetMaxY(rect) - 0.5) {
    // Bottom edge: a bar from 550 to 600 reduces the height to 550. A bar touching neither edge
    // changes nothing, since the result must stay one rectangle.
    rect.size.height = overlap.origin.y - rect.origin.y;
  }
}

// `rect` shrinks during the walk, so each view is tested against what the earlier ones left, and a
// second bar directly below a first one is cut too. Hidden subtrees are skipped whole.
void leaveOutThinDescendants(const UIView& view, CGRect& rect) {
  for (const auto& child : view.subviews()) {
    if (child->isHidden() || child->alpha() < 0.01) continue;
    leaveOutBar(*child, rect, true);
    leaveOutThinDescendants(*child, rect);
  }
}

// The part of `rect` left free by bars across its whole width at its top or bottom edge: views
// drawn after `anchor` (a navigation bar over a page that runs under it) and thin views inside
// it (a loading bar over the page). The widget would hide them, and with them their buttons.
CGRect uncoveredByBars(const UIView* anchor, CGRect rect) {
  // Inside the anchor only thin views count, as its normal content fills it; the views drawn over
  // it, handled next, count at any height.
  leaveOutThinDescendants(*anchor, rect);
  for (const UIView* node = anchor; node && node->superview(); node = node->superview()) {
    bool after = false;
    for (const auto& sibling : node->superview()->subviews()) {
      if (sibling.get() == node) {
        after = true;
        continue;
      }
      if (after) leaveOutBar(*sibling, rect, false);
    }
  }
  // When bars use up the whole height, the zero rect makes updateOverlays hide the widget.
  return rect.size.height > 0 ? rect : CGRectZero;
}
}  // namespace

// The state of one host and its GTK callbacks. The callbacks receive the Impl pointer as user
// data, so its address must stay the same while the signals are connected.
struct WindowHost::Impl {
  std::shared_ptr<UIWindow> window;
  std::string title;
  // These three widgets are set together by show() and cleared together by onDestroy, so null
  // means there is no window on the desktop.
  GtkWidget* toplevel = nullptr;
  GtkWidget* overlay = nullptr;
  GtkWidget* area = nullptr;
  std::unique_ptr<ViewRenderer> renderer;
  // Nonzero while a tick callback is installed, which keeps onDraw from adding a second one.
  guint tickId = 0;
  std::uint64_t paintedFrames = 0;
  // Never set together with `gestureButton`: onButtonPress ignores a new press while either is
  // active.
  bool fingerDown = false;
  // A drag that stands in for a second finger (Ctrl, Shift or the right button), or none.
  int gestureButton = 0;
  // Chosen at the press and kept for the whole drag, so letting go of Ctrl halfway does not turn a
  // scale into a pan.
  DesktopGesture::Kind gestureMoved = DesktopGesture::PanMoved;
  DesktopGesture::Kind gestureEnded = DesktopGesture::PanEnded;

  void sendGesture(DesktopGesture::Kind kind, double x, double y, double factor = 1) {
    DesktopGesture gesture;
    gesture.kind = kind;
    gesture.location = toPoints(x, y);
    gesture.zoomFactor = factor;
    window->sendDesktopGesture(gesture);
  }

  // GTK logical pixels per point. Window size, widget placement, painting and pointer conversion
  // all go through it, so they agree with one another.
  CGFloat zoomFactor() const { return 1; }

  CGPoint toPoints(double x, double y) const { return {x / zoomFactor(), y / zoomFactor()}; }

  // Places the native widgets at their views; called before every frame is drawn, so they
  // follow layout and animation.
  void updateOverlays() {
    if (!overlay) return;
    for (auto& entry : overlayEntries()) {
      auto anchor = entry.anchor.lock();
      bool visible = false;
      GdkRectangle rect{0, 0, 0, 0};
      // The widget list is shared by all hosts, so an anchor in another window, like a dead or
      // hidden one, leaves `visible` false and the rect zero.
      if (anchor && anchor->window() == window.get() && drawnVisible(anchor.get())) {
        CGRect frame = anchor->convertRectToView(anchor->bounds(), nullptr);
        // Coverage is judged on the full frame, before bars are cut off. A 64 high bar over a 600
        // high page covers about 11 percent, so the widget stays and is then shortened to 536.
        visible = !mostlyCovered(anchor.get(), frame);
        frame = uncoveredByBars(anchor.get(), frame);
        visible = visible && frame.size.height > 0;
        rect.x = static_cast<int>(std::lround(frame.origin.x * zoomFactor()));
        rect.y = static_cast<int>(std::lround(frame.origin.y * zoomFactor()));
        // Rounding can give 0 for a tiny frame, while a GTK allocation needs at least one pixel.
        rect.width = std::max(1, static_cast<int>(std::lround(frame.size.width * zoomFactor())));
        rect.height = std::max(1, static_cast<int>(std::lround(frame.size.height * zoomFactor())));
      }
      if (gtk_widget_get_parent(entry.widget) != overlay) {
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), entry.widget);
      }
      bool moved = rect.x != entry.rect.x || rect.y != entry.rect.y ||
                   rect.width != entry.rect.width || rect.height != entry.rect.height;
      // Stored before the resize is queued, because onChildPosition reads the position from the
      // entry.
      entry.rect = rect;
      // GTK's own flag is compared as well as the remembered one, so a widget shown or hidden by
      // other means is corrected. The negations turn the gboolean into a plain bool.
      if (visible != entry.visible || !gtk_widget_get_visible(entry.widget) != !visible) {
        entry.visible = visible;
        if (visible) {
          gtk_widget_show(entry.widget);
        } else {
          gtk_widget_hide(entry.widget);
        }
      }
      // Makes the overlay ask onChildPosition again. This runs on every draw, so queueing without
      // a change would force a new layout for each frame.
      if (moved) gtk_widget_queue_resize(entry.widget);
    }
  }

  // Takes the widgets out before the top-level is destroyed, since destroying a container destroys
  // its children. The reference held by each entry keeps them alive, and clearing `visible` lets
  // another host show them afresh.
  void releaseOverlays() {
    if (!overlay) return;
    for (auto& entry : overlayEntries()) {
      if (gtk_widget_get_parent(entry.widget) == overlay) {
        gtk_container_remove(GTK_CONTAINER(overlay), entry.widget);
      }
      entry.visible = false;
    }
  }

  static gboolean onChildPosition(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation,
                                  gpointer) {
    OverlayEntry* entry = findOverlay(widget);
    // FALSE leaves the placement of an unregistered child to GtkOverlay itself.
    if (!entry) return FALSE;
    *allocation = entry->rect;
    return TRUE;
  }

  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->updateOverlays();
    int scale = gtk_widget_get_scale_factor(widget);
    // The scale changes when the window moves to a screen of another density; the new renderer
    // starts with an empty canvas of the right resolution.
    if (!self->renderer || self->renderer->scale() != scale) {
      self->renderer = std::make_unique<ViewRenderer>(scale);
    }
    self->renderer->renderDirty(*self->window);
    ++self->paintedFrames;
    const std::uint8_t* data8 = self->renderer->nativeData();
    if (data8) {
      // The surface borrows the renderer's buffer without copying, so it must be gone before the
      // next render; it is destroyed at the end of this block.
      cairo_surface_t* surface = cairo_image_surface_create_for_data(
          const_cast<unsigned char*>(data8), CAIRO_FORMAT_ARGB32, self->renderer->pixelWidth(),
          self->renderer->pixelHeight(), static_cast<int>(self->renderer->nativeStride()));
      cairo_save(cr);
      // The canvas is in device pixels and `cr` in logical ones: at scale 2 a canvas 780 wide is
      // drawn at 0.5 and fills 390.
      cairo_scale(cr, self->zoomFactor() / scale, self->zoomFactor() / scale);
      // The canvas can have transparent parts, so black goes underneath.
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_paint(cr);
      cairo_set_source_surface(cr, surface, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
      cairo_surface_destroy(surface);
    }
    if (UIView::anyAnimationRunning() && !self->tickId) {
      self->tickId = gtk_widget_add_tick_callback(widget, onTick, self, nullptr);
    }
    return TRUE;
  }

  // Keeps frames coming while something animates.
  static gboolean onTick(GtkWidget* widget, GdkFrameClock*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // A leftover dirty region asks for another frame even after the last animation has ended.
    if (UIView::anyAnimationRunning() || self->window->hasDirtyRegion()) {
      gtk_widget_queue_draw(widget);
      return G_SOURCE_CONTINUE;
    }
    // Returning G_SOURCE_REMOVE drops the callback, so the id is cleared with it; otherwise onDraw
    // would not install one for the next animation.
    self->tickId = 0;
    return G_SOURCE_REMOVE;
  }

  static gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // For a double click GTK sends an extra event of another type besides the two normal presses;
    // only the normal ones pass here.
    if (event->type != GDK_BUTTON_PRESS || self->fingerDown || self->gestureButton) return FALSE;
    const bool control = (event->state & GDK_CONTROL_MASK) != 0;
    const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    // The right button or Shift pans and Ctrl scales. Ctrl wins over Shift on the left button,
    // while the right button pans whatever keys are held.
    if (event->button == 3 || (event->button == 1 && (control || shift))) {
      const bool scale = event->button == 1 && control;
      self->gestureButton = static_cast<int>(event->button);
      self->gestureMoved = scale ? DesktopGesture::ScaleMoved : DesktopGesture::PanMoved;
      self->gestureEnded = scale ? DesktopGesture::ScaleEnded : DesktopGesture::PanEnded;
      self->sendGesture(scale ? DesktopGesture::ScaleBegan : DesktopGesture::PanBegan, event->x,
                        event->y);
      return TRUE;
    }
    if (event->button != 1) return FALSE;
    self->fingerDown = true;
    self->window->sendTouch(UITouchPhaseBegan, self->toPoints(event->x, event->y));
    return TRUE;
  }

  static gboolean onButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Only the button that began the gesture ends it; releasing another one meanwhile does not.
    if (self->gestureButton && static_cast<int>(event->button) == self->gestureButton) {
      self->gestureButton = 0;
      self->sendGesture(self->gestureEnded, event->x, event->y);
      return TRUE;
    }
    if (event->button != 1 || !self->fingerDown) return FALSE;
    self->fingerDown = false;
    self->window->sendTouch(UITouchPhaseEnded, self->toPoints(event->x, event->y));
    return TRUE;
  }

  static gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->gestureButton) {
      self->sendGesture(self->gestureMoved, event->x, event->y);
      return TRUE;
    }
    if (!self->fingerDown) return FALSE;
    self->window->sendTouch(UITouchPhaseMoved, self->toPoints(event->x, event->y));
    return TRUE;
  }

  // One wheel step pinches by a tenth about the pointer.
  static gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    double factor = 1;
    if (event->direction == GDK_SCROLL_UP) factor = 1.1;
    if (event->direction == GDK_SCROLL_DOWN) factor = 1 / 1.1;
    // Horizontal and smooth scroll events leave the factor at 1 and are passed on. A step up
    // followed by one down multiplies to 1 again.
    if (factor == 1) return FALSE;
    self->sendGesture(DesktopGesture::Zoom, event->x, event->y, factor);
    return TRUE;
  }

  static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    bool control = (event->state & GDK_CONTROL_MASK) != 0;
    // Both cases are tested because Shift or Caps Lock changes the key value.
    if (control && (event->keyval == GDK_KEY_z || event->keyval == GDK_KEY_Z)) {
      self->window->sendShake();
      return TRUE;
    }
    gunichar character = gdk_keyval_to_unicode(event->keyval);
    // Printable characters go out as text. Control characters such as Return, keys without a
    // character such as the arrows, and other Ctrl combinations go out by key name.
    if (character >= 0x20 && character != 0x7f && !control) {
      // g_unichar_to_utf8 writes at most 6 bytes and no terminator; the zeroed buffer supplies it.
      char utf8[8] = {0};
      g_unichar_to_utf8(character, utf8);
      self->window->sendText(utf8);
    } else if (const char* name = gdk_keyval_name(event->keyval)) {
      self->window->sendKey(name);
    }
    return TRUE;
  }

  // Minimising the window is the desktop's way of leaving an application; restoring it, of
  // coming back.
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer) {
    // The event also reports changes such as focus or maximising. Without the mask test each of
    // these would call enterForeground().
    if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
      if (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)
        UIApplication::sharedApplication().enterBackground();
      else
        UIApplication::sharedApplication().enterForeground();
    }
    return FALSE;
  }

  // Runs when the desktop closes the window, and ends the main loop. The child widgets go down
  // with the top-level, so their pointers are cleared; a later show() then builds a new window.
  static void onDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_overlayHost == self) {
      g_overlayHost = nullptr;
      refreshShownOverlays() = nullptr;
    }
    self->toplevel = nullptr;
    self->overlay = nullptr;
    self->area = nullptr;
    self->tickId = 0;
    stopMainLoop();
  }
};

namespace {
int& displayState() {
  static int state = -1;  // -1 untried, 0 no display, 1 ready
  return state;
}
}  // namespace

bool WindowHost::isInitialized() { return displayState() == 1; }

bool WindowHost::initialize() {
  int& state = displayState();
  // The first attempt decides for the whole process; a failure is remembered and not retried.
  if (state >= 0) return state == 1;
  // No accessibility bus or desktop settings daemon is needed to show the phone screen.
  setenv("NO_AT_BRIDGE", "1", 0);
  // The final 0 keeps a value the user has already set. Both variables and the backend list must
  // come before gtk_init_check, which reads them.
  setenv("GSETTINGS_BACKEND", "memory", 0);
  // X11 is preferred, and it is the backend on which the X test extension can be used for native
  // input.
  gdk_set_allowed_backends("x11,wayland,*");
  state = gtk_init_check(nullptr, nullptr) ? 1 : 0;
  if (state == 1) {
    RunLoop::main().claimCurrentThread();
    attachMainLoopToGLib();
  }
  return state == 1;
}

bool WindowHost::applyScreenSetting() {
  const char* setting = std::getenv("FACESWAP_SCREEN");
  // With no setting the screen stays as it is, which counts as success; false comes only from a
  // setting that applySetting turns down.
  if (!setting || !*setting) return true;
  return UIScreen::mainScreen().applySetting(setting);
}

WindowHost::WindowHost(std::shared_ptr<UIWindow> window, const std::string& title)
    : impl_(std::make_unique<Impl>()) {
  impl_->window = std::move(window);
  impl_->title = title.empty()
                     ? NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleDisplayName")
                     : title;
}

WindowHost::~WindowHost() {
  // The window is shared and may outlive this host, so the callback that captured Impl is removed
  // first.
  if (impl_->window) impl_->window->setDisplayNeeded(nullptr);
  if (g_overlayHost == impl_.get()) {
    g_overlayHost = nullptr;
    refreshShownOverlays() = nullptr;
  }
  // The native widgets belong to their views, not to this window.
  impl_->releaseOverlays();
  if (impl_->toplevel) {
    // Without this, destroying the top-level would run onDestroy and stop the main loop, which
    // should only happen when the window is closed from the desktop.
    g_signal_handlers_disconnect_by_data(impl_->toplevel, impl_.get());
    gtk_widget_destroy(impl_->toplevel);
  }
}

bool WindowHost::show() {
  if (!impl_->window || !initialize()) return false;
  if (impl_->toplevel) return true;
  CGSize size = impl_->window->bounds().size;
  // Rounded up so that a fractional size does not lose its last row or column.
  int width = static_cast<int>(std::ceil(size.width * impl_->zoomFactor()));
  int height = static_cast<int>(std::ceil(size.height * impl_->zoomFactor()));

  impl_->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(impl_->toplevel), impl_->title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(impl_->toplevel), FALSE);
  impl_->overlay = gtk_overlay_new();
  impl_->area = gtk_drawing_area_new();
  gtk_widget_set_size_request(impl_->area, width, height);
  // A drawing area does not get these events unless asked. Motion is requested only with button 1
  // or 3 held, so onMotion sees drags and not plain hovering.
  gtk_widget_add_events(impl_->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                         GDK_BUTTON1_MOTION_MASK | GDK_BUTTON3_MOTION_MASK |
                                         GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK);
  gtk_widget_set_can_focus(impl_->area, TRUE);
  // The area is the overlay's main child; native widgets are added as overlay children and float
  // above it.
  gtk_container_add(GTK_CONTAINER(impl_->overlay), impl_->area);
  gtk_container_add(GTK_CONTAINER(impl_->toplevel), impl_->overlay);
  g_signal_connect(impl_->overlay, "get-child-position", G_CALLBACK(Impl::onChildPosition),
                   impl_.get());
  g_signal_connect(impl_->area, "draw", G_CALLBACK(Impl::onDraw), impl_.get());
  g_signal_connect(impl_->area, "button-press-event", G_CALLBACK(Impl::onButtonPress), impl_.get());
  g_signal_connect(impl_->area, "button-release-event", G_CALLBACK(Impl::onButtonRelease),
                   impl_.get());
  g_signal_connect(impl_->area, "motion-notify-event", G_CALLBACK(Impl::onMotion), impl_.get());
  g_signal_connect(impl_->area, "scroll-event", G_CALLBACK(Impl::onScroll), impl_.get());
  g_signal_connect(impl_->area, "key-press-event", G_CALLBACK(Impl::onKey), impl_.get());
  g_signal_connect(impl_->toplevel, "destroy", G_CALLBACK(Impl::onDestroy), impl_.get());
  g_signal_connect(impl_->toplevel, "window-state-event", G_CALLBACK(Impl::onWindowState),
                   impl_.get());

  Impl* self = impl_.get();
  // Only queues a draw; painting happens in onDraw, so several changes between frames cost one
  // render. `area` is checked because the callback stays set after the desktop closes the window.
  impl_->window->setDisplayNeeded([self] {
    if (self->area) gtk_widget_queue_draw(self->area);
  });
  // Marks everything dirty so that the first frame is complete, even if the window was rendered
  // before.
  impl_->window->invalidate(impl_->window->bounds());
  gtk_widget_show_all(impl_->toplevel);
  gtk_widget_grab_focus(impl_->area);
  // From here on attach() refreshes this host, replacing the one shown earlier.
  g_overlayHost = self;
  refreshShownOverlays() = [self] {
    self->updateOverlays();
    if (self->area) gtk_widget_queue_draw(self->area);
  };
  // Placed after gtk_widget_show_all so that the visibility computed for each native widget has
  // the last word.
  impl_->updateOverlays();
  return true;
}

namespace NativeOverlay {
void attach(void* widget, std::weak_ptr<UIView> anchor) {
  auto* gtkWidget = static_cast<GtkWidget*>(widget);
  if (!gtkWidget) return;
  // Attaching a known widget again only changes its anchor and takes no second reference, so one
  // detach() is enough.
  if (OverlayEntry* entry = findOverlay(gtkWidget)) {
    entry->anchor = std::move(anchor);
  } else {
    g_object_ref(gtkWidget);
    overlayEntries().push_back({gtkWidget, std::move(anchor)});
  }
  // Places the widget at once if a host is shown; otherwise show() does it later.
  if (refreshShownOverlays()) refreshShownOverlays()();
}

void detach(void* widget) {
  auto& entries = overlayEntries();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->widget != widget) continue;
    // Copied out because erase() invalidates the iterator. The entry's reference is dropped last,
    // which keeps the widget alive while it leaves its parent. An unknown widget is ignored.
    GtkWidget* gtkWidget = it->widget;
    entries.erase(it);
    if (GtkWidget* parent = gtk_widget_get_parent(gtkWidget)) {
      gtk_container_remove(GTK_CONTAINER(parent), gtkWidget);
    }
    g_object_unref(gtkWidget);
    return;
  }
}

bool isShowing(void* widget) {
  OverlayEntry* entry = findOverlay(static_cast<GtkWidget*>(widget));
  // Both the decision of updateOverlays and GTK's mapped state must agree, so a widget in a window
  // not yet on screen reports false.
  return entry && entry->visible && gtk_widget_get_mapped(entry->widget);
}
}  // namespace NativeOverlay

bool WindowHost::isShown() const { return impl_->toplevel && gtk_widget_get_mapped(impl_->area); }

CGFloat WindowHost::zoom() const { return impl_->zoomFactor(); }

// Counts draw events, including those where nothing was dirty.
std::uint64_t WindowHost::paintedFrames() const { return impl_->paintedFrames; }

UIImagePtr WindowHost::captureScreen() const {
  if (!impl_->area) return nullptr;
  GdkWindow* gdkWindow = gtk_widget_get_window(impl_->area);
  if (!gdkWindow) return nullptr;
  int width = gtk_widget_get_allocated_width(impl_->area);
  int height = gtk_widget_get_allocated_height(impl_->area);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, width, height);
  if (!pixbuf) return nullptr;
  // The size is read back from the pixbuf, so the loop does not depend on getting exactly the size
  // asked for.
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Rows may be padded, so they are stepped by the stride and not by width times channels.
      const guchar* p = src + y * stride + x * channels;
      std::uint8_t* q = rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      // Without an alpha channel the pixel is opaque and its colours pass unchanged. With alpha
      // 128, a red of 200 becomes 200 * 128 / 255 = 100.
      std::uint8_t a = channels == 4 ? p[3] : 255;
      // The pixbuf is not premultiplied; the image is.
      q[0] = static_cast<std::uint8_t>(p[0] * a / 255);
      q[1] = static_cast<std::uint8_t>(p[1] * a / 255);
      q[2] = static_cast<std::uint8_t>(p[2] * a / 255);
      q[3] = a;
    }
  }
  // `src` points into the pixbuf, so it is released only after the loop.
  g_object_unref(pixbuf);
  return UIImage::imageWithRGBA(rgba.data(), w, h, 0, true, 1);
}

namespace {
enum class NativePointer { Press, Move, Release };

// Moves the server's pointer to `point` of the simulated screen and, for a press or release,
// changes button 1 there, through the X test extension.
bool sendThroughXTest(GtkWidget* area, double zoom, CGPoint point, NativePointer what) {
  if (!area) return false;
  GdkWindow* gdkWindow = gtk_widget_get_window(area);
  if (!gdkWindow) return false;
  GdkDisplay* display = gdk_window_get_display(gdkWindow);
  // There is no substitute on other backends: the caller gets false, whereas sendNativeClick falls
  // back to GDK's simulated events.
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  int eventBase, errorBase, major, minor;
  if (!XTestQueryExtension(xdisplay, &eventBase, &errorBase, &major, &minor)) return false;
  int originX = 0, originY = 0;
  gdk_window_get_origin(gdkWindow, &originX, &originY);
  const int scale = gdk_window_get_scale_factor(gdkWindow);
  const int x = static_cast<int>(std::lround(point.x * zoom));
  const int y = static_cast<int>(std::lround(point.y * zoom));
  // The X server counts device pixels from the root window's corner, GDK logical ones: origin 100
  // plus x 50 at scale 2 gives 300. The move precedes a press or release too, so the button
  // changes at `point`.
  XTestFakeMotionEvent(xdisplay, -1, (originX + x) * scale, (originY + y) * scale, CurrentTime);
  if (what != NativePointer::Move) {
    XTestFakeButtonEvent(xdisplay, 1, what == NativePointer::Press ? True : False, CurrentTime);
  }
  // Xlib buffers requests, so they are pushed out now. True means they were sent, not that the
  // window has handled them.
  XFlush(xdisplay);
  return true;
}
}  // namespace

// Together with sendNativeMove and sendNativeRelease this builds a drag step by step; the button
// stays down on the server until the release is sent.
bool WindowHost::sendNativePress(CGPoint point) const {
  return sendThroughXTest(impl_->area, impl_->zoomFactor(), point, NativePointer::Press);
}

bool WindowHost::sendNativeMove(CGPoint point) const {
  return sendThroughXTest(impl_->area, impl_->zoomFactor(), point, NativePointer::Move);
}

bool WindowHost::sendNativeRelease(CGPoint point) const {
  return sendThroughXTest(impl_->area, impl_->zoomFactor(), point, NativePointer::Release);
}

bool WindowHost::sendNativeClick(CGPoint point) const {
  if (!impl_->area) return false;
  GdkWindow* gdkWindow = gtk_widget_get_window(impl_->area);
  if (!gdkWindow) return false;
  int x = static_cast<int>(std::lround(point.x * impl_->zoomFactor()));
  int y = static_cast<int>(std::lround(point.y * impl_->zoomFactor()));
  GdkDisplay* display = gdk_window_get_display(gdkWindow);
  if (GDK_IS_X11_DISPLAY(display)) {
    // The X test extension makes the server itself move the pointer and press the button, so
    // the click arrives like a user's, through every layer of the toolkit.
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    int eventBase, errorBase, major, minor;
    if (XTestQueryExtension(xdisplay, &eventBase, &errorBase, &major, &minor)) {
      int originX = 0, originY = 0;
      gdk_window_get_origin(gdkWindow, &originX, &originY);
      int scale = gdk_window_get_scale_factor(gdkWindow);
      XTestFakeMotionEvent(xdisplay, -1, (originX + x) * scale, (originY + y) * scale, CurrentTime);
      XTestFakeButtonEvent(xdisplay, 1, True, CurrentTime);
      XTestFakeButtonEvent(xdisplay, 1, False, CurrentTime);
      XFlush(xdisplay);
      return true;
    }
  }
  // Used without X11 or its test extension. Coordinates here are relative to the GDK window, so
  // neither origin nor scale is applied.
  bool pressed = gdk_test_simulate_button(gdkWindow, x, y, 1, GdkModifierType(0), GDK_BUTTON_PRESS);
  // The release carries the button 1 mask because that button is still down when it happens. It is
  // sent even if the press failed, and both must succeed.
  bool released =
      gdk_test_simulate_button(gdkWindow, x, y, 1, GDK_BUTTON1_MASK, GDK_BUTTON_RELEASE);
  return pressed && released;
}
