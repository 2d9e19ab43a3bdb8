/*
 * Shows a share sheet and runs the action the user picks. loadView asks offeredActivities which
 * actions suit the items and builds a row for each, plus a Cancel row. A tap ends in
 * chooseActivity or cancel, and resolved_ lets only the first of them through. Both dismiss the
 * sheet first and do the rest in the dismissal's callback, working from copies so that they don't
 * depend on the controller still being there. The chosen action is prepared, then performed or
 * given its own screen, and its finish report travels through the finish handler to the completion
 * handler.
 */
#include "platform/ui/UIActivityViewController.h"

#include <algorithm>
#include <cstdio>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/PicturesFolder.h"
#include "platform/ui/DesktopHandoff.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIPasteboard.h"

const UIActivityType UIActivityTypeMail = "com.apple.UIKit.activity.Mail";
const UIActivityType UIActivityTypeSaveToCameraRoll = "com.apple.UIKit.activity.SaveToCameraRoll";
const UIActivityType UIActivityTypeCopyToPasteboard = "com.apple.UIKit.activity.CopyToPasteboard";
const UIActivityType UIActivityTypePrint = "com.apple.UIKit.activity.Print";
const UIActivityType UIActivityTypeAssignToContact = "com.apple.UIKit.activity.AssignToContact";

void UIActivity::activityDidFinish(bool completed) { activityDidFinish(completed, {}, {}); }

void UIActivity::activityDidFinish(bool completed, std::vector<UIActivityItem> returnedItems,
                                   std::string activityError) {
  if (!finishHandler_) return;
  // The handler is taken out before it is called, so a second report, even one made from inside
  // the handler, finds none and stops at the check above. The explicit null is needed because a
  // moved-from std::function has no guaranteed state.
  auto handler = std::move(finishHandler_);
  finishHandler_ = nullptr;
  handler(completed, returnedItems, activityError);
}

void UIActivityViewController::setCompletionWithItemsHandler(CompletionWithItemsHandler handler) {
  // Wrapping an empty handler would give a completion_ that looks set but throws when called, so
  // null is passed on as null.
  if (!handler) {
    completion_ = nullptr;
    return;
  }
  completion_ = [handler = std::move(handler)](const UIActivityType& type, bool completed,
                                               const std::vector<UIActivityItem>&,
                                               const std::string&) { handler(type, completed); };
}

namespace {

// Local paths of the items that are file URLs, in item order. A path for which no content type is
// found is left out.
std::vector<std::string> existingFiles(const std::vector<UIActivityItem>& items) {
  std::vector<std::string> paths;
  for (const auto& item : items) {
    const std::string path = pathFromFileURL(item.urlString);
    if (!path.empty() && !contentTypeOfFile(path).empty()) paths.push_back(path);
  }
  return paths;
}

// The photo library's counterpart: a new JPEG in the user's Pictures folder.
class SaveImageActivity : public UIActivity {
 public:
  UIActivityType activityType() const override { return UIActivityTypeSaveToCameraRoll; }
  std::string activityTitle() const override { return "Save Image"; }
  bool canPerformWithActivityItems(const std::vector<UIActivityItem>& items) const override {
    for (const auto& item : items) {
      if (item.imageValue) return true;
    }
    for (const auto& path : existingFiles(items)) {
      // rfind with position 0 only tests the start of the string, so "image/png" matches and a
      // type with "image/" further in does not.
      if (contentTypeOfFile(path).rfind("image/", 0) == 0) return true;
    }
    return false;
  }
  // An image held in memory wins over image files, wherever each stands in the list. Otherwise the
  // first file that loads as an image is used, and image_ stays null if none does.
  void prepareWithActivityItems(const std::vector<UIActivityItem>& items) override {
    image_ = nullptr;
    for (const auto& item : items) {
      if (item.imageValue) {
        image_ = item.imageValue;
        return;
      }
    }
    for (const auto& path : existingFiles(items)) {
      if ((image_ = UIImage::imageWithContentsOfFile(path))) return;
    }
  }
  void performActivity() override {
    const PicturesSave save = saveImageToPicturesFolder(image_);
    image_ = nullptr;
    if (!save.saved()) {
      std::fprintf(stderr, "Save Image: the image could not be saved: %s\n", save.why.c_str());
      activityDidFinish(false, {}, save.why);
      return;
    }
    const std::string path = stringByAppendingPathComponent(save.folder, save.name);
    std::fprintf(stderr, "Save Image: saved %s\n", path.c_str());
    // The new file's URL goes back as a returned item, so the completion handler can learn where
    // the image was saved.
    activityDidFinish(true, {UIActivityItem::url(fileURLFromPath(path))}, {});
  }

