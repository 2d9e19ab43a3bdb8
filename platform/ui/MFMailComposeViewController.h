#pragma once
// The mail composer, handed over to the desktop: the message is built here and opened in the
// user's own mail application (a "mailto:" address, see DesktopHandoff.h) when the composer
// appears. That application keeps the draft and sends it, so the composer cannot learn
// whether the mail went out: a message handed over reports "saved", one that could not be
// handed over "failed". The composer's own view is a clear overlay that the delegate
// dismisses.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/DesktopHandoff.h"
#include "platform/ui/UIViewController.h"

enum MFMailComposeResult : int {
  MFMailComposeResultCancelled = 0,
  MFMailComposeResultSaved = 1,
  MFMailComposeResultSent = 2,
  MFMailComposeResultFailed = 3,
};

class MFMailComposeViewController;

class MFMailComposeViewControllerDelegate {
 public:
  virtual ~MFMailComposeViewControllerDelegate() = default;
  // `error` is empty unless the result is failed.
  virtual void mailComposeController(MFMailComposeViewController& controller,
                                     MFMailComposeResult result, const std::string& error) = 0;
};

class MFMailComposeViewController : public UIViewController {
 public:
  MFMailComposeViewController();

  // Whether a mail application is set up to take the message.
  static bool canSendMail();

  void setMailComposeDelegate(std::weak_ptr<MFMailComposeViewControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  void setToRecipients(std::vector<std::string> recipients) {
    message_.toRecipients = std::move(recipients);
  }
  void setSubject(std::string subject) { message_.subject = std::move(subject); }
  void setMessageBody(std::string body, bool isHTML) {
    message_.body = std::move(body);
    message_.bodyIsHTML = isHTML;
  }
  const MailMessage& message() const { return message_; }

  void loadView() override;
  // Hands the message over once and reports the result to the delegate.
  void viewDidAppear(bool animated) override;

 private:
  std::weak_ptr<MFMailComposeViewControllerDelegate> delegate_;
  MailMessage message_;
  bool handedOver_ = false;
};
