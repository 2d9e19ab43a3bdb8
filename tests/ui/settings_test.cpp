// The settings screen: its rows and their looks, what each row does (through recorders of
// the browser, mail and store hand-offs), the mail results and the disk-space helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/foundation/URLEncoding.h"
#include "platform/ui/DesktopHandoff.h"
#include "platform/ui/StoreRatingPrompt.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"
#include "platform/web/FakeWebEngine.h"
#include "ui/AppLinks.h"
#include "ui/ColorConfig.h"
#include "ui/OpenLink.h"
#include "ui/PopupPresentation.h"
#include "ui/RecList.h"
#include "ui/RecPopupPresenter.h"
#include "ui/RecViewController.h"
#include "ui/SettingController.h"
#include "ui/SharedHUD.h"
#include "ui/WKWebViewControllerEx.h"

namespace {

// Listed in screen order, the first four in section 0 and the last in section 1. Tests also find
// rows by these exact texts, so a changed label has to be changed here and in the tapRow calls.
const std::vector<std::string> kRows = {"Rate us on the AppStore", "More apps you will love!",
                                        "Share with friends", "Send feedback", "Privacy Policy"};

// A start screen in a window with the settings screen presented over it, every hand-off
// recorded instead of performed.
struct SettingsStage {
  // The first member, so it is destroyed last, after the window and controllers that may have work
  // queued on it.
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  std::shared_ptr<SettingController> settings;
  std::vector<DesktopHandoffRequest> handoffs;
  // Read by the recorder at each hand-off, so a test can change it after the stage is built and
  // before it taps a row.
  bool handoffsSucceed = true;

  // The first flag tells the hand-off layer whether a mail application exists; the second sets
  // whether an opened link is accepted. Both are in place before the settings screen is created.
  explicit SettingsStage(bool mailHandler = true, bool linksTaken = true) {
    resetPopupState();
    // Reset before the rating prompt is set up, because the prompt is given its store id and host
    // from these values.
    AppLinks::shared() = AppLinks::defaults();
    StoreRatingPrompt::shared().reset();
    StoreRatingPrompt::shared().setAppId(AppLinks::shared().appStoreId);
    StoreRatingPrompt::shared().setStoreHost(AppLinks::shared().storeWebHost);
    UIApplication::sharedApplication().setOpensURLs(false, linksTaken);
    UIApplication::sharedApplication().openURL("");
    // The lambda captures this stage by pointer, so the destructor must uninstall it, and the
    // stage must stay at one address while it is installed.
    setDesktopHandoffRecorder(
        [this](const DesktopHandoffRequest& request) {
          handoffs.push_back(request);
          return handoffsSucceed;
        },
        mailHandler);
    // A single record with only a name and an id: enough for the popup to show a featured
    // application and for its button to have a page to open.
    setRecListProvider([](RecList& list) {
      list.count = 1;
      setRecField(list.items[0].name, "Face Swap");
      setRecField(list.items[0].appid, "77");
    });
    root->view()->setBackgroundColor(ColorConfig::mainColor());
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // The return value is the settings controller itself; what the root presents is the navigation
    // controller around it.
    settings = presentSettingController(*root);
    settle();
  }
  // Popup and alert are closed and the loop drained before the recorder, provider and URL handling
  // are restored, so late callbacks still meet the recorded environment rather than the real
  // desktop.
  ~SettingsStage() {
    RecPopupPresenter::disRec();
    // An alert keeps itself alive until it is answered.
    if (auto open = alert()) open->cancelBySystem();
    settle();
    setDesktopHandoffRecorder(nullptr);
    setRecListProvider(nullptr);
    StoreRatingPrompt::shared().reset();
    UIApplication::sharedApplication().setOpensURLs(true);
    resetPopupState();
  }
  void settle() {
    loop.advance(1);
    loop.runUntilIdle();
    window->layoutIfNeeded();
  }
  // Searches every section for an exact label match and returns null when there is none, so tests
  // need not know a row's index.
  std::shared_ptr<UITableViewCell> cell(const std::string& text) {
    auto table = settings->tableView();
    for (std::int64_t s = 0; s < table->numberOfSections(); ++s)
      for (std::int64_t r = 0; r < table->numberOfRowsInSection(s); ++r) {
        auto c = table->cellForRowAtIndexPath({s, r});
        if (c && c->textLabel()->text() == text) return c;
      }
    return nullptr;
  }
  // Taps the centre of the row through the window, so selection runs as it would for a user. A
  // failed assertion only leaves this helper; the calling test carries on.
  void tapRow(const std::string& text) {
    auto c = cell(text);
    ASSERT_TRUE(c) << text;
    const CGRect frame = c->convertRectToView(c->bounds(), nullptr);
    window->tap(CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame)));
    settle();
  }
  // Looks only at the topmost controller, so the result is null whenever something other than an
  // alert is on top.
  std::shared_ptr<UIAlertController> alert() {
    return std::dynamic_pointer_cast<UIAlertController>(UIViewController::topMostViewController());
  }
  // Does nothing unless the environment variable names a directory, so ordinary runs write no
  // pictures.
  void render(const std::string& name) {
    const char* dir = std::getenv("FACESWAP_RENDER_DIR");
    if (!dir || !*dir) return;
    ViewRenderer renderer(2);
    renderer.renderFull(*window);
    renderer.writePNG(std::string(dir) + "/" + name);
  }
};

