/*
 * Keeps one process-wide record of the alert, progress, sheet, modal and share state that screens
 * ask for, so a caller can read it and answer in the user's place. The show functions fill the
 * record, and the choose functions look up a button or action by title and run its callback.
 * Modals are really added to the key window, and images are really written to disk. ToolStrip
 * stands apart from that record: it is a view that asks its callbacks for icons and selection.
 * Nothing here locks the state, so all calls belong on one thread.
 */
#include "app/KitSeams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "platform/foundation/FileSystem.h"
#include "platform/ui/UIWindow.h"

namespace kitseam {
namespace {
struct State {
  std::vector<AlertRecord> alerts;
  bool progress = false;
  std::unique_ptr<SheetRecord> sheet;
  UIViewControllerPtr modal;
  std::unique_ptr<ShareRecord> share;
};
// The static is built on first use, which avoids any dependence on the order in which globals are
// set up.
State& state() {
  static State s;
  return s;
}
}  // namespace

void showAlert(const std::string& title, const std::string& message) {
  std::fprintf(stderr, "alert: %s: %s\n", title.c_str(), message.c_str());
  state().alerts.push_back({title, message});
}

std::vector<AlertRecord>& alerts() { return state().alerts; }

void showProgress(UIView&, const std::string& status) { state().progress = true; }
void hideProgress() { state().progress = false; }
bool progressShown() { return state().progress; }

void showActionSheet(std::vector<std::string> buttons, std::function<void(int)> choose) {
  // Replaces a sheet that is still pending, whose callback then never runs. Pointers from
  // pendingSheet to the old sheet become invalid.
  state().sheet = std::make_unique<SheetRecord>(SheetRecord{std::move(buttons), std::move(choose)});
}

SheetRecord* pendingSheet() { return state().sheet.get(); }

// Takes the sheet out of the state before running its callback, so the callback can show another
// sheet without destroying the one being run. If two buttons share a title, the first wins; a
// title that is not found puts the sheet back.
bool chooseSheetButton(const std::string& title) {
  auto sheet = std::move(state().sheet);
  if (!sheet) return false;
  for (std::size_t i = 0; i < sheet->buttons.size(); ++i) {
    if (sheet->buttons[i] == title) {
      if (sheet->choose) sheet->choose(static_cast<int>(i));
      return true;
    }
  }
  state().sheet = std::move(sheet);
  return false;
}

void presentModal(const UIViewControllerPtr& controller) {
  auto window = UIWindow::keyWindow();
  if (!controller || !window) return;
  state().modal = controller;
  // Asking for the view loads it if needed, so it exists before the appearance calls and can be
  // sized to the window before it is added.
  UIViewPtr view = controller->view();
  view->setFrame(window->bounds());
  controller->viewWillAppear(true);
  window->addSubview(view);
  controller->viewDidAppear(true);
}

void dismissModal(UIViewController& controller) {
  // This copy keeps the controller alive until the function returns, since the record may be its
  // last owner. A controller other than the recorded one is ignored.
  auto keep = state().modal;
  if (!keep || keep.get() != &controller) return;
  if (controller.isViewLoaded()) controller.view()->removeFromSuperview();
  state().modal.reset();
  if (auto window = UIWindow::keyWindow()) {
    // The root view stayed in the window under the modal, so it is told to appear again and can
    // refresh what the modal changed.
    if (auto root = window->rootViewController()) root->viewWillAppear(true);
  }
}

UIViewControllerPtr presentedModal() { return state().modal; }

void share(const UIImagePtr& image, std::vector<ShareAction> actions) {
  // The system's own action of the share sheet.
  actions.push_back({"Save Image", [image] { saveImageToPictures(image); }});
  state().share = std::make_unique<ShareRecord>(ShareRecord{image, std::move(actions)});
}

ShareRecord* pendingShare() { return state().share.get(); }

bool chooseShareAction(const std::string& title) {
  // Taken out first for the same reason as in chooseSheetButton: an action may call share again.
  auto sheet = std::move(state().share);
  if (!sheet) return false;
  for (auto& action : sheet->actions) {
    if (action.title == title) {
      if (action.perform) action.perform();
      return true;
    }
  }
  state().share = std::move(sheet);
  return false;
}

std::string saveImageToPictures(const UIImagePtr& image) {
  std::vector<std::uint8_t> jpeg = UIImageJPEGRepresentation(image, 0.9);
  if (jpeg.empty()) return "";
  const char* configured = std::getenv("XDG_PICTURES_DIR");
  const char* home = std::getenv("HOME");
  std::string folder = configured && *configured ? configured
                       : home && *home           ? std::string(home) + "/Pictures"
                                                 : std::string();
  if (folder.empty()) return "";
  std::error_code ignored;
  // An error here is not reported by itself; a folder that could not be made shows up as a failed
  // write below, which returns an empty path.
  std::filesystem::create_directories(folder, ignored);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local);
  // The stamp is only exact to the second, so a second image saved within it gets " (2)" before
  // the extension, up to " (999)". A failed write ends the search instead of trying the next
  // number.
  for (int n = 1; n < 1000; ++n) {
    std::string name = std::string("Face Swap ") + stamp +
                       (n > 1 ? " (" + std::to_string(n) + ")" : std::string()) + ".jpg";
    std::string path = stringByAppendingPathComponent(folder, name);
    if (std::filesystem::exists(path, ignored)) continue;
    return writeFileAtomically(path, jpeg) ? path : std::string();
  }
  return "";
}

