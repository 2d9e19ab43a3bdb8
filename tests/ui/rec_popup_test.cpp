// The recommended-apps popup: its panel on phones and tablets with lists of 0, 1 and 3
// records, what each tap opens, and the checks on what the list provider wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"
#include "ui/AppLinks.h"
#include "ui/ColorConfig.h"
#include "ui/ImageButton.h"
#include "ui/PopupPresentation.h"
#include "ui/RecList.h"
#include "ui/RecPopupPresenter.h"

namespace {

struct Record {
  const char* name;
  const char* appid;
  const char* image;
  const char* desc;
};

// Order matters: record 0 is the featured application and record r + 1 fills table row r. The
// middle record names a picture that does not exist, so row 0 has text but no image while row 1
// has both.
const Record kRecords[] = {
    {"Face Swap", "1000000001", "faceswap", "Swap faces between your photos and portraits."},
    {"Sticker Studio", "2000000002", "missing-picture", "Cut out stickers from any photo."},
    {"Night Camera", "3000000003", "faceswap", "Brighter photos after dark."},
};

// The count and the records are independent, so a test can claim more or fewer entries than it
// writes. The lambda keeps its own copy of the vector, but a Record holds only pointers, so the
// strings must outlive the provider; literals do.
void provide(int count,
             const std::vector<Record>& records = {std::begin(kRecords), std::end(kRecords)}) {
  setRecListProvider([count, records](RecList& list) {
    list.count = count;
    for (std::size_t i = 0; i < records.size() && i < kRecListCapacity; ++i) {
      setRecField(list.items[i].name, records[i].name);
      setRecField(list.items[i].appid, records[i].appid);
      setRecField(list.items[i].image, records[i].image);
      setRecField(list.items[i].desc, records[i].desc);
    }
  });
}

// The address persists until the next openURL, so a test clears it with openURL("") before a tap
// whose result it wants to tell apart.
std::string opened() { return UIApplication::sharedApplication().lastOpenedURL(); }
std::string page(const std::string& id) {
  return "https://" + AppLinks::defaults().storeWebHost + "/app/id" + id + "?mt=8";
}

// A screen in a navigation stack filling a phone or tablet window, ready to show the popup.
struct RecStage {
  // Declared first so that it is destroyed last, after the window and controllers that may still
  // have work queued on it.
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<UIViewController> presenter = std::make_shared<UIViewController>();
  // Built from presenter, which therefore has to be declared above it.
  std::shared_ptr<UINavigationController> nav = std::make_shared<UINavigationController>(presenter);

  // The screen size and idiom are set before the window is created, because the window takes its
  // bounds from the screen. Both are process-wide and the destructor puts them back.
  explicit RecStage(bool tablet) {
    resetPopupState();
    AppLinks::shared() = AppLinks::defaults();
    UIScreen::mainScreen().setSize(tablet ? CGSizeMake(768, 1024) : CGSizeMake(375, 667));
    UIDevice::currentDevice().setUserInterfaceIdiom(tablet ? UIUserInterfaceIdiomPad
                                                           : UIUserInterfaceIdiomPhone);
    UIApplication::sharedApplication().setOpensURLs(false, true);
    // Empties the last opened address, so a later comparison with "" proves that nothing was
    // opened during this stage.
    UIApplication::sharedApplication().openURL("");
    window = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
    presenter->view()->setBackgroundColor(ColorConfig::mainColor());
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
  }
  // The popup is dismissed and the loop drained while the window still exists. Only then are the
  // provider, URL opening, screen and device restored, so that the next test does not inherit
  // them.
  ~RecStage() {
    RecPopupPresenter::disRec();
    settle();
    setRecListProvider(nullptr);
    UIApplication::sharedApplication().setOpensURLs(true);
    UIScreen::mainScreen().reset();
    UIDevice::currentDevice().reset();
    resetPopupState();
  }
  // Goes through the presenter as the application does. The result is null when no popup came up,
  // so callers assert on it before using it.
  std::shared_ptr<RecViewController> show() {
    RecPopupPresenter::showRec(presenter);
    settle();
    return RecPopupPresenter::popup();
  }
  // Layout comes last: work run by the loop can change views, and the frames that tests read or
  // tap must reflect it.
  void settle() {
    loop.advance(1);
    loop.runUntilIdle();
    window->layoutIfNeeded();
  }
  // A null target view converts to window coordinates. The tap then goes through the window's own
  // hit testing, so a view hidden behind another would not receive it, unlike a direct call to its
  // handler.
  void tapView(const UIView& view) {
    const CGRect frame = view.convertRectToView(view.bounds(), nullptr);
    window->tap(CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame)));
    settle();
  }
  // Pictures are written only when the environment variable names a directory; an ordinary run
  // returns here without drawing.
  void render(const std::string& name) {
    const char* dir = std::getenv("FACESWAP_RENDER_DIR");
    if (!dir || !*dir) return;
    ViewRenderer renderer(2);
    renderer.renderFull(*window);
    renderer.writePNG(std::string(dir) + "/" + name);
  }
};