// Every covered pixel of the view, un-premultiplied, is within `tolerance` of the colour.
bool drawnInColour(UIView& view, const UIColor& colour, int tolerance) {
  ViewRenderer renderer(2);
  renderer.renderFull(view);
  int covered = 0;
  for (int y = 0; y < renderer.pixelHeight(); ++y)
    for (int x = 0; x < renderer.pixelWidth(); ++x) {
      const RGBAPixel p = renderer.pixelAt(x, y);
      // Faint edge pixels are skipped because dividing by a small alpha magnifies rounding: one
      // step at alpha 10 is worth about 25 levels, at alpha 200 little more than 1.
      if (p.a < 200) continue;
      ++covered;
      // Adding 0.5 before the cast rounds to the nearest level; a component of 0.5 becomes 128.
      const int want[3] = {static_cast<int>(colour.red() * 255 + 0.5),
                           static_cast<int>(colour.green() * 255 + 0.5),
                           static_cast<int>(colour.blue() * 255 + 0.5)};
      // Stored colours are premultiplied by alpha, so they are divided out first: red 100 at alpha
      // 200 gives 127. The division truncates, which is one reason the callers need a tolerance.
      const int got[3] = {p.r * 255 / p.a, p.g * 255 / p.a, p.b * 255 / p.a};
      for (int k = 0; k < 3; ++k)
        if (std::abs(want[k] - got[k]) > tolerance) {
          // Only the first mismatch is reported, with its position and colour, before the check
          // gives up.
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << got[0] << "," << got[1] << ","
                        << got[2] << " alpha " << int(p.a);
          return false;
        }
    }
  // An empty or nearly empty drawing has no wrong pixels, so a minimum number of covered ones is
  // required for success.
  return covered > 20;
}

}  // namespace