// Divides the width evenly: 5 items in 320 points get 64 each, and with 25-point icons a cell is
// at most 60 high. Icons and title colours are set only by reloadData, which must be called once
// the callbacks are in place.
ToolStrip::ToolStrip(CGRect frame, std::vector<Item> items, CGFloat iconSize)
    : UIView(frame), items_(std::move(items)), iconSize_(iconSize) {
  CGFloat cellWidth = items_.empty() ? 0 : frame.size.width / items_.size();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto cell = std::make_shared<UIButton>(CGRectMake(
        cellWidth * i, 0, cellWidth, std::min<CGFloat>(frame.size.height, iconSize_ + 35)));
    cell->setTitle(items_[i].title, UIControlStateNormal);
    cell->titleLabel()->setFont(UIFont::systemFontOfSize(9));
    std::int64_t tag = items_[i].tag;
    int index = static_cast<int>(i);
    cell->addTarget(
        [this, tag, index](UIControl&) {
          // Looked up at the moment of the tap, so clicked can be set or replaced after
          // construction.
          if (clicked) clicked(tag, index);
        },
        UIControlEventTouchUpInside);
    addSubview(cell);
    cells_.push_back(cell);
  }
}

void ToolStrip::reloadData() {
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    int index = static_cast<int>(i);
    bool on = selected && selected(index);
    UIImagePtr image = icon ? icon(index) : nullptr;
    // Icons are drawn large; the cell shows them in its icon box.
    if (image && image->size().width > iconSize_) {
      // Raising the scale shrinks the size in points and keeps every pixel: an icon 100 points
      // wide at scale 1 in a 25-point box gets scale 4. The height shrinks by the same ratio.
      image = UIImage::imageWithCGImage(image->CGImage(),
                                        image->scale() * image->size().width / iconSize_,
                                        image->imageOrientation());
    }
    cells_[i]->setImage(image, UIControlStateNormal);
    cells_[i]->setTitleColor(on && selectedTextColor ? selectedTextColor : textColor,
                             UIControlStateNormal);
    cells_[i]->setSelected(on);
  }
}

void reset() {
  State& s = state();
  s.alerts.clear();
  s.progress = false;
  s.sheet.reset();
  s.modal.reset();
  s.share.reset();
}

}  // namespace kitseam
