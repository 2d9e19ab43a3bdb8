/*
 * Presents a modal alert as a centred card or a bottom sheet and reports a single outcome. Actions
 * and text fields are collected first; loadView then makes one button per action at the same
 * index, and layoutCard places everything, passing sheets on to layoutSheet. Taps on buttons lead
 * to chooseAction, while Escape and taps outside a sheet lead to cancelBySystem; both must get
 * past resolve, which lets only the first through. Keyboard focus is taken when the alert appears
 * and handed back when it resolves or disappears.
 */
#include "platform/ui/UIAlertController.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UIWindow.h"

namespace {

constexpr CGFloat kSideMargin = 16;
constexpr CGFloat kTopMargin = 20;
constexpr CGFloat kFieldHeight = 30;

UIColorPtr buttonBlue() { return UIColor::colorWithRed(0, 122 / 255.0, 1, 1); }
UIColorPtr separatorGrey() { return UIColor::colorWithWhite(0.8, 1); }

// Takes no touches itself, so a hairline lying over a button does not swallow a tap meant for it.
UIViewPtr separator(CGRect frame) {
  auto line = std::make_shared<UIView>(frame);
  line->setBackgroundColor(separatorGrey());
  line->setUserInteractionEnabled(false);
  return line;
}

}  // namespace

UIAlertController::UIAlertController(std::string title, std::string message,
                                     UIAlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
  setTitle(std::move(title));
  setModalTransitionStyle(UIModalTransitionStyleCrossDissolve);
  // Over full screen keeps the presenting screen visible underneath, which the translucent
  // backdrop from loadView relies on.
  setModalPresentationStyle(UIModalPresentationOverFullScreen);
}

std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(
    std::string title, std::string message, UIAlertControllerStyle style) {
  return std::make_shared<UIAlertController>(std::move(title), std::move(message), style);
}

// Null actions are dropped here, which is why the layout and cancel code can dereference every
// entry of actions_ without checking.
void UIAlertController::addAction(UIAlertActionPtr action) {
  if (action) actions_.push_back(std::move(action));
}

void UIAlertController::addTextFieldWithConfigurationHandler(
    const std::function<void(UITextField&)>& configure) {
  auto field = std::make_shared<UITextField>();
  field->setBorderStyle(UITextBorderStyleLine);
  field->layer().setBorderColor(separatorGrey());
  field->layer().setBorderWidth(0.5);
  field->setBackgroundColor(UIColor::whiteColor());
  field->setFont(UIFont::systemFontOfSize(13));
  // Runs after the defaults above, so the caller's border, colour or font wins. The field joins
  // textFields_ only once the handler has returned.
  if (configure) configure(*field);
  textFields_.push_back(std::move(field));
}

// Asks for view() first so that the buttons exist, then matches by object identity, not by title.
// The loop is bounded by both vectors because an action added after loading has no button; such an
// action, or one from another alert, gives null.
std::shared_ptr<UIButton> UIAlertController::buttonForAction(const UIAlertAction* action) {
  view();
  for (std::size_t i = 0; i < actions_.size() && i < buttons_.size(); ++i) {
    if (actions_[i].get() == action) return buttons_[i];
  }
  return nullptr;
}

UIViewPtr UIAlertController::cardView() {
  view();
  return card_;
}