void expectFrame(CGRect actual, CGRect expected, const std::string& what) {
  EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-3) << what;
  EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-3) << what;
  EXPECT_NEAR(actual.size.width, expected.size.width, 1e-3) << what;
  EXPECT_NEAR(actual.size.height, expected.size.height, 1e-3) << what;
}

}  // namespace

// Each combination gets a fresh stage and runs in a fixed order: check geometry, check contents,
// tap the links, then close. Closing comes last because everything before it needs the live popup.
TEST(RecPopup, PanelAndRowsForListsOfZeroOneAndThreeOnPhoneAndTablet) {
  for (bool tablet : {false, true}) {
    for (int count : {0, 1, 3}) {
      const std::string what =
          std::string(tablet ? "tablet" : "phone") + " list of " + std::to_string(count);
      RecStage stage(tablet);
      provide(count);
      auto popup = stage.show();
      ASSERT_TRUE(popup) << what;
      const CGSize screen = UIScreen::mainScreen().bounds().size;
      // The panel is centred. On the phone its origin is ((375 - 284) / 2, (667 - 460) / 2) =
      // (45.5, 103.5); on the tablet it is (184, 212).
      const CGFloat w = tablet ? 400 : 284, h = tablet ? 600 : 460;
      // The header height, where the table begins. The table takes the rest of the panel: 460 -
      // 200 = 260 points on the phone.
      const CGFloat hb = tablet ? 218.57923889160156 : 200;
      const CGFloat s = tablet ? 80 : 60;
      expectFrame(popup->topv->frame(),
                  CGRectMake((screen.width - w) / 2, (screen.height - h) / 2, w, h), what);
      expectFrame(popup->topimage->frame(), CGRectMake(10, 50, s, s), what);
      // The title starts 10 points right of the icon and ends 10 points before the panel's edge:
      // on the phone x is 80 and the width is 284 - 60 - 30 = 194, ending at 274.
      expectFrame(popup->topt->frame(), CGRectMake(s + 20, 50, w - s - 30, 36), what);
      expectFrame(popup->btn->frame(), CGRectMake(10, tablet ? 150 : 120, w - 20, 48), what);
      expectFrame(popup->btn2->frame(), CGRectMake(5, 5, 30, 30), what);
      expectFrame(popup->tableView->frame(), CGRectMake(0, hb, w, h - hb), what);
      EXPECT_EQ(popup->topv->layer().cornerRadius(), 15) << what;
      EXPECT_EQ(popup->topimage->layer().cornerRadius(), tablet ? 20 : 10) << what;
      EXPECT_EQ(popup->btn->titleForState(UIControlStateNormal), "Download for Free");

      // The featured record is not repeated in the table, so three records give two rows. An empty
      // list must give 0 rows, not -1.
      EXPECT_EQ(popup->tableView->numberOfRowsInSection(0), count > 1 ? count - 1 : 0) << what;
      // The provider writes all three records even when the count is 0, so empty labels here show
      // that the count decides, not what the fields hold.
      EXPECT_EQ(popup->topt->text(), count > 0 ? kRecords[0].name : "") << what;
      EXPECT_EQ(popup->topt2->text(), count > 0 ? kRecords[0].desc : "") << what;
      // The shipped pictures: the featured icon and its background for the device.
      EXPECT_EQ(static_cast<bool>(popup->topimage->image()), count > 0) << what;
      if (count == 3) {
        auto row0 = std::dynamic_pointer_cast<HomeViewCell>(
            popup->tableView->cellForRowAtIndexPath({0, 0}));
        ASSERT_TRUE(row0) << what;
        EXPECT_EQ(row0->text1->text(), kRecords[1].name);
        EXPECT_EQ(row0->text2->text(), kRecords[1].desc);
        EXPECT_EQ(row0->r, 0);
        EXPECT_EQ(row0->frame().size.width, w);
        // On the phone the button spans x from 219 to 274, which leaves a 10-point margin on the
        // right.
        expectFrame(row0->btn->frame(), CGRectMake(w - 65, 15, 55, 30), what);
        EXPECT_FALSE(row0->headerImageView->image()) << "a missing picture leaves it empty";
        auto row1 = std::dynamic_pointer_cast<HomeViewCell>(
            popup->tableView->cellForRowAtIndexPath({0, 1}));
        ASSERT_TRUE(row1);
        EXPECT_EQ(row1->text1->text(), kRecords[2].name);
        EXPECT_TRUE(row1->headerImageView->image());
      }
      stage.render(std::string("rec_popup_") + (tablet ? "tablet" : "phone") + "_" +
                   std::to_string(count) + ".png");

      // The download button opens the featured application, when there is one.
      stage.tapView(*popup->btn);
      // With an empty list the tap must leave the address that the stage cleared untouched.
      EXPECT_EQ(opened(), count > 0 ? page(kRecords[0].appid) : "") << what;
      if (count == 3) {
        // The row's page can now only come from the tap below, not from the earlier one.
        UIApplication::sharedApplication().openURL("");
        auto row0 = popup->tableView->cellForRowAtIndexPath({0, 0});
        const CGRect rowFrame = row0->convertRectToView(row0->bounds(), nullptr);
        // 100 points from the row's left edge is well short of the View button at w - 65, so this
        // exercises row selection and not the button.
        stage.window->tap(CGPointMake(rowFrame.origin.x + 100, CGRectGetMidY(rowFrame)));
        stage.settle();
        EXPECT_EQ(opened(), page(kRecords[1].appid)) << "tapping row 0";
        UIApplication::sharedApplication().openURL("");
        stage.tapView(*std::dynamic_pointer_cast<HomeViewCell>(row0)->btn);
        EXPECT_EQ(opened(), page(kRecords[1].appid)) << "row 0's View button";
      }

      // Only the close button closes it; taps outside the panel do not.
      stage.window->tap(CGPointMake(3, screen.height - 3));
      stage.settle();
      EXPECT_TRUE(RecPopupPresenter::popup()) << what;
      // The test's own strong reference is dropped first; otherwise the expiry check below could
      // not succeed even if the presenter had let go.
      std::weak_ptr<RecViewController> gone = popup;
      popup.reset();
      // Capture has to start before the close tap, since the release message is printed while the
      // popup goes away.
      testing::internal::CaptureStdout();
      stage.tapView(*RecPopupPresenter::popup()->btn2);
      stage.settle();
      EXPECT_FALSE(RecPopupPresenter::popup()) << what;
      EXPECT_FALSE(RecPopupPresenter::recView());
      EXPECT_TRUE(gone.expired()) << "the closed popup is released";
      EXPECT_NE(testing::internal::GetCapturedStdout().find("release recview"), std::string::npos);
      EXPECT_EQ(popupState().dimAlpha, 0.5f) << "closing puts the popup option back to 0";
    }
  }
}