 private:
  UIImagePtr image_;
};

// Texts and web addresses among the items, one a line: the body of a shared mail and what Copy
// puts on the clipboard.
std::string sharedText(const std::vector<UIActivityItem>& items) {
  std::string text;
  for (const auto& item : items) {
    std::string part = item.textValue;
    // An item's text takes precedence over its address, and file URLs are left out because their
    // paths are no use as text. The items "Hello", a file URL and a web address give "Hello", a
    // line break and the web address, with no break at the end.
    if (part.empty() && !item.urlString.empty() && pathFromFileURL(item.urlString).empty())
      part = item.urlString;
    if (part.empty()) continue;
    if (!text.empty()) text += '\n';
    text += part;
  }
  return text;
}

bool hasImage(const std::vector<UIActivityItem>& items) {
  for (const auto& item : items)
    if (item.imageValue) return true;
  return false;
}

// Mail: the default mail application, the shared texts and links in the body, the shared
// files attached, and shared images attached as JPEG files written for the purpose.
class MailActivity : public UIActivity {
 public:
  UIActivityType activityType() const override { return UIActivityTypeMail; }
  std::string activityTitle() const override { return "Mail"; }
  bool canPerformWithActivityItems(const std::vector<UIActivityItem>& items) const override {
    return canComposeMail() && (!existingFiles(items).empty() || !sharedText(items).empty());
  }
  void prepareWithActivityItems(const std::vector<UIActivityItem>& items) override {
    // Starts from a fresh message so that nothing from an earlier preparation is sent again.
    message_ = MailMessage();
    message_.body = sharedText(items);
    message_.attachments = existingFiles(items);
    if (!hasImage(items)) return;
    const std::string folder = temporaryDirectory();
    int n = 0;
    for (const auto& item : items) {
      if (!item.imageValue || folder.empty()) continue;
      // Numbering starts at 1 for each preparation, so the names are shared-1.jpg, shared-2.jpg
      // and so on. An image that can't be written is left out of the mail without stopping the
      // others.
      const std::string path = folder + "shared-" + std::to_string(++n) + ".jpg";
      if (writeFileAtomically(path, UIImageJPEGRepresentation(item.imageValue, 0.9)))
        message_.attachments.push_back(path);
    }
  }
  void performActivity() override { activityDidFinish(composeMail(message_)); }

 private:
  MailMessage message_;
};

// Copy: the texts and links on the desktop clipboard, or the first image when there are none
// (the clipboard holds one thing at a time).
class CopyActivity : public UIActivity {
 public:
  UIActivityType activityType() const override { return UIActivityTypeCopyToPasteboard; }
  std::string activityTitle() const override { return "Copy"; }
  bool canPerformWithActivityItems(const std::vector<UIActivityItem>& items) const override {
    return !sharedText(items).empty() || hasImage(items);
  }
  void prepareWithActivityItems(const std::vector<UIActivityItem>& items) override {
    text_ = sharedText(items);
    image_ = nullptr;
    // Text rules out the image, and performActivity relies on this: an empty text_ is its sign to
    // copy image_ instead.
    if (!text_.empty()) return;
    for (const auto& item : items) {
      if ((image_ = item.imageValue)) return;
    }
  }
  void performActivity() override {
    UIPasteboard& pasteboard = UIPasteboard::generalPasteboard();
    const bool copied = text_.empty() ? pasteboard.setImage(image_) : pasteboard.setString(text_);
    std::vector<UIActivityItem> returned;
    // The returned item is built before text_ and image_ are cleared below, since it is made from
    // them.
    if (copied)
      returned.push_back(text_.empty() ? UIActivityItem::image(image_)
                                       : UIActivityItem::text(text_));
    text_.clear();
    image_ = nullptr;
    activityDidFinish(copied, returned, copied ? "" : "The clipboard did not take it.");
  }

