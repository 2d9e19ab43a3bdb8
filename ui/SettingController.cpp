/*
 * Runs the settings screen and the actions behind its rows: rating, recommended apps, sharing,
 * feedback mail and the privacy policy. viewDidLoad() sets up colours and the Done button once,
 * while viewWillAppear() rebuilds the rows each time, and a tap reaches its action method through
 * a weak pointer. The mail composer is closed by its delegate call and the privacy page by its
 * cancel button, both handled here. The static helpers for disk space and stored integers keep
 * nothing in the controller: they use a process-wide reader and the user defaults.
 */
#include "ui/SettingController.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "faceswap/ImageOperations.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/UIFont.h"
#include "platform/ui/DesktopHandoff.h"
#include "platform/ui/StoreLinks.h"
#include "platform/ui/StoreRatingPrompt.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"
#include "ui/AppLinks.h"
#include "ui/ColorConfig.h"
#include "ui/JQAlertView.h"
#include "ui/OpenLink.h"
#include "ui/RecPopupPresenter.h"
#include "ui/ShareOutcome.h"
#include "ui/TintedImage.h"
#include "ui/WKWebViewControllerEx.h"

namespace {

std::string localized(const std::string& key) {
  return NSBundle::mainBundle().localizedStringForKey(key, "", "");
}

std::function<std::optional<DiskSpace>()>& diskSpaceReader() {
  static std::function<std::optional<DiskSpace>()> reader;
  return reader;
}

std::optional<DiskSpace> currentDiskSpace() {
  // An installed reader replaces the system call altogether: if it answers with no value, the real
  // disk is not tried.
  if (diskSpaceReader()) return diskSpaceReader()();
  return SettingController::readDiskSpace();
}

constexpr std::uint64_t kFreeReserve = 209715200;       // 200 MiB kept back
// One byte less than 250 MiB (262144000), because checkDiskSpace() compares with ">": exactly 250
// MiB free is not low.
constexpr std::uint64_t kLowDiskThreshold = 262143999;  // below 250 MiB counts as low

}  // namespace

// Shared by the settings screen and the privacy page, so their bars look alike. The clear shadow
// image stands in for the default line under the bar.
void styleModalNavigationBar(UINavigationController& navigation) {
  auto bar = navigation.navigationBar();
  bar->setTranslucent(true);
  bar->setBarStyle(UIBarStyleBlack);
  bar->setBackgroundColor(UIColor::clearColor());
  bar->setBackgroundImage(imageWithColor(ColorConfig::topBarColor()));
  bar->setShadowImage(imageWithColor(UIColor::clearColor()));
  bar->setTintColor(ColorConfig::topBarTintColor());
}

// Returns the settings screen itself, not the navigation controller that wraps it and is what gets
// presented. Null means the presenter refused, and both new controllers are then released here.
std::shared_ptr<SettingController> presentSettingController(UIViewController& presenter) {
  auto settings = std::make_shared<SettingController>();
  auto navigation = std::make_shared<UINavigationController>(settings);
  styleModalNavigationBar(*navigation);
  navigation->setModalPresentationStyle(UIModalPresentationFullScreen);
  if (!presenter.presentViewController(navigation, true)) return nullptr;
  return settings;
}

SettingController::SettingController() : StaticTableViewController(UITableViewStyleGrouped) {}

void SettingController::viewDidLoad() {
  StaticTableViewController::viewDidLoad();
  view()->setBackgroundColor(ColorConfig::mainColor());
  tableView()->setSeparatorColor(UIColor::colorWithWhite(0.3, 1));
  // The controller owns the button through its navigation item, so a strong capture in the handler
  // would keep the controller alive for good.
  std::weak_ptr<SettingController> weak =
      std::static_pointer_cast<SettingController>(shared_from_this());
  navigationItem()->setRightBarButtonItem(
      std::make_shared<UIBarButtonItem>(localized("Done"), UIBarButtonItemStylePlain, [weak] {
        if (auto self = weak.lock()) self->btnsave();
      }));
  setTitle(localized("Settings"));
  navigationItem()->setTitle(localized("Settings"));
}

void SettingController::viewWillAppear(bool animated) {
  std::printf("viewwill appear\n");
  std::fflush(stdout);
  StaticTableViewController::viewWillAppear(animated);
  if (UINavigationController* parent = navigationController()) {
    // This is the navigation controller's own item, not the one that viewDidLoad() gave the Done
    // button, so Done stays.
    parent->navigationItem()->setRightBarButtonItem(nullptr);
    parent->setTitle(localized("Settings"));
  }
  // Emptied first because this method runs at each appearance; otherwise a second appearance would
  // list both sections twice.
  removeAllSections();
  addRows();
  setFooterText("\n\n\n\n");
  tableView()->reloadData();
}