// Covers the two values that come from the provider and steer behaviour: the record count, which
// bounds the row index, and the store id, which becomes part of an address.
TEST(RecPopup, WhatTheProviderWroteIsCheckedBeforeUse) {
  struct Case {
    std::int32_t count;
    std::int64_t rows;
  };
  // The count is clamped to the table: 200 reads as 128, -1 as 0.
  const Case counts[] = {{200, 127}, {128, 127}, {129, 127}, {-1, 0}, {INT32_MIN, 0}, {2, 1}};
  for (const auto& c : counts) {
    RecStage stage(false);
    // Every slot holds the same valid record, so any row that is accepted opens the same known
    // page.
    std::vector<Record> many(kRecListCapacity, kRecords[2]);
    provide(c.count, many);
    auto popup = stage.show();
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->tableView->numberOfRowsInSection(0), c.rows) << c.count;
    // The last row is still inside the table.
    if (c.rows > 0) {
      // With 127 rows this is row 126, which reads record 127, the last one in a table of 128.
      popup->viewclick(static_cast<std::int32_t>(c.rows - 1));
      EXPECT_EQ(opened(), page(kRecords[2].appid)) << c.count;
    }
    UIApplication::sharedApplication().openURL("");
    // These indexes must be refused by the count and not by the contents. With a count of 2, row 1
    // would read record 2, and row -1 would read record 0; both hold valid ids.
    popup->viewclick(static_cast<std::int32_t>(c.rows));  // one past the end
    popup->viewclick(-1);
    EXPECT_EQ(opened(), "") << c.count;
  }

  // Store ids: decimal digits only.
  struct Id {
    const char* appid;
    bool opens;
  };
  // " 12" and "-5" are forms that a lenient number parser accepts, while "1/../2" and "1?mt=9"
  // would change the path or query of the address built from them.
  const Id ids[] = {{"123", true},  {"1;x", false}, {"", false},       {"12a", false},
                    {" 12", false}, {"-5", false},  {"1/../2", false}, {"1?mt=9", false}};
  for (const auto& id : ids) {
    RecStage stage(false);
    provide(1, {{"App", id.appid, "faceswap", "d"}});
    auto popup = stage.show();
    ASSERT_TRUE(popup);
    stage.tapView(*popup->btn);
    EXPECT_EQ(opened(), id.opens ? page(id.appid) : "") << id.appid;
  }
}