 private:
  std::string text_;
  UIImagePtr image_;
};

// A plain tile with the first letter of the title, for actions without an image of their own.
UIViewPtr letterTile(const std::string& title, CGRect frame) {
  auto tile = std::make_shared<UILabel>(frame);
  std::string letter;
  if (!title.empty()) {
    // Cuts after the first whole UTF-8 character, whose length shows in its first byte. "Copy"
    // starts with 0x43 and gives one byte; a title starting with "É" has 0xC3 and gives two.
    // Cutting inside a character would leave invalid text.
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(title[0]);
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    letter = title.substr(0, length);
  }
  tile->setText(letter);
  tile->setFont(UIFont::boldSystemFontOfSize(20));
  tile->setTextColor(UIColor::whiteColor());
  tile->setTextAlignment(NSTextAlignmentCenter);
  tile->setBackgroundColor(UIColor::colorWithRed(0.45, 0.5, 0.58, 1));
  tile->layer().setCornerRadius(8);
  tile->setClipsToBounds(true);
  return tile;
}

// Builds one tappable row. `bold` gives the Cancel look: centred blue text, and no letter tile
// when there is no image.
std::shared_ptr<UIControl> row(CGRect frame, const std::string& title, const UIImagePtr& image,
                               bool bold) {
  auto control = std::make_shared<UIControl>(frame);
  control->setBackgroundColor(UIColor::whiteColor());
  constexpr CGFloat side = 36;
  const CGFloat top = (frame.size.height - side) / 2;
  UIViewPtr icon;
  if (image) {
    auto view = std::make_shared<UIImageView>(image);
    view->setFrame(CGRectMake(16, top, side, side));
    view->setContentMode(UIViewContentModeScaleAspectFit);
    icon = view;
  } else if (!bold) {
    icon = letterTile(title, CGRectMake(16, top, side, side));
  }
  // Beside an icon the title starts at 64, which is 12 past the icon's right edge at 52. In a row
  // 300 wide it then has 220 of width, without an icon 268; both end 16 short of the right edge.
  auto label =
      std::make_shared<UILabel>(icon ? CGRectMake(64, 0, frame.size.width - 80, frame.size.height)
                                     : CGRectMake(16, 0, frame.size.width - 32, frame.size.height));
  label->setText(title);
  label->setFont(bold ? UIFont::boldSystemFontOfSize(20) : UIFont::systemFontOfSize(17));
  label->setTextColor(bold ? UIColor::colorWithRed(0, 122 / 255.0, 1, 1) : UIColor::blackColor());
  label->setTextAlignment(bold ? NSTextAlignmentCenter : NSTextAlignmentLeft);
  if (icon) {
    // The icon and label ignore touches so that the control itself receives them.
    icon->setUserInteractionEnabled(false);
    control->addSubview(icon);
  }
  label->setUserInteractionEnabled(false);
  control->addSubview(label);
  // The control stores these handlers, so a strong pointer to itself inside them would keep it
  // alive for good.
  std::weak_ptr<UIControl> weak = control;
  auto shade = [weak](UIColorPtr colour) {
    return [weak, colour](UIControl&) {
      if (auto self = weak.lock()) self->setBackgroundColor(colour);
    };
  };
  control->addTarget(shade(UIColor::colorWithWhite(0.85, 1)),
                     UIControlEventTouchDown | UIControlEventTouchDragEnter);
  // Each way a touch can leave or end turns the row white again; dragging back in shades it once
  // more.
  control->addTarget(shade(UIColor::whiteColor()),
                     UIControlEventTouchDragExit | UIControlEventTouchUpInside |
                         UIControlEventTouchUpOutside | UIControlEventTouchCancel);
  return control;
}

}  // namespace

UIActivityViewController::UIActivityViewController(std::vector<UIActivityItem> activityItems,
                                                   std::vector<UIActivityPtr> applicationActivities)
    : items_(std::move(activityItems)), applicationActivities_(std::move(applicationActivities)) {
  setModalTransitionStyle(UIModalTransitionStyleCrossDissolve);
  // The presenting screen is meant to stay visible through the translucent backdrop that loadView
  // makes.
  setModalPresentationStyle(UIModalPresentationOverFullScreen);
}

// The system actions are made anew on each call and come first, followed by the application's own
// in the order given. An excluded type is dropped before its action is asked about the items, and
// exclusion applies to the application's actions too.
std::vector<UIActivityPtr> UIActivityViewController::offeredActivities() const {
  std::vector<UIActivityPtr> offered;
  auto consider = [&](const UIActivityPtr& activity) {
    if (!activity) return;
    const UIActivityType type = activity->activityType();
    if (std::find(excluded_.begin(), excluded_.end(), type) != excluded_.end()) return;
    if (!activity->canPerformWithActivityItems(items_)) return;
    offered.push_back(activity);
  };
  consider(std::make_shared<MailActivity>());
  consider(std::make_shared<SaveImageActivity>());
  consider(std::make_shared<CopyActivity>());
  for (const auto& activity : applicationActivities_) consider(activity);
  return offered;
}

