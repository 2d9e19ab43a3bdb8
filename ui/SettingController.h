#pragma once
// The settings screen: a short grouped table whose rows rate the application in the store,
// show the recommended-apps popup, share the application's store link, start a feedback mail
// with product and device information, and open the privacy policy in the web viewer. The
// start screen opens it inside a styled navigation controller (presentSettingController).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/MFMailComposeViewController.h"
#include "platform/ui/StaticTableViewController.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITextField.h"

// Sizes of the file system holding the application's data, in bytes.
struct DiskSpace {
  std::uint64_t total = 0;
  std::uint64_t free = 0;  // available to the application (not the root reserve)
};

// A cell with a text field, for settings that take typed input; no screen makes one yet.
class StaticTextFieldTableViewCell : public StaticTableViewCell {
 public:
  using StaticTableViewCell::StaticTableViewCell;
  std::shared_ptr<UITextField> contentTextField;
};

class SettingController : public StaticTableViewController,
                          public MFMailComposeViewControllerDelegate {
 public:
  SettingController();

  std::int32_t usernum = 0;

  void viewDidLoad() override;
  // Rebuilds the table, so the rows are as declared whatever happened while away.
  void viewWillAppear(bool animated) override;

  void cellSel(UITableViewCell& cell);
  void btnsave();
  void btncancel();
  void passwordDone();
  void passwordCancel();
  void btnwk();
  void alertWithTitle(const std::string& title, const std::string& msg);

  // The rows' actions.
  void rateApp();
  void showRecommendedApps();
  void shareApp();
  void sendFeedback();
  void showPrivacyPolicy();

  void mailComposeController(MFMailComposeViewController& controller, MFMailComposeResult result,
                             const std::string& error) override;

  // The privacy page the viewer opens: the address a packager set in AppLinks, else the page
  // shipped in the viewer's bundle.
  static std::string privacyPolicyURL();
  // The application's store page, "https://HOST/app/idID"; empty when the settings do not
  // make a valid address.
  static std::string storeLinkText();
  // The feedback mail's HTML body, filled with product, version, device model and system.
  static std::string feedbackBody();
  // The localized display name, else the display name, else the bundle name.
  static std::string productName();
  // The hardware name uname reports (e.g. "x86_64").
  static std::string deviceModel();

  static void setInt(std::int32_t value, const std::string& key);
  static std::int32_t getInt(const std::string& key);

  // "%.2f GB" from 1 GiB up, "%.2f MB" below.
  static std::string memoryFormatter(std::int64_t bytes);
  static std::string totalDiskSpace();
  // The free space less a 200 MiB reserve, never below 0.
  static std::string freeDiskSpace();
  // True (after an alert) when less than 250 MiB are free; false otherwise, also when the
  // free space cannot be read.
  static bool checkDiskSpace();
  // From statvfs on the documents folder's file system; null when it cannot be read.
  static std::optional<DiskSpace> readDiskSpace();
  // Tests replace the reader; null restores statvfs.
  static void setDiskSpaceReader(std::function<std::optional<DiskSpace>()> reader);

 private:
  void addRows();
  std::function<void(StaticTableViewCell&)> rowLook(const std::string& text,
                                                    const std::string& icon, bool fromResources);
};

// The navigation bar look of the application's modal containers (settings and the screens it
// opens, detection, the point editor): translucent black bar over a 1 x 1 image of the bar
// colour, no hairline, the tint colour.
void styleModalNavigationBar(UINavigationController& navigation);

// Wraps a new settings screen in a styled navigation controller and presents it full screen.
std::shared_ptr<SettingController> presentSettingController(UIViewController& presenter);