// Returns a closure that styles a cell later, so text and icon are captured by value and outlive
// this call. The text is a localisation key, looked up when the closure runs.
std::function<void(StaticTableViewCell&)> SettingController::rowLook(const std::string& text,
                                                                     const std::string& icon,
                                                                     bool fromResources) {
  std::weak_ptr<SettingController> weak =
      std::static_pointer_cast<SettingController>(shared_from_this());
  return [weak, text, icon, fromResources](StaticTableViewCell& cell) {
    cell.textLabel()->setText(localized(text));
    cell.setAccessoryType(UITableViewCellAccessoryNone);
    // The flag picks the loader that knows where the icon lives. A picture that is not found skips
    // the tinting and leaves the row with text only.
    UIImagePtr image = fromResources ? imageNamedRVL(icon) : UIImage::imageNamed(icon);
    cell.imageView()->setImage(image ? PQF_createTintedImage(image, ColorConfig::settingColor())
                                     : nullptr);
    cell.setBackgroundColor(ColorConfig::topBarColor());
    cell.textLabel()->setTextColor(ColorConfig::settingColor());
    // The rest of the look needs no controller; only the selection background is skipped once it
    // is gone.
    if (auto self = weak.lock()) self->cellSel(cell);
  };
}

void SettingController::addRows() {
  std::weak_ptr<SettingController> weak =
      std::static_pointer_cast<SettingController>(shared_from_this());
  // Turns a member function pointer into a tap handler. The inner closure copies weak and action
  // because the outer one ends with addRows(). While an action runs, the locked pointer keeps the
  // controller alive, even if that action closes the screen.
  auto act = [weak](void (SettingController::*action)()) {
    return [weak, action] {
      if (auto self = weak.lock()) ((*self).*action)();
    };
  };
  // Captures locals by reference, so the block has to run before addRows() returns.
  addSection([&](StaticTableSection& section) {
    section.setTitle(localized("Share"));
    section.addRow(rowLook("Rate us on the AppStore", "like2.png", false),
                   act(&SettingController::rateApp));
    section.addRow(rowLook("More apps you will love!", "gift.png", false),
                   act(&SettingController::showRecommendedApps));
    section.addRow(rowLook("Share with friends", "share2.png", false),
                   act(&SettingController::shareApp));
    section.addRow(rowLook("Send feedback", "email2.png", false),
                   act(&SettingController::sendFeedback));
  });
  addSection([&](StaticTableSection& section) {
    section.setTitle("");
    section.addRow(rowLook("Privacy Policy", "privacy.png", true),
                   act(&SettingController::showPrivacyPolicy));
  });
}

// Makes a new view for each cell, since a view can sit in only one superview at a time.
void SettingController::cellSel(UITableViewCell& cell) {
  auto selected = std::make_shared<UIView>();
  selected->setBackgroundColor(UIColor::blackColor());
  cell.setSelectedBackgroundView(selected);
}

// Stores nothing: it closes the screen through the navigation controller, which is what
// presentSettingController() presented. Without a navigation controller it does nothing.
void SettingController::btnsave() {
  if (UINavigationController* parent = navigationController()) parent->dismissViewController(true);
}
void SettingController::btncancel() { btnsave(); }
void SettingController::passwordDone() { btnsave(); }
void SettingController::passwordCancel() { btnsave(); }

// Closes what this screen has presented, here the privacy page, whereas btnsave() closes the
// settings themselves.
void SettingController::btnwk() { dismissViewController(true); }

// Shows title and message as given; only the button text is localised here.
void SettingController::alertWithTitle(const std::string& title, const std::string& msg) {
  JQAlertView::initWithTitle(title, msg, localized("OK"), "", nullptr, nullptr)->show();
}

void SettingController::rateApp() {
  StoreRatingPrompt& prompt = StoreRatingPrompt::shared();
  if (!prompt.rateApp()) alertLinkNotOpened(prompt.reviewURL());
}

void SettingController::showRecommendedApps() {
  RecPopupPresenter::showRec(std::static_pointer_cast<UIViewController>(shared_from_this()));
}

// A configured address wins. Otherwise the bundled page is returned as a file URL, so the web view
// is handed a URL in both cases.
std::string SettingController::privacyPolicyURL() {
  const std::string& address = AppLinks::shared().privacyPolicyAddress;
  if (!address.empty()) return address;
  return fileURLFromPath(
      stringByAppendingPathComponent(WKWebViewController::bundlePath(), "privacy.html"));
}

// Can be empty when storePageURL() gives no address for the configured id; shareApp() then leaves
// the link out.
std::string SettingController::storeLinkText() {
  const AppLinks& links = AppLinks::shared();
  return storePageURL(links.storeWebHost, links.appStoreId);
}

