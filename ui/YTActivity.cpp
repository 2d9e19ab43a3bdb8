/*
 * Builds a sheet that slides up from the bottom of a dimmed full-screen view, with an optional
 * title, a grid of image buttons with captions, and an optional cancel button. initWithTitle
 * creates it, lays it out and starts the slide, and showInView then attaches it to a view. During
 * layout height_ grows from top to bottom and postionIndexNumber_ hands out button tags. A tapped
 * button sends its tag through didClickOnImageIndex and tappedCancel2 to close, and the delegate
 * hears of it only after the sheet is gone.
 */
#include "ui/YTActivity.h"

#include <cmath>

#include "faceswap/ImageOperations.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "ui/Xk2Device.h"

namespace {
CGFloat screenWidth() { return UIScreen::mainScreen().bounds().size.width; }
CGFloat screenHeight() { return UIScreen::mainScreen().bounds().size.height; }
// Two buttons sit at these slots rather than in the outer columns.
constexpr float kPairSlots[2] = {1.3f, 2.7f};

// Two items use the fixed slots 1.3 and 2.7 instead of their columns. `i` counts from 1 and must
// not exceed `n`, or the table would be read out of bounds.
float slotFor(int i, int n, int column) {
  if (n == 2) return kPairSlots[i - 1];
  return static_cast<float>(column);
}
}  // namespace

YTActivity::YTActivity(CGRect frame) : UIView(frame) {}

// Items count from 1 with three to a row: 1 to 3 give row 1, and 4 gives (4 + 2) / 3 = 2. Zero
// items give 0 rows.
int YTActivity::rowOf(int i) { return (i + 2) / 3; }

// Spreads out an incomplete last row. With n = 4, item 4 would be in column 1 but moves to the
// middle; with n = 5, item 4 stays in column 1 and item 5 moves from 2 to 3, leaving the middle
// free.
int YTActivity::columnOf(int i, int n) {
  int c = i % 3;
  if (c == 0) c = 3;
  if (c == 1 && i == n) return 2;
  if (c == 2 && i == n) return 3;
  return c;
}

// The factor 42.5 / 170 is a quarter, so four gaps share what the width leaves beyond 150 points:
// a width of 320 gives 42.5, and 375 gives 56.25.
float YTActivity::gapFor(CGFloat W) { return (static_cast<float>(W) - 150.0f) * 42.5f / 170.0f; }

std::shared_ptr<YTActivity> YTActivity::initWithTitle(
    const std::optional<std::string>& title, std::weak_ptr<YTActivityDelegate> delegate,
    const std::optional<std::string>& cancelButtonTitle,
    const std::vector<std::string>& ShareButtonTitles,
    const std::vector<std::string>& withShareButtonImagesName) {
  auto sheet = std::make_shared<YTActivity>(CGRectMake(0, 0, screenWidth(), screenHeight()));
  sheet->setBackgroundColor(UIColor::colorWithWhite(0, 0.5));
  sheet->setUserInteractionEnabled(true);
  // The sheet holds the recognizer and the recognizer holds this closure, so a strong pointer here
  // would keep the sheet alive forever.
  std::weak_ptr<YTActivity> weak = sheet;
  sheet->addGestureRecognizer(std::make_shared<UITapGestureRecognizer>([weak](auto&) {
    if (auto self = weak.lock()) self->tappedCancel();
  }));
  if (!delegate.expired()) sheet->delegate_ = std::move(delegate);
  // Runs here rather than in the constructor because the layout takes a shared pointer to the
  // sheet, which does not exist until make_shared has returned.
  sheet->creatButtonsWithTitle(title, cancelButtonTitle, ShareButtonTitles,
                               withShareButtonImagesName);
  return sheet;
}

// ---------------------------------------------------------------------------------------------
// Layout

std::shared_ptr<UILabel> YTActivity::creatTitleLabelWith(const std::string& title) {
  auto label = std::make_shared<UILabel>(CGRectMake(0, 15, screenWidth(), 35));
  label->setBackgroundColor(UIColor::clearColor());
  label->setTextAlignment(NSTextAlignmentCenter);
  label->setShadowColor(UIColor::blackColor());
  label->setShadowOffset(CGSizeMake(0, 0.8));
  label->setFont(UIFont::fontWithName("Helvetica-Bold", 14));
  label->setText(title);
  label->setTextColor(UIColor::whiteColor());
  label->setNumberOfLines(2);
  return label;
}

// Expects a whole column and an untitled sheet. The layout loop replaces this frame, because it
// may need a fractional slot or a place below the title.
std::shared_ptr<UIButton> YTActivity::creatShareButtonWithColumn(int row, int column) {
  float g = gapFor(screenWidth());
  return std::make_shared<UIButton>(CGRectMake((g + kButtonSide) * (column - 1) + g,
                                               kRowPitch * row - 50, kButtonSide, kButtonSide));
}