// Checks the structure first with assertions that stop the test, since the later loops index
// sections and rows on the strength of those counts.
TEST(SettingController, ListsItsRowsInOrderWithTintedIcons) {
  SettingsStage stage;
  ASSERT_TRUE(stage.settings);
  auto navigation = stage.settings->navigationController();
  ASSERT_TRUE(navigation);
  // The screen is presented inside its navigation controller, so that is the controller the root
  // must report.
  EXPECT_EQ(stage.root->presentedViewController().get(), navigation);
  EXPECT_EQ(navigation->modalPresentationStyle(), UIModalPresentationFullScreen);
  EXPECT_EQ(navigation->navigationBar()->barStyle(), UIBarStyleBlack);
  EXPECT_EQ(stage.settings->title(), "Settings");
  auto done = stage.settings->navigationItem()->rightBarButtonItem();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->title(), "Done");

  auto table = stage.settings->tableView();
  EXPECT_EQ(table->style(), UITableViewStyleGrouped);
  ASSERT_EQ(table->numberOfSections(), 2);
  ASSERT_EQ(table->numberOfRowsInSection(0), 4);
  ASSERT_EQ(table->numberOfRowsInSection(1), 1);
  ASSERT_TRUE(table->headerViewForSection(0));
  EXPECT_EQ(table->headerViewForSection(0)->textLabel()->text(), "Share");
  EXPECT_FALSE(table->headerViewForSection(1)) << "the second section has no title";
  // Both rectangles are in table coordinates, so the start of section 1 can be compared directly
  // with the bottom of the last row of section 0.
  EXPECT_GT(table->rectForRowAtIndexPath({1, 0}).origin.y,
            CGRectGetMaxY(table->rectForRowAtIndexPath({0, 3})))
      << "a gap sets the second section off";
  EXPECT_EQ(stage.settings->footerText(), "\n\n\n\n");

  std::vector<std::string> texts;
  const UIColorPtr setting = ColorConfig::settingColor();
  for (std::int64_t s = 0; s < 2; ++s)
    for (std::int64_t r = 0; r < table->numberOfRowsInSection(s); ++r) {
      auto cell = table->cellForRowAtIndexPath({s, r});
      ASSERT_TRUE(cell);
      texts.push_back(cell->textLabel()->text());
      EXPECT_EQ(cell->accessoryType(), UITableViewCellAccessoryNone);
      // Asserted before the colour check, so that a missing icon is reported as missing rather
      // than as a wrong tint.
      ASSERT_TRUE(cell->imageView()->image()) << texts.back() << ": the icon is missing";
      EXPECT_TRUE(drawnInColour(*cell->imageView(), *setting, 3))
          << texts.back() << ": the icon is not tinted with the setting colour";
      EXPECT_EQ(cell->textLabel()->textColor()->red(), setting->red());
      EXPECT_EQ(cell->backgroundColor()->alpha(), ColorConfig::topBarColor()->alpha());
      ASSERT_TRUE(cell->selectedBackgroundView());
      EXPECT_EQ(cell->selectedBackgroundView()->backgroundColor()->red(), 0);
    }
  // The labels were gathered section by section, so this one comparison covers order, wording and
  // number of rows.
  EXPECT_EQ(texts, kRows);
  stage.render("settings.png");

  // Done closes the whole screen.
  done->trigger();
  stage.settle();
  EXPECT_FALSE(stage.root->presentedViewController());
}