void UIAlertController::loadView() {
  auto backdrop = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
  backdrop->setBackgroundColor(UIColor::colorWithWhite(0, 0.4));
  backdrop->setOpaque(false);
  // Must come before layoutCard, which measures view()->bounds() to place the card.
  setView(backdrop);

  // The height of 100 is provisional: layoutCard or layoutSheet replaces the whole frame once the
  // content has been measured.
  card_ = std::make_shared<UIView>(CGRectMake(0, 0, kCardWidth, 100));
  card_->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
  card_->layer().setCornerRadius(13);
  card_->setClipsToBounds(true);
  card_->setAutoresizingMask(
      UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
      UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
  backdrop->addSubview(card_);
  if (style_ == UIAlertControllerStyleActionSheet) {
    // A tap on the dimmed screen outside the sheet is the system's cancel.
    std::weak_ptr<UIAlertController> weakSheet =
        std::static_pointer_cast<UIAlertController>(shared_from_this());
    auto outside = std::make_shared<UITapGestureRecognizer>([weakSheet](UIGestureRecognizer& tap) {
      auto sheet = weakSheet.lock();
      if (!sheet || tap.state() != UIGestureRecognizerStateEnded) return;
      // Tested in the card's own coordinates. For a sheet the card spans both blocks, so a tap in
      // the gap between the buttons and the cancel block counts as inside and does nothing.
      CGPoint p = tap.locationInView(sheet->card_.get());
      if (!CGRectContainsPoint(sheet->card_->bounds(), p)) sheet->cancelBySystem();
    });
    backdrop->addGestureRecognizer(outside);
  }

  // Starting from empty keeps buttons_[i] matched to actions_[i] if the view is ever loaded again.
  buttons_.clear();
  std::weak_ptr<UIAlertController> weakSelf =
      std::static_pointer_cast<UIAlertController>(shared_from_this());
  for (const auto& action : actions_) {
    auto button = std::make_shared<UIButton>();
    button->setTitle(action->title(), UIControlStateNormal);
    button->setTitleColor(action->style() == UIAlertActionStyleDestructive
                              ? UIColor::colorWithRed(1, 59 / 255.0, 48 / 255.0, 1)
                              : buttonBlue(),
                          UIControlStateNormal);
    button->setTitleColor(UIColor::colorWithWhite(0.6, 1), UIControlStateDisabled);
    button->titleLabel()->setFont(action->style() == UIAlertActionStyleCancel
                                      ? UIFont::boldSystemFontOfSize(17)
                                      : UIFont::systemFontOfSize(17));
    // The flag is copied at this moment. chooseAction tests the action itself again, so one
    // disabled later does nothing when its button is tapped.
    button->setEnabled(action->isEnabled());
    std::weak_ptr<UIAlertAction> weakAction = action;
    // Both captures are weak: the controller holds the button through buttons_, so a strong self
    // in the button's callback would keep the alert alive for good.
    button->addTarget(
        [weakSelf, weakAction](UIControl&) {
          auto self = weakSelf.lock();
          auto chosen = weakAction.lock();
          if (self && chosen) self->chooseAction(chosen);
        },
        UIControlEventTouchUpInside);
    buttons_.push_back(button);
  }
  layoutCard();
}

// Stacks the content from y = 0 inside the card, then places the card against the bottom edge once
// its height is known. The width leaves kSheetMargin on each side up to a limit of 400: a
// 375-point screen gives 359, a 768-point one gives 400.
void UIAlertController::layoutSheet() {
  const bool dark = sheetStyle_ != UIActionSheetStyleDefault;
  const CGRect screen = view()->bounds();
  const CGFloat width = std::min<CGFloat>(screen.size.width - 2 * kSheetMargin, 400);
  UIColorPtr groupColor =
      dark ? UIColor::colorWithWhite(0.12, sheetStyle_ == UIActionSheetStyleBlackOpaque ? 1 : 0.92)
           : UIColor::colorWithWhite(0.97, 0.95);
  UIColorPtr lineColor = dark ? UIColor::colorWithWhite(1, 0.15) : separatorGrey();
  // The card becomes an invisible holder here. The group and the cancel block have their own
  // colour and rounded corners, and the gap between them has to show the dimmed screen.
  card_->setBackgroundColor(UIColor::clearColor());
  card_->layer().setCornerRadius(0);
  card_->setClipsToBounds(false);

  auto block = [&](CGFloat y) {
    // Made with zero height; the caller sets the real frame when it knows how much the block
    // holds.
    auto view = std::make_shared<UIView>(CGRectMake(0, y, width, 0));
    view->setBackgroundColor(groupColor);
    view->layer().setCornerRadius(13);
    view->setClipsToBounds(true);
    card_->addSubview(view);
    return view;
  };
  auto group = block(0);
  CGFloat y = 0;
  auto addLabel = [&](const std::string& text, UIFontPtr font) {
    auto label = std::make_shared<UILabel>();
    label->setText(text);
    label->setFont(font);
    label->setNumberOfLines(0);
    label->setTextAlignment(NSTextAlignmentCenter);
    label->setTextColor(UIColor::colorWithWhite(dark ? 0.75 : 0.45, 1));
    const CGFloat textWidth = width - 2 * kSideMargin;
    const CGSize size = label->sizeThatFits(CGSizeMake(textWidth, 0));
    label->setFrame(CGRectMake(kSideMargin, y, textWidth, std::ceil(size.height)));
    group->addSubview(label);
    y += std::ceil(size.height) + 4;
  };
  // Text gets 14 points above and 10 more below. A lone title 16 high sits at 14, moves y to 34
  // and then to 44. Without any text y stays 0, and the y > 0 test below then leaves out the line
  // above the first button.
  if (!title().empty() || !message_.empty()) y += 14;
  if (!title().empty()) addLabel(title(), UIFont::boldSystemFontOfSize(13));
  if (!message_.empty()) addLabel(message_, UIFont::systemFontOfSize(13));
  if (y > 0) y += 10;
  std::shared_ptr<UIButton> cancel;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const auto& button = buttons_[i];
    const UIAlertActionStyle style = actions_[i]->style();
    // Only the first cancel-style button is set aside for the separate block; any further one
    // stays in the group in its place.
    if (style == UIAlertActionStyleCancel && !cancel) {
      cancel = button;
      continue;
    }
    // Destructive titles keep their red on the dark look; the others would be blue on near-black,
    // so they turn white.
    if (dark && style != UIAlertActionStyleDestructive) {
      button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    }
    button->titleLabel()->setFont(UIFont::systemFontOfSize(20));
    if (y > 0) {
      UIViewPtr line = separator(CGRectMake(0, y, width, 0.5));
      line->setBackgroundColor(lineColor);
      group->addSubview(line);
    }
    button->setFrame(CGRectMake(0, y, width, kSheetButtonHeight));
    group->addSubview(button);
    y += kSheetButtonHeight;
  }
  group->setFrame(CGRectMake(0, 0, width, y));
  // Happens when there is no text and no button other than cancel. The cancel block then starts at
  // 0 with no gap above it.
  if (y == 0) group->setHidden(true);
  CGFloat height = y;
  if (cancel) {
    // Two plain buttons without text make y = 114, so the cancel block starts at 122 and the whole
    // card is 179 high.
    const CGFloat top = y > 0 ? y + kSheetMargin : 0;
    auto cancelBlock = block(top);
    if (dark) cancelBlock->setBackgroundColor(groupColor);
    if (dark) cancel->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    cancel->titleLabel()->setFont(UIFont::boldSystemFontOfSize(20));
    cancel->setFrame(CGRectMake(0, 0, width, kSheetButtonHeight));
    cancelBlock->setFrame(CGRectMake(0, top, width, kSheetButtonHeight));
    cancelBlock->addSubview(cancel);
    height = top + kSheetButtonHeight;
  }
  // With a status area taller than 20 the sheet sits 34 points higher. Otherwise, on a 375x667
  // screen, a card 179 high lands at x = 8 and y = 667 - 8 - 179 = 480.
  const CGFloat bottom = UINavigationBar::statusAreaHeight() > 20 ? 34 : 0;
  card_->setFrame(CGRectMake(std::round((screen.size.width - width) / 2),
                             screen.size.height - bottom - kSheetMargin - height, width, height));
}