void SettingController::shareApp() {
  std::vector<UIActivityItem> items;
  const std::string link = storeLinkText();
  if (!link.empty()) items.push_back(UIActivityItem::text(link));
  // Without the cover picture the link goes alone.
  if (UIImagePtr cover = UIImage::imageNamed("cover.jpg"))
    items.push_back(UIActivityItem::image(cover));
  auto sheet = std::make_shared<UIActivityViewController>(items, std::vector<UIActivityPtr>{});
  // Set before offeredActivities() is asked below, since that answer decides whether Copy has to
  // come back.
  sheet->setExcludedActivityTypes({UIActivityTypeAssignToContact, UIActivityTypeCopyToPasteboard,
                                   UIActivityTypePrint, UIActivityTypeSaveToCameraRoll});
  // A desktop without a mail application would leave a sheet holding only Cancel: Copy then
  // stays, so the link can still be passed on.
  if (sheet->offeredActivities().empty())
    sheet->setExcludedActivityTypes(
        {UIActivityTypeAssignToContact, UIActivityTypePrint, UIActivityTypeSaveToCameraRoll});
  sheet->setCompletionWithItemsHandler(showShareOutcome);
  presentViewController(sheet, true);
}

// Tries the localised display name, then the plain one, then the bundle name. An empty display
// name counts as missing, so the search goes on; the result is empty only when the last step finds
// nothing either.
std::string SettingController::productName() {
  NSBundle& bundle = NSBundle::mainBundle();
  auto localizedName = bundle.localizedInfoDictionary().find("CFBundleDisplayName");
  if (localizedName != bundle.localizedInfoDictionary().end() && !localizedName->second.empty())
    return localizedName->second;
  auto displayName = bundle.infoDictionary().find("CFBundleDisplayName");
  if (displayName != bundle.infoDictionary().end() && !displayName->second.empty())
    return displayName->second;
  auto name = bundle.infoDictionary().find("CFBundleName");
  return name != bundle.infoDictionary().end() ? name->second : std::string();
}

// Gives the machine name, such as "x86_64". strnlen() bounds the read by the array, so it does not
// depend on a terminating NUL. If uname() fails, the feedback mail simply has a blank model.
std::string SettingController::deviceModel() {
  struct utsname info {};
  if (::uname(&info) != 0) return {};
  return std::string(info.machine, strnlen(info.machine, sizeof info.machine));
}

// The text is HTML, which is why sendFeedback() passes true with it: the <p> tags separate the
// entries and the final <br> leaves room for the user's comments.
std::string SettingController::feedbackBody() {
  const std::string version = NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion");
  return "Product: " + productName() + " <p> Version:" + version +
         " <p> Device model:" + deviceModel() +
         "<p> Operating system:" + UIDevice::currentDevice().systemVersion() +
         "<p> Comments:<p><br>";
}

void SettingController::sendFeedback() {
  auto mail = std::make_shared<MFMailComposeViewController>();
  // The composer does not close itself: mailComposeController() below dismisses it, so the
  // delegate has to be in place before it is presented.
  mail->setMailComposeDelegate(std::static_pointer_cast<SettingController>(shared_from_this()));
  if (!MFMailComposeViewController::canSendMail()) {
    // The phone would show nothing here; a desktop user would not know the row did anything.
    alertWithTitle("Message send failed",
                   "No mail application is set up on this computer. "
                   "Write to " +
                       AppLinks::shared().feedbackMailAddress + " from your mail program.");
    return;
  }
  mail->setToRecipients({AppLinks::shared().feedbackMailAddress});
  mail->setSubject(localized("General Feedback"));
  mail->setMessageBody(feedbackBody(), true);
  mail->setModalPresentationStyle(UIModalPresentationFullScreen);
  presentViewController(mail, true);
}

void SettingController::mailComposeController(MFMailComposeViewController&,
                                              MFMailComposeResult result, const std::string&) {
  // Stays empty for a cancelled mail or a saved draft, and the composer then closes without an
  // alert.
  std::string message;
  if (result == MFMailComposeResultSent) {
    message =
        "Thanks for taking the time to send comments and feedback. While we don't reply to every "
        "feedback, we may contact you for more details as we investigate.";
  } else if (result == MFMailComposeResultFailed) {
    message = "Message send failed";
  }
  // The composer goes first: an alert shown over it would go with it.
  std::weak_ptr<SettingController> weak =
      std::static_pointer_cast<SettingController>(shared_from_this());
  // The message is captured by value because the closure may run after this method has returned.
  dismissViewController(true, [weak, message] {
    if (auto self = weak.lock(); self && !message.empty()) self->alertWithTitle("", message);
  });
}