// Each row is tried on a stage of its own, so hand-offs, the last opened address and presented
// screens cannot leak from one action into the next.
TEST(SettingController, EachRowDrivesItsAction) {
  // The plain store link. The rating row adds a query to it, and the share row carries it
  // percent-encoded in the mail body.
  const std::string store =
      "https://" + AppLinks::defaults().storeWebHost + "/app/id" + AppLinks::defaults().appStoreId;
  {
    SettingsStage stage;
    stage.tapRow("Rate us on the AppStore");
    EXPECT_EQ(UIApplication::sharedApplication().lastOpenedURL(), store + "?action=write-review");
    // Rating is handed to the browser, so no screen may be left over the settings.
    EXPECT_FALSE(stage.settings->presentedViewController());
  }
  {
    SettingsStage stage;
    stage.tapRow("More apps you will love!");
    auto popup = RecPopupPresenter::popup();
    ASSERT_TRUE(popup);
    // The popup must remember the settings screen as its presenter, not the start screen
    // underneath.
    EXPECT_EQ(RecPopupPresenter::recView(), stage.settings);
    EXPECT_TRUE(popup->view()->window()) << "the popup is on screen";
    EXPECT_EQ(popup->topt->text(), "Face Swap");
    stage.render("settings_more_apps.png");
  }
  {
    SettingsStage stage;
    stage.tapRow("Share with friends");
    auto sheet = std::dynamic_pointer_cast<UIActivityViewController>(
        stage.settings->presentedViewController());
    ASSERT_TRUE(sheet);
    // Copy is excluded here, where mail can take the link. Without a mail application the sheet
    // offers it after all, as a later test checks.
    const auto excluded = sheet->excludedActivityTypes();
    EXPECT_EQ(excluded, (std::vector<UIActivityType>{
                            UIActivityTypeAssignToContact, UIActivityTypeCopyToPasteboard,
                            UIActivityTypePrint, UIActivityTypeSaveToCameraRoll}));
    // Mail is what a desktop offers for a link: it carries the link and attaches the cover.
    auto offered = sheet->offeredActivities();
    ASSERT_EQ(offered.size(), 1u);
    stage.render("settings_share.png");
    sheet->chooseActivity(offered[0]);
    stage.settle();
    ASSERT_EQ(stage.handoffs.size(), 1u);
    // A search that may only match at position 0 is a prefix test, so the body may continue after
    // the link.
    EXPECT_EQ(stage.handoffs[0].uri.rfind("mailto:?body=" + percentEncodeQueryValue(store), 0), 0u)
        << stage.handoffs[0].uri;
    ASSERT_EQ(stage.handoffs[0].paths.size(), 1u) << "the cover picture goes along";
  }
  {
    SettingsStage stage;
    stage.tapRow("Send feedback");
    ASSERT_EQ(stage.handoffs.size(), 1u);
    const std::string& uri = stage.handoffs[0].uri;
    // This is the encoded form of feedbackBody(), with each "<p>" turned into a line break:
    // "Product: Morvex <p> Version:1.0" becomes "Product%3A%20Morvex%20%0D%0A%20Version%3A1.0".
    // The comparison stops before the device model, which differs between machines.
    EXPECT_EQ(uri.rfind("mailto:feedback@faceswap.example?subject=General%20Feedback&body="
                        "Product%3A%20Morvex%20%0D%0A%20Version%3A1.0%20%0D%0A%20Device%20"
                        "model%3A",
                        0),
              0u)
        << uri;
    // Two encoded line breaks after the heading leave the writer an empty line to start on.
    EXPECT_NE(uri.find("Comments%3A%0D%0A%0D%0A"), std::string::npos) << uri;
    EXPECT_FALSE(stage.alert()) << "a message handed over is not reported as sent";
    EXPECT_FALSE(stage.settings->presentedViewController()) << "the composer has closed";
  }
  {
    // Installed before the stage so that the viewer opened by the row uses the fake engine.
    auto web = std::make_shared<FakeWebEngineBackend>();
    setWebEngineBackend(web);
    SettingsStage stage;
    stage.tapRow("Privacy Policy");
    auto navigation = std::dynamic_pointer_cast<UINavigationController>(
        stage.settings->presentedViewController());
    ASSERT_TRUE(navigation);
    EXPECT_EQ(navigation->modalPresentationStyle(), UIModalPresentationFullScreen);
    auto viewer = std::dynamic_pointer_cast<WKWebViewControllerEx>(navigation->topViewController());
    ASSERT_TRUE(viewer);
    // Our own page from the viewer's bundle: the placeholder address stays empty for a
    // packager to set.
    EXPECT_TRUE(AppLinks::defaults().privacyPolicyAddress.empty());
    // With no address configured, the row has to fall back to the page shipped in the viewer's
    // bundle, expressed as a file URL.
    EXPECT_EQ(viewer->url(), fileURLFromPath(WKWebViewController::bundlePath() + "/privacy.html"));
    std::vector<std::uint8_t> page;
    // Reads the file behind the URL, so a correct address pointing to a missing page also fails.
    ASSERT_TRUE(readFileContents(pathFromFileURL(viewer->url()), page, 1 << 20));
    const std::string text(page.begin(), page.end());
    for (const char* says : {"face1", "Pictures folder", "Nothing."})
      EXPECT_NE(text.find(says), std::string::npos) << says;
    EXPECT_EQ(viewer->title(), "Privacy Policy");
    EXPECT_EQ(navigation->navigationBar()->barStyle(), UIBarStyleBlack);
    auto close = viewer->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->image()) << "the close button shows cancel.png";
    stage.render("settings_privacy.png");
    close->trigger();
    stage.settle();
    EXPECT_FALSE(stage.settings->presentedViewController());
    // The settings screen is still there, its rows as they were.
    EXPECT_EQ(stage.root->presentedViewController().get(), stage.settings->navigationController());
    // Appearing again must not lose or rename rows, so the hook is called by hand and every label
    // is looked up afterwards.
    stage.settings->viewWillAppear(false);
    stage.settle();
    for (const auto& row : kRows) EXPECT_TRUE(stage.cell(row)) << row;
    setWebEngineBackend(nullptr);
  }
}

