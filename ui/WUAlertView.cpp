/*
 * Builds an alert card, shows it over a dimmed backdrop and reports the pressed button through a
 * block. The factory closes the current alert, makes the new one current and lays it out; blocks
 * and the optional text field are set afterwards, before show(). Adding the card to a screen
 * triggers willMoveToSuperview, which inserts the backdrop, centres the card and fades it in.
 * Either button closes the alert through dismissAlert first and calls its own block last. The
 * closed flag makes closing a one-time step, and the global reference keeps the alert alive until
 * then.
 */
#include "ui/WUAlertView.h"

#include <cstdio>

#include "faceswap/ImageOperations.h"

namespace {

// Main thread only. The current alert is kept alive from its creation until it is closed.
std::shared_ptr<WUAlertView> g_currentAlert;
float g_alertWidth = 0;
float g_alertHeight = 0;

UIColorPtr rgb(double r, double g, double b) {
  return UIColor::colorWithRed(r / 255.0, g / 255.0, b / 255.0, 1);
}

}  // namespace

std::shared_ptr<WUAlertView> WUAlertView::initWithTitle(const std::string& title,
                                                        const std::string& contentText,
                                                        const std::string& leftButtonTitle,
                                                        const std::string& rightButtonTitle) {
  dismiss();
  auto alert = std::make_shared<WUAlertView>();
  g_currentAlert = alert;
  // Building is a separate step because it calls sharedView(), which needs the shared pointer that
  // exists only once construction is over.
  alert->build(title, contentText, leftButtonTitle, rightButtonTitle);
  return alert;
}

void WUAlertView::build(const std::string& title, const std::string& contentText,
                        const std::string& leftButtonTitle, const std::string& rightButtonTitle) {
  const bool hasTitle = !title.empty();
  g_alertWidth = 265;
  g_alertHeight = hasTitle ? 160 : 120;
  const CGFloat width = g_alertWidth, height = g_alertHeight;
  setFrame(CGRectMake(0, 0, width, height));
  layer().setCornerRadius(5);
  setBackgroundColor(UIColor::whiteColor());
  setAutoresizingMask(45);

  alertTitleLabel_ = std::make_shared<UILabel>(CGRectMake(0, 15, width, 25));
  alertTitleLabel_->setFont(UIFont::boldSystemFontOfSize(20));
  alertTitleLabel_->setTextColor(rgb(56, 64, 71));
  alertTitleLabel_->setTextAlignment(NSTextAlignmentCenter);
  if (!hasTitle) alertTitleLabel_->setFrame(CGRectMake(0, 0, width, 1));

  // With a title this is 15 + 25 = 40, so the message spans 40 to 100 above buttons at 110.
  // Without one the label shrinks to a single point, the message spans 1 to 61 and the buttons
  // start at 70.
  const CGFloat titleBottom =
      alertTitleLabel_->frame().origin.y + alertTitleLabel_->frame().size.height;
  alertContentLabel_ = std::make_shared<UILabel>(CGRectMake(8, titleBottom, 249, 60));
  alertContentLabel_->setNumberOfLines(0);
  alertContentLabel_->setTextAlignment(NSTextAlignmentCenter);
  alertContentLabel_->setTextColor(rgb(127, 127, 127));
  alertContentLabel_->setFont(UIFont::systemFontOfSize(hasTitle ? 15 : 18));

  const CGFloat buttonY = height - 50;
  // The card owns its buttons, so a strong reference in their handlers would keep the card alive
  // for ever.
  std::weak_ptr<WUAlertView> weakSelf = std::static_pointer_cast<WUAlertView>(sharedView());
  auto makeButton = [](CGRect frame, const std::string& buttonTitle, const UIColorPtr& colour) {
    auto button = std::make_shared<UIButton>(frame, UIButtonTypeCustom);
    button->setBackgroundImage(imageWithColor(colour), UIControlStateNormal);
    button->setTitle(buttonTitle, UIControlStateNormal);
    button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::boldSystemFontOfSize(14));
    button->layer().setCornerRadius(3);
    button->setClipsToBounds(true);
    return button;
  };
  if (!leftButtonTitle.empty()) {
    // Two buttons of 107 and a gap of 10 take 224 of the 265, which leaves 20.5 on each side and
    // puts the right button at 137.5.
    const CGFloat leftX = (width - 214 - 10) / 2;
    leftBtn_ = makeButton(CGRectMake(leftX, buttonY, 107, 40), leftButtonTitle, rgb(227, 100, 83));
    rightBtn_ = makeButton(CGRectMake(leftX + 107 + 10, buttonY, 107, 40), rightButtonTitle,
                           rgb(87, 135, 173));
    leftBtn_->addTarget(
        [weakSelf](UIControl&) {
          if (auto self = weakSelf.lock()) self->leftBtnClicked();
        },
        UIControlEventTouchUpInside);
  } else {
    rightBtn_ = makeButton(CGRectMake((width - 160) / 2, buttonY, 160, 40), rightButtonTitle,
                           rgb(87, 135, 173));
  }
  rightBtn_->addTarget(
      [weakSelf](UIControl&) {
        if (auto self = weakSelf.lock()) self->rightBtnClicked();
      },
      UIControlEventTouchUpInside);

  alertTitleLabel_->setText(title);
  alertContentLabel_->setText(contentText);
  addSubview(alertTitleLabel_);
  addSubview(alertContentLabel_);
  if (leftBtn_) addSubview(leftBtn_);
  addSubview(rightBtn_);
}