void UIActivityViewController::loadView() {
  const CGRect bounds = UIScreen::mainScreen().bounds();
  auto backdrop = std::make_shared<UIControl>(bounds);
  backdrop->setBackgroundColor(UIColor::colorWithWhite(0, 0.4));
  backdrop->setOpaque(false);
  // The view's handlers hold the controller weakly, because the controller owns the view and a
  // strong pointer would form a cycle.
  std::weak_ptr<UIActivityViewController> weakSelf =
      std::static_pointer_cast<UIActivityViewController>(shared_from_this());
  backdrop->addTarget(
      [weakSelf](UIControl&) {
        if (auto self = weakSelf.lock()) self->cancel();
      },
      UIControlEventTouchUpInside);
  setView(backdrop);

  const std::vector<UIActivityPtr> offered = offeredActivities();
  const CGFloat width = bounds.size.width - 2 * kMargin;
  const CGFloat listHeight = kRowHeight * static_cast<CGFloat>(offered.size());
  // From top to bottom: the list, a gap, the Cancel row and a bottom margin. Three actions take
  // four row heights and two margins; with none the list and its gap vanish, leaving one row and
  // one margin.
  const CGFloat height = listHeight + (offered.empty() ? 0 : kMargin) + kRowHeight + kMargin;
  sheet_ =
      std::make_shared<UIView>(CGRectMake(kMargin, bounds.size.height - height, width, height));
  sheet_->setBackgroundColor(UIColor::clearColor());
  sheet_->setOpaque(false);
  sheet_->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin |
                              UIViewAutoresizingFlexibleWidth);
  backdrop->addSubview(sheet_);

  if (!offered.empty()) {
    auto list = std::make_shared<UIView>(CGRectMake(0, 0, width, listHeight));
    list->layer().setCornerRadius(13);
    list->setClipsToBounds(true);
    list->setBackgroundColor(UIColor::whiteColor());
    sheet_->addSubview(list);
    CGFloat y = 0;
    for (const auto& activity : offered) {
      auto control = row(CGRectMake(0, y, width, kRowHeight), activity->activityTitle(),
                         activity->activityImage(), false);
      // The offered system actions live only in this row's action until chosen.
      control->addTarget(
          [weakSelf, activity](UIControl&) {
            if (auto self = weakSelf.lock()) self->chooseActivity(activity);
          },
          UIControlEventTouchUpInside);
      list->addSubview(control);
      // Lines go between rows only, so three rows get two. Each starts at 64, level with the
      // titles, and is added after its row so that it is drawn on top of it.
      if (y > 0) {
        auto line = std::make_shared<UIView>(CGRectMake(64, y, width - 64, 0.5));
        line->setBackgroundColor(UIColor::colorWithWhite(0.8, 1));
        line->setUserInteractionEnabled(false);
        list->addSubview(line);
      }
      y += kRowHeight;
    }
  }
  auto cancelRow =
      row(CGRectMake(0, height - kMargin - kRowHeight, width, kRowHeight), "Cancel", nullptr, true);
  cancelRow->layer().setCornerRadius(13);
  cancelRow->setClipsToBounds(true);
  cancelRow->addTarget(
      [weakSelf](UIControl&) {
        if (auto self = weakSelf.lock()) self->cancel();
      },
      UIControlEventTouchUpInside);
  sheet_->addSubview(cancelRow);
}

void UIActivityViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (!animated || !sheet_) return;
  const CGRect target = sheet_->frame();
  CGRect below = target;
  below.origin.y = view()->bounds().size.height;
  // The starting place below the screen is set without animation; otherwise the move down could
  // itself be animated. The sheet then slides up to the frame loadView gave it.
  UIView::performWithoutAnimation([&] { sheet_->setFrame(below); });
  UIView::animateWithDuration(
      kModalTransitionDuration, 0, UIViewAnimationOptionCurveEaseOut,
      [&] { sheet_->setFrame(target); }, nullptr);
}

void UIActivityViewController::chooseActivity(const UIActivityPtr& activity) {
  // A second tap during the dismissal, on a row, Cancel or the backdrop, has no effect.
  if (resolved_ || !activity) return;
  resolved_ = true;
  // The presenter is looked up while the sheet is still presented, because the callback needs it
  // to show the action's own screen.
  auto presenter = presentingViewController();
  auto items = items_;
  auto completion = completion_;
  dismissViewController(true, [activity, presenter, items, completion] {
    const UIActivityType type = activity->activityType();
    // Set before the action is prepared, so that a report made at any later point, even during
    // preparation, reaches the completion handler.
    activity->setFinishHandler([completion, type](bool completed,
                                                  const std::vector<UIActivityItem>& returned,
                                                  const std::string& error) {
      if (completion) completion(type, completed, returned, error);
    });
    activity->prepareWithActivityItems(items);
    if (auto screen = activity->activityViewController()) {
      // Once its screen is up, the action has to report for itself when it is done. If the screen
      // can't be shown, the action is reported as not completed, so the completion handler still
      // hears of it.
      if (presenter && presenter->presentViewController(screen, true)) return;
      std::fprintf(stderr, "%s: nowhere to show the action's screen\n", type.c_str());
      activity->activityDidFinish(false);
      return;
    }
    activity->performActivity();
  });
}

void UIActivityViewController::cancel() {
  if (resolved_) return;
  resolved_ = true;
  auto completion = completion_;
  dismissViewController(true, [completion] {
    // An empty type with completed false tells the completion handler that no action was chosen.
    if (completion) completion(UIActivityType(), false, {}, {});
  });
}