void SettingController::showPrivacyPolicy() {
  const std::string title = localized("Privacy Policy");
  auto viewer = std::make_shared<WKWebViewControllerEx>();
  auto navigation = std::make_shared<UINavigationController>(viewer);
  styleModalNavigationBar(*navigation);
  navigation->setModalPresentationStyle(UIModalPresentationFullScreen);
  viewer->setUrl(privacyPolicyURL());
  std::weak_ptr<SettingController> weak =
      std::static_pointer_cast<SettingController>(shared_from_this());
  // The button sits on the viewer's bar but calls the settings screen, which presented the page
  // and so is the one to dismiss it.
  viewer->navigationItem()->setRightBarButtonItem(std::make_shared<UIBarButtonItem>(
      imageNamedRVL("cancel.png"), UIBarButtonItemStylePlain, [weak] {
        if (auto self = weak.lock()) self->btnwk();
      }));
  viewer->setTitle(title);
  viewer->navigationItem()->setTitle(title);
  presentViewController(navigation, true);
}

// Synchronises after each write, so the value is not left waiting for a later flush.
void SettingController::setInt(std::int32_t value, const std::string& key) {
  NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
  defaults.setInteger(value, key);
  defaults.synchronize();
}

// The store holds 64-bit integers, so a value may not fit: 3000000000 comes back as 2147483647
// instead of wrapping to a negative number.
std::int32_t SettingController::getInt(const std::string& key) {
  const std::int64_t value = NSUserDefaults::standardUserDefaults().integerForKey(key);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// Uses binary units under the short labels: 1610612736 bytes give "1.50 GB" and 524288000 give
// "500.00 MB". Anything under 1073741824 bytes is shown in MB, zero included. The buffer holds
// even the largest 64-bit value.
std::string SettingController::memoryFormatter(std::int64_t bytes) {
  char text[64];
  const double q = static_cast<double>(bytes) / 1073741824.0;
  if (q >= 1) {
    std::snprintf(text, sizeof text, "%.2f GB", q);
  } else {
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1048576.0);
  }
  return text;
}

std::optional<DiskSpace> SettingController::readDiskSpace() {
  struct statvfs info {};
  if (::statvfs(documentsDirectory().c_str(), &info) != 0) return std::nullopt;
  // f_blocks and f_bavail are counted in f_frsize units; the block size serves only when a file
  // system reports that as zero.
  const std::uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  DiskSpace space;
  space.total = static_cast<std::uint64_t>(info.f_blocks) * unit;
  // f_bavail leaves out blocks reserved for the superuser, so this is what an ordinary process can
  // use. Widening before the multiplication keeps a narrow block count from overflowing.
  space.free = static_cast<std::uint64_t>(info.f_bavail) * unit;
  return space;
}

// Replaces the source for all disk space functions here, since the reader is process-wide. An
// empty function brings back the real reading.
void SettingController::setDiskSpaceReader(std::function<std::optional<DiskSpace>()> reader) {
  diskSpaceReader() = std::move(reader);
}

namespace {
// memoryFormatter() takes a signed count, so a larger size is capped rather than turned negative.
std::int64_t asSigned(std::uint64_t bytes) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX));
}
}  // namespace

std::string SettingController::totalDiskSpace() {
  const auto space = currentDiskSpace();
  // A disk that cannot be read is shown as "0.00 MB".
  return memoryFormatter(space ? asSigned(space->total) : 0);
}

std::string SettingController::freeDiskSpace() {
  const auto space = currentDiskSpace();
  const std::uint64_t free = space ? space->free : 0;
  // Taking the maximum first keeps the unsigned subtraction from wrapping. With 1 GiB free the
  // result is 1024 - 200 = "824.00 MB"; with 100 MiB free, or an unreadable disk, it is "0.00 MB".
  return memoryFormatter(asSigned(std::max(free, kFreeReserve) - kFreeReserve));
}

// Returns true only when space is low and the alert has been shown. A failed reading also gives
// false, with a line on stderr, so callers cannot tell it from enough space.
bool SettingController::checkDiskSpace() {
  const auto space = currentDiskSpace();
  if (!space) {
    std::fprintf(stderr, "Cannot read the free disk space\n");
    return false;
  }
  // Compares the raw free space, before the reserve is taken off. The limit of 250 MiB less the
  // 200 MiB reserve is the 50MB named in the alert, so 240 MiB free counts as low while
  // freeDiskSpace() shows "40.00 MB".
  if (space->free > kLowDiskThreshold) return false;
  JQAlertView::initWithTitle(
      localized("Low disk space"),
      localized("The free disk space is below 50MB. Please free up some disk space before adding "
                "file."),
      localized("OK"), "", nullptr, nullptr)
      ->show();
  return true;
}