// Covers both rows that depend on mail, one after the other on a single stage, to show that the
// first one's alert leaves the screen working for the second.
TEST(SettingController, WithoutAMailApplicationFeedbackSaysSoAndShareOffersCopy) {
  SettingsStage stage(/*mailHandler=*/false);
  stage.tapRow("Send feedback");
  // Nothing may reach the recorder: the missing mail application has to be noticed before a
  // hand-off is attempted.
  EXPECT_TRUE(stage.handoffs.empty());
  auto alert = stage.alert();
  ASSERT_TRUE(alert) << "a desktop user is told the row did something";
  EXPECT_EQ(alert->title(), "Message send failed");
  EXPECT_NE(alert->message().find(AppLinks::defaults().feedbackMailAddress), std::string::npos)
      << "the address to write to by hand";
  stage.render("settings_feedback_failed.png");
  // The alert covers the settings screen, so it must be closed before the next row can be tapped.
  alert->cancelBySystem();
  stage.settle();
  EXPECT_FALSE(stage.alert());

  // Share with friends: the sheet would hold only Cancel; Copy stays, and copies the link.
  stage.tapRow("Share with friends");
  auto sheet = std::dynamic_pointer_cast<UIActivityViewController>(
      stage.settings->presentedViewController());
  ASSERT_TRUE(sheet);
  auto offered = sheet->offeredActivities();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0]->activityType(), UIActivityTypeCopyToPasteboard);
  EXPECT_EQ(offered[0]->activityTitle(), "Copy");
  // The pasteboard is shared by the whole process, so the change is measured against a count taken
  // just before the copy.
  const unsigned copies = UIPasteboard::generalPasteboard().changeCount();
  sheet->chooseActivity(offered[0]);
  // A short step instead of settle(), which would advance further and could let the confirmation
  // disappear before it is checked. The two settle() calls below then add 2 more, for 2.5 in all.
  stage.loop.advance(0.5);
  EXPECT_EQ(UIPasteboard::generalPasteboard().changeCount(), copies + 1);
  EXPECT_EQ(UIPasteboard::generalPasteboard().string(), SettingController::storeLinkText());
  EXPECT_TRUE(sharedHUD()->isShowing());
  EXPECT_EQ(sharedHUD()->labelText(), "Copied");
  stage.settle();
  stage.settle();
  EXPECT_FALSE(sharedHUD()->isShowing()) << "the confirmation goes by itself";

  // The screen stays usable.
  stage.tapRow("Rate us on the AppStore");
  EXPECT_FALSE(UIApplication::sharedApplication().lastOpenedURL().empty());
}

