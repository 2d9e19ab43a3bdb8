#pragma once
// INTERIM SEAMS. The screens need the UI kit's alert, action sheet, progress overlay, icon
// tab bar, modal presentation and share sheet, which are being built beside them. Until each
// lands, the screens call it through the thin functions here, which do the least that keeps
// the flow working and observable (a record that tests and the headless runner read, a line on
// standard error). When a kit component lands, its function here is replaced by a call to it
// and the record by the component's own state; no screen code changes shape.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/UIImage.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIViewController.h"

namespace kitseam {

// Alert with an OK button (JQAlertView).
struct AlertRecord {
  std::string title;
  std::string message;
};
void showAlert(const std::string& title, const std::string& message);
std::vector<AlertRecord>& alerts();

// The shared progress overlay (sharedHUD) over `view`, with a status text.
void showProgress(UIView& view, const std::string& status);
void hideProgress();
bool progressShown();

// An action sheet with per-button callbacks; `choose` runs with the index of the tapped
// button. The pending sheet is kept until a button is chosen.
struct SheetRecord {
  std::vector<std::string> buttons;
  std::function<void(int)> choose;
};
void showActionSheet(std::vector<std::string> buttons, std::function<void(int)> choose);
// The sheet on screen, or null.
SheetRecord* pendingSheet();
// Chooses the button with that title; false when no sheet shows it.
bool chooseSheetButton(const std::string& title);

// Modal presentation: the controller's view over the whole window; dismissal removes it.
void presentModal(const UIViewControllerPtr& controller);
void dismissModal(UIViewController& controller);
UIViewControllerPtr presentedModal();

// The share sheet for an image with the screen's own actions (title and callback).
struct ShareAction {
  std::string title;
  std::function<void()> perform;
};
void share(const UIImagePtr& image, std::vector<ShareAction> actions);
struct ShareRecord {
  UIImagePtr image;
  std::vector<ShareAction> actions;
};
ShareRecord* pendingShare();
// Runs the action with that title and closes the sheet; false when no sheet offers it.
bool chooseShareAction(const std::string& title);

// Saving into the user's Pictures folder ($XDG_PICTURES_DIR, else ~/Pictures) as the share
// sheet's "Save Image" does; returns the saved file's path (its local identifier), or "".
std::string saveImageToPictures(const UIImagePtr& image);

// The icon tab bar: one cell per item (icon over title), each cell a button whose tap reports
// the item's tag and index. `icon` and `selected` are asked again on every reload.
class ToolStrip : public UIView {
 public:
  struct Item {
    std::string title;
    std::int64_t tag;
  };
  ToolStrip(CGRect frame, std::vector<Item> items, CGFloat iconSize = 25);
  std::function<UIImagePtr(int index)> icon;
  std::function<bool(int index)> selected;
  std::function<void(std::int64_t tag, int index)> clicked;
  UIColorPtr textColor;
  UIColorPtr selectedTextColor;
  void reloadData();

 private:
  std::vector<Item> items_;
  CGFloat iconSize_;
  std::vector<std::shared_ptr<UIButton>> cells_;
};

// Forgets every record (tests and the runner between runs).
void reset();

}  // namespace kitseam