void WUAlertView::setTextInput() {
  // A second call keeps the existing field and what was typed into it.
  if (text_) return;
  text_ = std::make_shared<UITextField>(CGRectMake(13, 55, 220, 30));
  // The message label is hidden below, so its text moves into the field as the placeholder.
  text_->setPlaceholder(alertContentLabel_ ? alertContentLabel_->text() : std::string());
  text_->setBorderStyle(UITextBorderStyleRoundedRect);
  text_->setClearButtonMode(UITextFieldViewModeWhileEditing);
  text_->setSecureTextEntry(true);
  text_->setAutocapitalizationType(UITextAutocapitalizationTypeNone);
  text_->setReturnKeyType(UIReturnKeyDone);
  text_->setDelegate(std::static_pointer_cast<WUAlertView>(sharedView()));
  text_->setClearsOnBeginEditing(false);
  addSubview(text_);
  if (alertContentLabel_) alertContentLabel_->setHidden(true);
}

bool WUAlertView::textFieldShouldReturn(UITextField& field) {
  field.resignFirstResponder();
  return true;
}

std::shared_ptr<UIViewController> WUAlertView::appRootViewController() const {
  return UIViewController::topMostViewController();
}

void WUAlertView::show() {
  auto root = appRootViewController();
  if (!root) {
    std::fprintf(stderr, "WUAlertView: no screen to show the alert on\n");
    return;
  }
  root->view()->addSubview(sharedView());
}

void WUAlertView::willMoveToSuperview(UIView* newSuperview) {
  // A null parent means the card is being removed, which needs no backdrop or placing.
  if (!newSuperview) return;
  if (!backImageView_) {
    backImageView_ = std::make_shared<UIView>(newSuperview->bounds());
    backImageView_->setBackgroundColor(UIColor::blackColor());
    backImageView_->setAlpha(0.3);
    backImageView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                        UIViewAutoresizingFlexibleHeight);
    // The backdrop goes in while the card is still on its way, so it ends up beneath the card and
    // dims only what lies behind.
    newSuperview->addSubview(backImageView_);
  }
  const CGRect root = newSuperview->bounds();
  const CGFloat height = g_alertHeight;
  setAlpha(0.5);
  // On a screen of 375 by 667, a card 160 high lands at x 55 and y 253.5.
  setFrame(CGRectMake((root.size.width - 265) / 2, (root.size.height - height) / 2, 265, height));
  UIView::animateWithDuration(
      kFadeDuration, 0, UIViewAnimationOptionCurveEaseIn, [this] { setAlpha(1.0); }, nullptr);
}

std::optional<std::string> WUAlertView::fieldText() const {
  // No field gives nullopt, while a field left blank gives an empty string, so a block can tell
  // the two apart.
  if (!text_) return std::nullopt;
  return text_->text();
}

void WUAlertView::leftBtnClicked() {
  if (closed_) return;
  // Closing drops the global reference, which may be the last lasting one; this keeps the card and
  // its block alive until the block has returned.
  auto keep = sharedView();
  const auto entered = fieldText();
  // Closing comes before the block, so a new alert made inside the block becomes current and is
  // not closed by this press.
  dismissAlert();
  if (leftBlock) leftBlock(entered);
}

void WUAlertView::rightBtnClicked() {
  if (closed_) return;
  auto keep = sharedView();
  const auto entered = fieldText();
  dismissAlert();
  if (rightBlock) rightBlock(entered);
}

void WUAlertView::dismissAlert() {
  if (closed_) return;
  // Set before any callback runs, so a dismissBlock that calls dismiss() again finds the alert
  // closed and does not recurse.
  closed_ = true;
  auto keep = std::static_pointer_cast<WUAlertView>(sharedView());
  removeFromSuperview();
  if (dismissBlock) dismissBlock();
  // A dismissBlock that showed a new alert made that one current; it must stay reachable.
  if (g_currentAlert == keep) g_currentAlert = nullptr;
}

void WUAlertView::dismiss() {
  // The local copy keeps the alert alive while dismissAlert clears the global one.
  if (auto alert = g_currentAlert) alert->dismissAlert();
}

std::shared_ptr<WUAlertView> WUAlertView::current() { return g_currentAlert; }

double WUAlertView::alertWidth() { return g_alertWidth; }
double WUAlertView::alertHeight() { return g_alertHeight; }

void WUAlertView::removeFromSuperview() {
  // The backdrop disappears at once; only the card fades.
  if (backImageView_) {
    backImageView_->removeFromSuperview();
    backImageView_ = nullptr;
  }
  if (text_) text_->resignFirstResponder();
  // An alert that was never shown has no parent, so there is nothing to fade.
  if (!superview()) return;
  setUserInteractionEnabled(false);  // no second press while it fades
  // The completion holds the card strongly, because by the end of the fade the global reference is
  // normally gone.
  auto self = sharedView();
  UIView::animateWithDuration(
      kFadeDuration, 0, UIViewAnimationOptionCurveEaseOut, [this] { setAlpha(0); },
      // The base removal: calling our own override here would fade
      // again, for ever.
      [self](bool) { self->UIView::removeFromSuperview(); });
}