TEST(RecPopup, TextFieldsAreReadOnlyUpToTheirSize) {
  ZRITEM item;
  // Without a zero byte a plain C string read would run on into the neighbouring fields, so the
  // reader has to stop at each array's own size.
  std::memset(&item, 'x', sizeof item);  // no terminator anywhere
  EXPECT_EQ(recField(item.name), std::string(64, 'x'));
  EXPECT_EQ(recField(item.desc), std::string(128, 'x'));

  // Long texts are cut to leave the terminator, never inside a character.
  std::string longName;
  // Each "é" is two bytes in UTF-8. A 64-byte field leaves 63 for text, and 63 would split the
  // 32nd character, so the cut falls after 31 characters, at 62 bytes.
  for (int i = 0; i < 40; ++i) longName += "é";  // 80 bytes
  setRecField(item.name, longName);
  EXPECT_EQ(recField(item.name).size(), 62u);
  EXPECT_EQ(recField(item.name), longName.substr(0, 62));
  // The field was filled with 'x', so reading back exactly "42" shows that a terminator was
  // written after it.
  setRecField(item.appid, "42");
  EXPECT_EQ(recField(item.appid), "42");

  // The list file's format: tabs between fields, comments and blank lines skipped, missing
  // fields empty, and no more than the table holds.
  RecList list;
  // The first record ends in a carriage return and newline, and neither may stay in its last
  // field. The second stops after two fields.
  parseRecListText("# comment\n\nA\t1\tpic\tdesc\r\nB\t2\n", list);
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(recField(list.items[0].desc), "desc");
  EXPECT_EQ(recField(list.items[1].name), "B");
  EXPECT_EQ(recField(list.items[1].image), "");
  std::string many;
  for (int i = 0; i < 300; ++i) many += "N\t" + std::to_string(i) + "\n";
  // The same list is parsed into again, so the count must be replaced, and capped although 300
  // lines are offered.
  parseRecListText(many, list);
  EXPECT_EQ(list.count, kRecListCapacity);

  // The list that ships: the application itself, featured.
  setRecListProvider(nullptr);
  ASSERT_GE(loadRecList(), 1);
  EXPECT_EQ(recField(recList().items[0].appid), AppLinks::defaults().appStoreId);
}