// Handles both styles: sheets go to layoutSheet, and the rest lays out the centred card. y runs
// down the card through labels, fields and buttons, and its final value is the card's height.
void UIAlertController::layoutCard() {
  if (style_ == UIAlertControllerStyleActionSheet) {
    layoutSheet();
    return;
  }
  const CGFloat textWidth = kCardWidth - 2 * kSideMargin;
  CGFloat y = kTopMargin;
  auto addLabel = [&](const std::string& text, UIFontPtr font) {
    auto label = std::make_shared<UILabel>();
    label->setText(text);
    label->setFont(font);
    label->setNumberOfLines(0);
    label->setTextAlignment(NSTextAlignmentCenter);
    label->setTextColor(UIColor::blackColor());
    const CGSize size = label->sizeThatFits(CGSizeMake(textWidth, 0));
    // Rounded up so that a fractional text height cannot cut off the last line.
    label->setFrame(CGRectMake(kSideMargin, y, textWidth, std::ceil(size.height)));
    card_->addSubview(label);
    y += std::ceil(size.height) + 2;
  };
  if (!title().empty()) addLabel(title(), UIFont::boldSystemFontOfSize(17));
  if (!message_.empty()) addLabel(message_, UIFont::systemFontOfSize(13));
  for (const auto& field : textFields_) {
    y += 10;
    field->setFrame(CGRectMake(kSideMargin, y, textWidth, kFieldHeight));
    card_->addSubview(field);
    y += kFieldHeight;
  }
  y += kTopMargin;

  // Holds indexes into buttons_ and actions_. Only this list is reordered, since the two vectors
  // must stay parallel for buttonForAction.
  std::vector<std::size_t> order(buttons_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const bool sideBySide = buttons_.size() == 2;
  // For OK then Cancel the order becomes 1, 0, which puts Cancel on the left; when Cancel was
  // added first, the order already fits.
  if (sideBySide && actions_[1]->style() == UIAlertActionStyleCancel) std::swap(order[0], order[1]);
  if (!sideBySide) {
    // Stacked: the cancel button goes last, as the platform puts it.
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) {
      return actions_[i]->style() != UIAlertActionStyleCancel;
    });
  }
  if (!buttons_.empty()) card_->addSubview(separator(CGRectMake(0, y, kCardWidth, 0.5)));
  if (sideBySide) {
    const CGFloat half = kCardWidth / 2;
    buttons_[order[0]]->setFrame(CGRectMake(0, y, half, kButtonHeight));
    buttons_[order[1]]->setFrame(CGRectMake(half, y, half, kButtonHeight));
    card_->addSubview(separator(CGRectMake(half, y, 0.5, kButtonHeight)));
    card_->addSubview(buttons_[order[0]]);
    card_->addSubview(buttons_[order[1]]);
    y += kButtonHeight;
  } else {
    for (std::size_t n = 0; n < order.size(); ++n) {
      if (n > 0) card_->addSubview(separator(CGRectMake(0, y, kCardWidth, 0.5)));
      buttons_[order[n]]->setFrame(CGRectMake(0, y, kCardWidth, kButtonHeight));
      card_->addSubview(buttons_[order[n]]);
      y += kButtonHeight;
    }
  }
  const CGRect bounds = view()->bounds();
  // Rounded to whole points to keep the edges sharp. On a 375x667 screen a card 107 high goes to x
  // = 53 (from 52.5) and y = 280.
  card_->setFrame(CGRectMake(std::round((bounds.size.width - kCardWidth) / 2),
                             std::round((bounds.size.height - y) / 2), kCardWidth, y));
}

