#pragma once
// A share action: something the share sheet offers for its items. The sheet asks each action
// whether it can act on the items, shows its title and image, and after the user chose it and
// the sheet has gone, prepares and performs it; the action reports when it is done.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/UIImage.h"

class UIViewController;

using UIActivityType = std::string;
// The system's own actions, by the platform's type names.
extern const UIActivityType UIActivityTypeMail;
extern const UIActivityType UIActivityTypeSaveToCameraRoll;
extern const UIActivityType UIActivityTypeCopyToPasteboard;
extern const UIActivityType UIActivityTypePrint;
extern const UIActivityType UIActivityTypeAssignToContact;

// One thing to share: a URL (a "file://" URL or a web address), an image or a text.
struct UIActivityItem {
  static UIActivityItem url(std::string url) { return {std::move(url), nullptr, {}}; }
  static UIActivityItem image(UIImagePtr image) { return {{}, std::move(image), {}}; }
  static UIActivityItem text(std::string text) { return {{}, nullptr, std::move(text)}; }
  std::string urlString;
  UIImagePtr imageValue;
  std::string textValue;
};

class UIActivity : public std::enable_shared_from_this<UIActivity> {
 public:
  virtual ~UIActivity() = default;

  virtual UIActivityType activityType() const { return {}; }
  virtual std::string activityTitle() const { return {}; }
  // Null: the sheet draws a plain tile with the title's first letter.
  virtual UIImagePtr activityImage() const { return nullptr; }
  virtual bool canPerformWithActivityItems(const std::vector<UIActivityItem>& items) const {
    return false;
  }
  virtual void prepareWithActivityItems(const std::vector<UIActivityItem>& items) {}
  // A screen of the action's own, presented once the sheet has gone; null for none.
  virtual std::shared_ptr<UIViewController> activityViewController() { return nullptr; }
  // Runs the action; it must call activityDidFinish when done. The default finishes at once,
  // not completed.
  virtual void performActivity() { activityDidFinish(false); }

  // Reports the action done to the sheet's completion handler; only the first report counts.
  void activityDidFinish(bool completed);
  // The same with what the action made (the saved file's URL, ...) and, when it failed, why:
  // the words the sheet's presenter shows the user.
  void activityDidFinish(bool completed, std::vector<UIActivityItem> returnedItems,
                         std::string activityError);
  // The sheet that offers the action waits for its report through this.
  using FinishHandler = std::function<void(bool completed, const std::vector<UIActivityItem>&,
                                           const std::string& activityError)>;
  void setFinishHandler(FinishHandler handler) { finishHandler_ = std::move(handler); }
  void setFinishHandler(std::function<void(bool completed)> handler) {
    finishHandler_ = [handler = std::move(handler)](bool completed,
                                                    const std::vector<UIActivityItem>&,
                                                    const std::string&) { handler(completed); };
  }

 private:
  FinishHandler finishHandler_;
};

using UIActivityPtr = std::shared_ptr<UIActivity>;