// Covers two separate routes to the browser, the rating row and the popup's download button. In
// both, a refused link must end in an alert that contains the address, so the user can still open
// it by hand.
TEST(SettingController, ALinkNoApplicationTakesIsNamedInAnAlert) {
  SettingsStage stage(/*mailHandler=*/true, /*linksTaken=*/false);
  stage.tapRow("Rate us on the AppStore");
  auto alert = stage.alert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), kLinkNotOpenedTitle);
  EXPECT_NE(alert->message().find(StoreRatingPrompt::shared().reviewURL()), std::string::npos)
      << alert->message();
  // Closed so that the next row is reachable and the alert found later must be a new one.
  alert->cancelBySystem();
  stage.settle();

  stage.tapRow("More apps you will love!");
  auto popup = RecPopupPresenter::popup();
  ASSERT_TRUE(popup);
  // Calls the button's handler directly; what matters here is the refused link, not the tap. The
  // stage's only record has the id 77, which the message must contain.
  popup->onimg(*popup->btn);
  stage.settle();
  alert = stage.alert();
  ASSERT_TRUE(alert) << "Download for Free";
  EXPECT_NE(alert->message().find(RecViewController::storePageAddress("77")), std::string::npos)
      << alert->message();
}

// The result callback is called directly for each outcome, because a real composer would need a
// user to produce them. Sent and failed must show a message; cancelled and saved must close
// without one.
TEST(SettingController, MailResultsShowTheirAlertsAndCloseTheComposer) {
  struct Case {
    MFMailComposeResult result;
    std::string message;  // empty: no alert
  };
  const Case cases[] = {
      {MFMailComposeResultSent,
       "Thanks for taking the time to send comments and feedback. While we don't reply to every "
       "feedback, we may contact you for more details as we investigate."},
      {MFMailComposeResultFailed, "Message send failed"},
      {MFMailComposeResultCancelled, ""},
      {MFMailComposeResultSaved, ""},
  };
  for (const auto& c : cases) {
    SettingsStage stage;
    auto composer = std::make_shared<MFMailComposeViewController>();
    // Presented without animation so that the composer is already up when the callback asks for it
    // to be closed.
    ASSERT_TRUE(stage.settings->presentViewController(composer, false));
    stage.settings->mailComposeController(*composer, c.result, "");
    stage.settle();
    auto alert = stage.alert();
    if (c.message.empty()) {
      EXPECT_FALSE(alert) << c.result;
      EXPECT_FALSE(stage.settings->presentedViewController()) << c.result;
    } else {
      ASSERT_TRUE(alert) << c.result;
      EXPECT_EQ(alert->title(), "");
      EXPECT_EQ(alert->message(), c.message);
      // The alert is presented from the same screen, so something is still there; it just may not
      // be the composer.
      EXPECT_NE(stage.settings->presentedViewController(), composer) << "the composer closed";
      if (c.result == MFMailComposeResultSent) stage.render("settings_mail_sent.png");
    }
  }
  // A hand-off that fails says so.
  SettingsStage stage;
  // Here the whole path runs from the row tap, with the recorder refusing the message, to check
  // that a refusal reaches the same failure text.
  stage.handoffsSucceed = false;
  stage.tapRow("Send feedback");
  auto alert = stage.alert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), "Message send failed");
}

// Walks down the lookup order by removing one source at a time: the localized display name wins,
// and once both display names are gone the name is "faceswap".
TEST(SettingController, ProductNameFallsBackToTheBundleName) {
  NSBundle& bundle = NSBundle::mainBundle();
  bundle.resetInfoDictionaries();
  EXPECT_EQ(SettingController::productName(), "Morvex");
  bundle.localizedInfoDictionary()["CFBundleDisplayName"] = "Échange";
  EXPECT_EQ(SettingController::productName(), "Échange");
  // Clearing the localized table is not enough, since the plain one can still supply a display
  // name; the next line removes that too.
  bundle.localizedInfoDictionary().clear();
  bundle.infoDictionary().erase("CFBundleDisplayName");
  EXPECT_EQ(SettingController::productName(), "faceswap");
  const std::string body = SettingController::feedbackBody();
  EXPECT_EQ(body.rfind("Product: faceswap <p> Version:1.0 <p> Device model:", 0), 0u) << body;
  // The model and system version depend on the machine, so the body is compared with what the
  // helpers return, and each is separately required not to be empty.
  EXPECT_NE(body.find("<p> Device model:" + SettingController::deviceModel() + "<p>"),
            std::string::npos);
  EXPECT_FALSE(SettingController::deviceModel().empty());
  EXPECT_NE(body.find("<p> Operating system:" + UIDevice::currentDevice().systemVersion() + "<p>"),
            std::string::npos);
  EXPECT_FALSE(UIDevice::currentDevice().systemVersion().empty()) << "the kernel's release";
  // The main bundle is shared by the process, so its dictionaries are restored for later tests.
  bundle.resetInfoDictionaries();
}

