#pragma once
// Popups: the view of one controller shown over the whole area of the presenting screen,
// above a dimming background and a transparent button that dismisses it when tapped outside
// the popup. One popup is shown at a time; its look (dimming, shadow, placement) is a
// process-wide option chosen just before presenting. Views are found again by their tags,
// so the popup can be dismissed from any controller under the same top screen.
//
// These are views over the presenting screen, not modal presentation: the presenting
// controller keeps its place and hears of a dismissal through PopupCancelHandler.

#include <memory>

#include "platform/ui/UIViewController.h"

enum PopupAnimationType : int {
  PopupAnimationTypeSlideBottomTop = 1,
  PopupAnimationTypeSlideRightLeft = 2,
  PopupAnimationTypeSlideBottomBottom = 3,
  PopupAnimationTypeFade = 4,
  PopupAnimationTypeSlideTopTop = 5,
  PopupAnimationTypeSlideTopBottom = 6,
};

inline constexpr std::int64_t kPopupSourceViewTag = 23941;
inline constexpr std::int64_t kPopupViewTag = 23942;
inline constexpr std::int64_t kPopupBackgroundViewTag = 23943;
inline constexpr std::int64_t kPopupOverlayViewTag = 23945;
inline constexpr double kPopupAnimationDuration = 0.35;

// A presenting controller that wants to hear of the dismissal derives from this as well.
class PopupCancelHandler {
 public:
  virtual ~PopupCancelHandler() = default;
  virtual void onCancel(UIViewController* sender) {}
};

// The dimming behind a popup: clear in the middle, darkening outward to black at 0.75 from
// the shorter side's length away; the view's alpha scales it all.
class PopupBackgroundView : public UIView {
 public:
  using UIView::UIView;
  void drawContent(ViewPainter& painter) override;
};

// The process-wide popup state.
struct PopupState {
  float dimAlpha = 0.5f;
  bool noShadow = false;
  bool bottomAligned = false;
  float savedPopupAlpha = 0;
  bool showing = false;
  int presentationType = 0;
};
const PopupState& popupState();
// Back to the state at start-up; tests call it so that one test's popup cannot leak into the
// next.
void resetPopupState();

// Option 0: dim 0.5, shadow, centred; 1: no dimming, no shadow, bottom-aligned; 2: dim 0.9,
// no shadow, centred; anything else leaves the option as it was.
void setPopupOption(int option);

// Shows the controller's view as the popup over `presenter`'s top screen. The caller keeps
// the controller alive while it is shown. A popup already shown is removed first (at once,
// without its animation or a cancel report), so no orphan overlay is left over the screen.
void presentPopupViewController(UIViewController& presenter,
                                const std::shared_ptr<UIViewController>& controller,
                                int animationType);
// The presentation step alone: it leaves the showing flag and saved alpha as they are.
void presentPopupView(UIViewController& presenter, const UIViewPtr& view, int animationType);

// Dismisses the current popup with the given animation whatever it was shown with, then
// tells the presenter (onCancel). Without a shown popup it does nothing at all, so a second
// dismissal, or a tap outside during the slide-out, sends no second onCancel.
void dismissPopupViewControllerWithanimationType(UIViewController& presenter, int animationType);
// Dismisses with the type the popup was shown with (fade for any type but the slides).
void dismissPopupViewController(UIViewController& presenter);
void dismissPopupViewControllerWithanimationTypeSlideBottomTop(UIViewController& presenter);
void dismissPopupViewControllerWithanimationTypeSlideRightLeft(UIViewController& presenter);
void dismissPopupViewControllerWithanimationTypeSlideBottomBottom(UIViewController& presenter);
void dismissPopupViewControllerWithanimationTypeFade(UIViewController& presenter);
void dismissPopupViewControllerWithanimationTypeSlideTopTop(UIViewController& presenter);
void dismissPopupViewControllerWithanimationTypeSlideTopBottom(UIViewController& presenter);

// The view of the outermost controller that contains `controller`'s view (a navigation
// stack's, for a screen inside one); the controller's own view when nothing contains it.
UIViewPtr topView(UIViewController& controller);

// The four animations.
void slideViewIn(const UIViewPtr& popupView, const UIViewPtr& sourceView,
                 const UIViewPtr& overlayView, int animationType);
void slideViewOut(const UIViewPtr& popupView, const UIViewPtr& sourceView,
                  const UIViewPtr& overlayView, int animationType);
void fadeViewIn(const UIViewPtr& popupView, const UIViewPtr& sourceView,
                const UIViewPtr& overlayView);
void fadeViewOut(const UIViewPtr& popupView, const UIViewPtr& sourceView,
                 const UIViewPtr& overlayView);