// Takes a slot instead of a column, so captions can follow the 1.3 and 2.7 positions. The label
// starts 50 points left of its button, which gives it more width than the button has.
std::shared_ptr<UILabel> YTActivity::creatShareLabelWithColumn(int row, float slot) {
  float g = gapFor(screenWidth());
  auto label = std::make_shared<UILabel>(
      CGRectMake((slot - 1) * (g + kButtonSide) + g - 50, kRowPitch * row, 150, 20));
  label->setTextAlignment(NSTextAlignmentCenter);
  label->setBackgroundColor(UIColor::clearColor());
  label->setFont(UIFont::fontWithName("Helvetica-Bold", 10));
  label->setTextColor(UIColor::whiteColor());
  return label;
}

std::shared_ptr<UIButton> YTActivity::creatCancelButtonWith(const std::string& cancelButtonTitle) {
  // The height grows with the bottom inset: 40 points on ordinary screens, and 40 + 1.5 * 34 = 91
  // on tall ones.
  auto button =
      std::make_shared<UIButton>(CGRectMake(0, 0, screenWidth(), 40 + 1.5 * bottomSafeInset()));
  button->setClipsToBounds(true);
  button->titleLabel()->setFont(UIFont::fontWithName("HelveticaNeue-Bold", 18));
  button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  button->setTitle(cancelButtonTitle, UIControlStateNormal);
  button->setBackgroundImage(
      imageWithColor(UIColor::colorWithRed(53 / 255.0, 53 / 255.0, 53 / 255.0, 0.6)),
      UIControlStateNormal);
  button->layer().setBorderColor(UIColor::colorWithRed(0, 0, 0, 0.8));
  button->layer().setBorderWidth(0.5);
  return button;
}

// Places everything from top to bottom in panel coordinates. Tags run without gaps, images first
// from 0 and cancel last, and tappedCancel2 relies on that order.
void YTActivity::creatButtonsWithTitle(const std::optional<std::string>& title,
                                       const std::optional<std::string>& cancelButtonTitle,
                                       const std::vector<std::string>& shareButtonTitles,
                                       const std::vector<std::string>& withShareButtonImagesName) {
  isHadTitle_ = isHadShareButton_ = isHadCancelButton_ = false;
  height_ = 0;
  postionIndexNumber_ = 0;
  const CGFloat W = screenWidth();
  std::weak_ptr<YTActivity> weak = std::static_pointer_cast<YTActivity>(sharedView());

  // Starts below the screen's lower edge with no height; the animation at the end moves it to its
  // final place.
  backGroundView_ = std::make_shared<UIView>(CGRectMake(0, screenHeight(), W, 0));
  backGroundView_->setBackgroundColor(UIColor::colorWithWhite(0, 0.8));
  backGroundView_->addGestureRecognizer(std::make_shared<UITapGestureRecognizer>([weak](auto&) {
    if (auto self = weak.lock()) self->tappedBackGroundView();
  }));
  addSubview(backGroundView_);

  if (title) {
    isHadTitle_ = true;
    backGroundView_->addSubview(creatTitleLabelWith(*title));
    // The title takes 65 points: the label ends at 50, which leaves 15 above the first row.
    height_ += 30 + 35;
  }
  float g = gapFor(screenWidth());
  auto tapAction = [weak](UIControl& sender) {
    if (auto self = weak.lock()) self->didClickOnImageIndex(sender);
  };

  const int images = static_cast<int>(withShareButtonImagesName.size());
  if (images > 0) {
    isHadShareButton_ = true;
    // Counts from 1 because rowOf and columnOf expect that; the image list and the tags count from
    // 0.
    for (int i = 1; i <= images; ++i) {
      int row = rowOf(i);
      int column = columnOf(i, images);
      float slot = slotFor(i, images, column);
      auto button = creatShareButtonWithColumn(row, column);
      button->setTag(postionIndexNumber_);
      button->addTarget(tapAction, UIControlEventTouchUpInside);
      button->setBackgroundImage(imageNamedRVL(withShareButtonImagesName[i - 1]),
                                 UIControlStateNormal);
      // height_ does not change inside the loop. Below a title it is 65, so row 1 starts at 65 and
      // each further row one kRowPitch lower. Without a title row 1 starts at kRowPitch - 50.
      CGFloat y = isHadTitle_ ? height_ + kRowPitch * row - kRowPitch : kRowPitch * row - 50;
      button->setFrame(CGRectMake((g + kButtonSide) * (slot - 1) + g, y, kButtonSide, kButtonSide));
      backGroundView_->addSubview(button);
      ++postionIndexNumber_;
    }
    const int captions = static_cast<int>(shareButtonTitles.size());
    for (int i = 1; i <= captions; ++i) {
      int row = rowOf(i);
      // Captions are arranged by their own count, so the two lists should be equally long. With 5
      // images and 4 captions, caption 4 would sit in column 2 while image 4 sits in column 1.
      int column = columnOf(i, captions);
      float slot = slotFor(i, captions, column);
      auto label = creatShareLabelWithColumn(row, slot);
      label->setText(shareButtonTitles[i - 1]);
      label->setTextAlignment(NSTextAlignmentCenter);
      if (isHadTitle_) {
        // Puts the caption 50 points below the top of its row's buttons, the same distance as in
        // the untitled layout.
        label->setFrame(CGRectMake((g + kButtonSide) * (slot - 1) + g - 50,
                                   height_ + 50 + kRowPitch * row - kRowPitch, 150, 20));
      }
      backGroundView_->addSubview(label);
    }
    int rows = rowOf(images);
    if (isHadTitle_) {
      height_ += kRowPitch * rows;
    } else {
      // The last caption starts at kRowPitch * rows and is 20 high, so 35 leaves 15 points below
      // it.
      height_ = kRowPitch * rows + 35;
    }
  }

  if (cancelButtonTitle) {
    isHadCancelButton_ = true;
    auto cancel = creatCancelButtonWith(*cancelButtonTitle);
    // The cancel button takes the next free tag, which is the number of images.
    cancel->setTag(postionIndexNumber_);
    cancel->addTarget(tapAction, UIControlEventTouchUpInside);
    CGRect f = cancel->frame();
    if (isHadTitle_ || isHadShareButton_) f.origin.y = height_;
    cancel->setFrame(f);
    height_ += f.size.height;
    backGroundView_->addSubview(cancel);
    ++postionIndexNumber_;
  }

  auto panel = backGroundView_;
  const double height = height_;
  // The closure holds the panel and copies of the sizes, so it does not depend on the sheet's
  // members.
  UIView::animateWithDuration(kSlideDuration, [panel, W, height] {
    panel->setFrame(CGRectMake(0, screenHeight() - height, W, height));
  });
}