TEST(SettingController, DiskSpaceTextsAndTheLowSpaceBoundary) {
  struct Format {
    std::int64_t bytes;
    const char* text;
  };
  // Sizes use binary units, and GB starts at exactly 1024 x 1024 x 1024 bytes. One byte less is
  // still shown in MB, and rounding to two decimals makes it "1024.00 MB": the unit is chosen
  // before the number is rounded.
  const Format formats[] = {
      {1073741824, "1.00 GB"}, {524288000, "500.00 MB"},      {1073741823, "1024.00 MB"},
      {0, "0.00 MB"},          {5497558138880, "5120.00 GB"},  // 5 TiB: past 32 bits
  };
  for (const auto& f : formats) EXPECT_EQ(SettingController::memoryFormatter(f.bytes), f.text);

  struct Disk {
    std::uint64_t free;
    const char* freeText;
    bool low;
  };
  // The text shows free space minus the 200 MiB reserve, and never goes below zero. 262144000 -
  // 209715200 = 52428800 bytes, or 50.00 MB. One byte less shows the same text but counts as low,
  // so the decision uses bytes and not the text. For 8 TiB, 8192 - 200 / 1024 gives 8191.80 GB.
  const Disk disks[] = {
      {104857600, "0.00 MB", true},          // 100 MiB: under the 200 MiB reserve
      {262143999, "50.00 MB", true},         // one byte under 250 MiB
      {262144000, "50.00 MB", false},        // 250 MiB exactly
      {8796093022208, "8191.80 GB", false},  // 8 TiB
  };
  for (const auto& d : disks) {
    TestRunLoop loop;
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
    window->setRootViewController(std::make_shared<UIViewController>());
    window->makeKeyAndVisible();
    // Captures the loop variable by reference, which holds because the reader is replaced before
    // it is used again after this iteration.
    SettingController::setDiskSpaceReader([&] {
      return std::optional<DiskSpace>(DiskSpace{d.free * 2, d.free});
    });
    EXPECT_EQ(SettingController::freeDiskSpace(), d.freeText) << d.free;
    EXPECT_EQ(SettingController::checkDiskSpace(), d.low) << d.free;
    // The alert may still be queued when checkDiskSpace() returns, so the loop runs before the
    // topmost controller is examined.
    loop.runUntilIdle();
    auto alert =
        std::dynamic_pointer_cast<UIAlertController>(UIViewController::topMostViewController());
    EXPECT_EQ(static_cast<bool>(alert), d.low) << d.free;
    if (alert) {
      EXPECT_EQ(alert->title(), "Low disk space");
      // Answered within the iteration, because an alert keeps itself alive and would otherwise
      // outlast this window and loop.
      alert->cancelBySystem();
      loop.advance(1);
      loop.runUntilIdle();
    }
  }
  // Unreadable: nothing to warn about, and the sizes read as nothing.
  SettingController::setDiskSpaceReader([] { return std::optional<DiskSpace>(); });
  EXPECT_FALSE(SettingController::checkDiskSpace());
  EXPECT_EQ(SettingController::totalDiskSpace(), "0.00 MB");
  SettingController::setDiskSpaceReader(nullptr);
  // The real file system answers.
  auto real = SettingController::readDiskSpace();
  ASSERT_TRUE(real);
  EXPECT_GT(real->total, 0u);
  EXPECT_LE(real->free, real->total);
}