void UIAlertController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  // An alert already answered while it was still appearing must not take the focus back.
  if (resolved_) return;
  // The alert never records itself, or it would later hand the focus back to itself.
  if (auto previous = currentFirstResponder(); previous.get() != this)
    previousResponder_ = previous;
  if (!textFields_.empty()) {
    textFields_.front()->becomeFirstResponder();
  } else {
    becomeFirstResponder();  // so Escape reaches the alert
  }
}

void UIAlertController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  // However it goes (a button, or closed by code), typing must not reach a hidden alert.
  giveBackFirstResponder();
}

// The gate for every way of answering. A subclass that overrides cancelBySystem should act only
// when this returns true. Focus goes back at once, before the closing animation, so keys typed
// meanwhile do not reach the alert.
bool UIAlertController::resolve() {
  if (resolved_) return false;
  resolved_ = true;
  giveBackFirstResponder();
  return true;
}

// The alert's own responders resign first; only then does an empty currentFirstResponder mean that
// nobody else has taken the focus. The stored responder is cleared, so the second call, from
// viewWillDisappear after resolve, does not hand the focus over again.
void UIAlertController::giveBackFirstResponder() {
  for (const auto& field : textFields_) field->resignFirstResponder();
  resignFirstResponder();
  // As on the phone, whoever had the keys and the shakes before the alert has them again: the
  // result screen would otherwise stop hearing shakes after its first alert.
  auto previous = previousResponder_.lock();
  previousResponder_.reset();
  if (previous && !currentFirstResponder()) previous->becomeFirstResponder();
}

void UIAlertController::chooseAction(const UIAlertActionPtr& action) {
  // resolve comes last in the test on purpose: a null or disabled action must not use up the
  // alert's only answer.
  if (!action || !action->isEnabled() || !resolve()) return;
  auto self = std::static_pointer_cast<UIAlertController>(shared_from_this());
  // Capturing self keeps the alert alive until the handler has run, even if the presenter has
  // already let go of it.
  dismissViewController(true, [self, action] {
    if (action->handler()) action->handler()(*action);
  });
}

// Closes the alert even when it has no cancel-style action; in that case no handler runs.
void UIAlertController::cancelBySystem() {
  if (!resolve()) return;
  UIAlertActionPtr cancel;
  for (const auto& action : actions_) {
    if (action->style() == UIAlertActionStyleCancel) cancel = action;
  }
  auto self = std::static_pointer_cast<UIAlertController>(shared_from_this());
  dismissViewController(true, [self, cancel] {
    if (cancel && cancel->handler()) cancel->handler()(*cancel);
  });
}

void UIAlertController::keyPressed(const std::string& keyName) {
  // Escape stops here; other keys go on to the base class.
  if (keyName == "Escape") {
    cancelBySystem();
    return;
  }
  UIViewController::keyPressed(keyName);
}
