/*
 * Runs an alert from creation to answer, with the callbacks held in a wrapper beside the system
 * alert. `make` builds both objects and links them: each owns the other, and the alert also knows
 * the wrapper weakly as its delegate. A button press or a system cancel travels from the alert to
 * that delegate, which marks itself answered, runs the matching block and gives up its alert.
 */
#include "ui/JQAlertView.h"

#include <cstdio>

namespace {
std::weak_ptr<JQAlertView> g_currentAlert;  // main thread only; the newest wrapper
}

void NewALert::addButton(const std::string& title, bool isCancel) {
  // The number is the order of the calls, so the cancel button must be added first to match the 0
  // and 1 that alertView expects.
  const int index = buttonCount_++;
  // The alert stores this handler, so a strong capture would make the alert own itself.
  std::weak_ptr<NewALert> weakSelf = std::static_pointer_cast<NewALert>(shared_from_this());
  addAction(UIAlertAction::actionWithTitle(
      title, isCancel ? UIAlertActionStyleCancel : UIAlertActionStyleDefault,
      [weakSelf, index](UIAlertAction&) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->alertView(*self, index);
      }));
}

void NewALert::cancelBySystem() {
  if (!resolve()) return;
  // The completion holds the alert, so the delegate can still be told after the dismissal.
  auto self = std::static_pointer_cast<NewALert>(shared_from_this());
  dismissViewController(true, [self] {
    if (auto delegate = self->delegate()) delegate->alertViewCancel(*self);
  });
}

std::shared_ptr<JQAlertView> JQAlertView::make(const std::string& title, const std::string& message,
                                               const std::string& cancelButtonTitle,
                                               const std::string& otherButtonTitles, int tag) {
  auto wrapper = std::make_shared<JQAlertView>();
  auto alert = std::make_shared<NewALert>(title, message);
  alert->setDelegate(wrapper);
  if (!cancelButtonTitle.empty()) alert->addButton(cancelButtonTitle, true);
  if (!otherButtonTitles.empty()) alert->addButton(otherButtonTitles, false);
  alert->setTag(tag);
  wrapper->alertView_ = alert;
  alert->setSt(wrapper);  // the pair keeps itself alive while shown
  // Set at creation, not in show(), so dismiss() aims at the last alert made.
  g_currentAlert = wrapper;
  return wrapper;
}

std::shared_ptr<JQAlertView> JQAlertView::initWithTitle(
    const std::string& title, const std::string& message, const std::string& cancelButtonTitle,
    const std::string& otherButtonTitles, Block cancelButtonBlock, Block otherButtonBlock) {
  auto wrapper = make(title, message, cancelButtonTitle, otherButtonTitles, 0);
  wrapper->cancelButtonBlock_ = std::move(cancelButtonBlock);
  wrapper->otherButtonBlock_ = std::move(otherButtonBlock);
  return wrapper;
}

std::shared_ptr<JQAlertView> JQAlertView::initWithTitle(
    const std::string& title, const std::string& message, const std::string& textFieldHint,
    const std::string& textFieldValue, const std::string& cancelButtonTitle,
    const std::string& otherButtonTitles, Block cancelButtonBlock, TextBlock otherButtonBlock) {
  // Tag 1 makes alertView use `textFieldBlock_`; `otherButtonBlock_` stays empty here.
  auto wrapper = make(title, message, cancelButtonTitle, otherButtonTitles, 1);
  wrapper->cancelButtonBlock_ = std::move(cancelButtonBlock);
  wrapper->textFieldBlock_ = std::move(otherButtonBlock);
  wrapper->alertView_->addTextFieldWithConfigurationHandler([&](UITextField& field) {
    field.setPlaceholder(textFieldHint);
    field.setText(textFieldValue);
  });
  return wrapper;
}

void JQAlertView::show() {
  auto keep = shared_from_this();
  // An answered alert has been let go, so a wrapper cannot be shown twice.
  if (!alertView_) return;
  auto presenter = UIViewController::topMostViewController();
  if (!presenter || !presenter->presentViewController(alertView_, true)) {
    std::fprintf(stderr, "JQAlertView: no screen to show the alert on\n");
    // No button could ever end the pair now, so it is broken here, and no block runs.
    letGo();
  }
}

void JQAlertView::setSec() {
  if (alertView_ && !alertView_->textFields().empty()) {
    alertView_->textFields().front()->setSecureTextEntry(true);
  }
}

void JQAlertView::dismiss() {
  auto current = g_currentAlert.lock();
  if (!current || !current->alertView_) return;
  std::shared_ptr<NewALert> alert = current->alertView_;
  // Without a delegate the button handlers and cancelBySystem find nobody to tell, so no block
  // runs.
  alert->setDelegate({});
  alert->setSt(nullptr);  // `current` keeps the wrapper until we are done
  alert->dismissViewController(false);
}

void JQAlertView::alertView(NewALert& alert, int clickedButtonAtIndex) {
  // Whichever comes first, a press or a system cancel, wins; the later report is ignored.
  if (answered_) return;
  answered_ = true;
  // A block may call dismiss(), which clears the alert's back reference, and members are still
  // used after the block.
  auto keep = shared_from_this();
  // The blocks leave the wrapper before they run: a block that captured the wrapper then
  // keeps nothing alive, and none of them can run a second time.
  Block cancelBlock = std::move(cancelButtonBlock_);
  Block otherBlock = std::move(otherButtonBlock_);
  TextBlock textBlock = std::move(textFieldBlock_);
  // A moved-from std::function is in an unspecified state, so each is emptied explicitly.
  cancelButtonBlock_ = nullptr;
  otherButtonBlock_ = nullptr;
  textFieldBlock_ = nullptr;
  if (clickedButtonAtIndex == 1) {
    if (alert.tag() == 0 && otherBlock) {
      otherBlock();
    } else if (alert.tag() == 1 && textBlock) {
      std::string text;
      if (!alert.textFields().empty()) text = alert.textFields().front()->text();
      textBlock(text);
    }
  } else if (clickedButtonAtIndex == 0 && cancelBlock) {
    cancelBlock();
  }
  // The wrapper now lives only through the alert's back reference, which goes with the alert.
  alertView_ = nullptr;
}

void JQAlertView::alertViewCancel(NewALert&) {
  if (answered_) return;
  answered_ = true;
  auto keep = shared_from_this();
  Block cancelBlock = std::move(cancelButtonBlock_);
  // The blocks not chosen are dropped without running, which frees what they captured.
  cancelButtonBlock_ = nullptr;
  otherButtonBlock_ = nullptr;
  textFieldBlock_ = nullptr;
  if (cancelBlock) cancelBlock();
  // Unlike a button press, nothing else would end the pair after a system cancel.
  letGo();
}

void JQAlertView::letGo() {
  // Clearing the back reference may release the last other owner while `alertView_` is still to be
  // reset.
  auto keep = shared_from_this();
  if (alertView_) {
    alertView_->setDelegate({});
    alertView_->setSt(nullptr);
  }
  alertView_ = nullptr;
}
