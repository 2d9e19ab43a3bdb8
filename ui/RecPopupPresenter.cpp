/*
 * Holds the popup and the controller it was presented on from showRec() until disRec() moves both
 * out and dismisses. The popup option is set to 2 before presenting and to 0 after the dismiss
 * call.
 */
#include "ui/RecPopupPresenter.h"

#include "ui/PopupPresentation.h"

namespace {
std::shared_ptr<UIViewController> g_presenter;
std::shared_ptr<RecViewController> g_recPopup;
}  // namespace

void RecPopupPresenter::showRec(const std::shared_ptr<UIViewController>& presenter) {
  if (!presenter) return;
  setPopupOption(2);
  auto popup = std::make_shared<RecViewController>();
  g_recPopup = popup;
  g_presenter = presenter;
  presentPopupViewController(*presenter, popup, PopupAnimationTypeSlideBottomTop);
}

void RecPopupPresenter::disRec() {
  if (!g_presenter) return;
  // Cleared before dismissing, so nothing the dismissal runs can see a half-closed popup.
  auto presenter = std::move(g_presenter);
  auto popup = std::move(g_recPopup);
  g_presenter = nullptr;
  g_recPopup = nullptr;
  dismissPopupViewControllerWithanimationType(*presenter, PopupAnimationTypeSlideTopBottom);
  setPopupOption(0);
}

// Gives the controller the popup was presented on, not the popup or its view.
std::shared_ptr<UIViewController> RecPopupPresenter::recView() { return g_presenter; }
std::shared_ptr<RecViewController> RecPopupPresenter::popup() { return g_recPopup; }