// A picture name comes from the list and is turned into a path, so it may only select a file
// directly inside the searched folders. The real file planted outside makes a refusal
// distinguishable from a picture that is simply absent.
TEST(RecPopup, PictureNamesStayInTheirFolders) {
  const std::string scratch = temporaryDirectory() + "rec-documents";
  std::filesystem::create_directories(scratch);
  const char* oldData = std::getenv("XDG_DATA_HOME");
  // Copied before setenv, which may invalidate the pointer returned by getenv. Afterwards oldData
  // serves only to tell whether the variable existed.
  const std::string saved = oldData ? oldData : "";
  setenv("XDG_DATA_HOME", scratch.c_str(), 1);
  std::vector<std::uint8_t> pixels(8 * 8 * 4, 200);
  const auto jpeg = UIImageJPEGRepresentation(UIImage::imageWithRGBA(pixels.data(), 8, 8), 0.9);
  ASSERT_TRUE(writeFileAtomically(documentsDirectory() + "/abc@2x.jpg", jpeg));
  // A picture just outside the documents folder that a name with ".." would reach.
  ASSERT_TRUE(writeFileAtomically(scratch + "/outside@2x.jpg", jpeg));

  struct Case {
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {"faceswap", true},       // favinfo.bundle
      {"abc", true},            // the documents folder's abc@2x.jpg
      {"nothing-here", false},  // neither
      {"../outside", false},    // would leave the documents folder
      {"..", false},
      {"a/b", false},
      {"/etc/passwd", false},
      {"", false},
      {"faceswap/../faceswap", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(RecViewController::imagefromstr(c.name)), c.found) << c.name;
    // The name rule is worked out independently here: not empty, no slash, no "..". It is separate
    // from being found, as "nothing-here" is an acceptable name with no picture.
    EXPECT_EQ(isSafeRecImageName(c.name), std::string(c.name).find('/') == std::string::npos &&
                                              std::string(c.name).find("..") == std::string::npos &&
                                              *c.name)
        << c.name;
  }
  EXPECT_FALSE(RecViewController::imageNamedRVL("../close3.png"));
  EXPECT_TRUE(RecViewController::imageNamedRVL("faceswap.jpg"));

  // A featured record whose background name is refused falls back to the built-in picture.
  {
    RecStage stage(false);
    provide(1, {{"App", "1", "../faceswap", "d"}});
    EXPECT_TRUE(RecViewController::backimg()) << "the built-in background";
    auto popup = stage.show();
    ASSERT_TRUE(popup);
    // The background has a built-in fallback but the icon does not, so the same refused name
    // leaves the icon empty.
    EXPECT_FALSE(popup->topimage->image());
  }
  // A variable that did not exist is removed again rather than left set to an empty string.
  if (oldData) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

TEST(RecPopup, ImageButtonLaysOutItsImageAndCaption) {
  auto plain = std::make_shared<ImageButton>(CGRectMake(0, 0, 60, 90));
  plain->createBtn(nullptr, "Swap");
  auto image = plain->viewWithTag(ImageButton::kImageTag);
  auto label = std::dynamic_pointer_cast<UILabel>(plain->viewWithTag(ImageButton::kCaptionTag));
  ASSERT_TRUE(image && label);
  // The image is a square as wide as the button, and the caption takes what is left below it: 90 -
  // 60 = 30 points.
  expectFrame(image->frame(), CGRectMake(0, 0, 60, 60), "image");
  expectFrame(label->frame(), CGRectMake(0, 60, 60, 30), "caption");
  EXPECT_EQ(label->font()->pointSize(), 22);
  EXPECT_EQ(label->text(), "Swap");

  auto scaled = std::make_shared<ImageButton>(CGRectMake(0, 0, 60, 100));
  scaled->createBtn2(nullptr, "Two lines", 1.5f);
  image = scaled->viewWithTag(ImageButton::kImageTag);
  label = std::dynamic_pointer_cast<UILabel>(scaled->viewWithTag(ImageButton::kCaptionTag));
  ASSERT_TRUE(image && label);
  EXPECT_EQ(image->layer().cornerRadius(), 15);
  EXPECT_EQ(label->font()->pointSize(), 18);
  // The caption is 105 points wide and centred on a 60-point button, so it starts at (60 - 105) /
  // 2 = -22.5 and overhangs both sides equally.
  expectFrame(label->frame(), CGRectMake(-22.5, 60, 60 + 45, 40), "caption");
  // Zero means no limit on the number of lines, so a long caption can wrap.
  EXPECT_EQ(label->numberOfLines(), 0);
}