// ---------------------------------------------------------------------------------------------
// Showing and closing

void YTActivity::showInView(UIView* view) {
  // The application's root view takes precedence and `view` is only the fallback. With neither of
  // them the sheet is not attached.
  UIViewPtr host;
  if (auto app = UIApplication::sharedApplication().delegate()) {
    if (app->window && app->window->rootViewController()) {
      host = app->window->rootViewController()->view();
    }
  }
  // Without an application root screen (a tool, a test) the caller's view still shows it.
  if (host) {
    host->addSubview(sharedView());
  } else if (view) {
    view->addSubview(sharedView());
  }
}

void YTActivity::didClickOnImageIndex(const UIControl& button) {
  tappedCancel2(static_cast<int>(button.tag()));
}

// Slides the panel out and fades the sheet, then removes it and calls `report`, in that order. The
// completion holds a strong pointer, so the sheet outlives its removal from the parent view until
// `report` has returned. If the animation did not finish, the sheet is neither removed nor
// reported.
void YTActivity::close(std::function<void()> report) {
  auto self = std::static_pointer_cast<YTActivity>(sharedView());
  auto panel = backGroundView_;
  const CGFloat W = screenWidth();
  UIView::animateWithDuration(
      kSlideDuration,
      [self, panel, W] {
        if (panel) panel->setFrame(CGRectMake(0, screenHeight(), W, 0));
        self->setAlpha(0);
      },
      [self, report = std::move(report)](bool finished) {
        if (!finished) return;
        self->removeFromSuperview();
        if (report) report();
      });
}

void YTActivity::tappedCancel2(int index) {
  std::weak_ptr<YTActivity> weak = std::static_pointer_cast<YTActivity>(sharedView());
  close([weak, index] {
    auto self = weak.lock();
    if (!self) return;
    auto d = self->delegate();
    if (!d) return;
    // Only a real cancel button reports cancel; without one the last image button is an
    // image button like the others.
    if (self->isHadCancelButton_ && index == self->postionIndexNumber_ - 1) {
      d->didClickOnCancelButton();
    } else {
      d->didClickOnImageIndex(index, static_cast<int>(self->tag()));
    }
  });
}

// Closes without telling the delegate, unlike a tap on the cancel button, which goes through
// tappedCancel2.
void YTActivity::tappedCancel() { close(nullptr); }
