/*
 * Hands the prepared message to composeMail the first time the composer's clear full-screen view
 * appears, then tells the delegate how that went.
 */
#include "platform/ui/MFMailComposeViewController.h"

#include "platform/graphics/UIColor.h"

MFMailComposeViewController::MFMailComposeViewController() {
  setModalPresentationStyle(UIModalPresentationOverFullScreen);
  setModalTransitionStyle(UIModalTransitionStyleCrossDissolve);
}

bool MFMailComposeViewController::canSendMail() { return canComposeMail(); }

void MFMailComposeViewController::loadView() {
  auto view = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
  view->setBackgroundColor(UIColor::clearColor());
  view->setOpaque(false);
  setView(view);
}

void MFMailComposeViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  if (handedOver_) return;
  // Set before the hand-over, so a later appearance cannot open the same message twice; a failed
  // attempt is not retried either.
  handedOver_ = true;
  const bool handed = composeMail(message_);
  // A delegate that is already gone gets no report.
  if (auto delegate = delegate_.lock()) {
    delegate->mailComposeController(
        *this, handed ? MFMailComposeResultSaved : MFMailComposeResultFailed,
        handed ? std::string() : std::string("the mail application could not take the message"));
  }
}
