// Share actions: what the sheet offers, what each action hands over, and the bounds on what
// the mail action attaches. Nothing is launched: the desktop hand-over is recorded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/graphics/PicturesFolder.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/DesktopHandoff.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"
#include "ui/CommonActivity.h"
#include "ui/ShareControl.h"
#include "ui/ShareOutcome.h"
#include "ui/SharedHUD.h"

namespace {

// The recorder lambdas below keep a pointer to this object, so it has to stay where it was built:
// copying or moving it would leave them writing into the old one. The loop is declared first, so
// it exists before the window and is destroyed after the window and the controllers.
struct ShareScreen {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  std::vector<DesktopHandoffRequest> handoffs;
  std::vector<std::pair<std::string, bool>> completions;

  ShareScreen() {
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // The recorder is one global slot, so two ShareScreen objects alive at once would take it from
    // each other. Returning true reports the hand-over as accepted, which lets the mail and
    // open-file actions finish as completed.
    setDesktopHandoffRecorder([this](const DesktopHandoffRequest& request) {
      handoffs.push_back(request);
      return true;
    });
  }
  // The installed lambda holds this object's address. Without the reset, a hand-over in a later
  // test would push into a destroyed vector.
  ~ShareScreen() { setDesktopHandoffRecorder(nullptr); }

  // Takes the two-argument form of the completion handler and appends to a list, so a test can see
  // a handler that ran twice as well as one that did not run. A dismissed sheet is logged as an
  // empty type with false.
  UIActivityViewController::CompletionWithItemsHandler recorder() {
    return [this](const UIActivityType& type, bool completed) {
      completions.emplace_back(type, completed);
    };
  }
  // Moves test time on by half a second, enough for the sheet to appear or close in these tests,
  // then drains the work left in the loop. Call it after presenting and after tapping, before
  // looking at rows or results.
  void settle() {
    loop.advance(0.5);
    loop.runUntilIdle();
  }
  // Gives null when the topmost controller is something else, for example the root after the sheet
  // has closed, so callers assert on the result before using it.
  std::shared_ptr<UIActivityViewController> sheet() const {
    return std::dynamic_pointer_cast<UIActivityViewController>(
        UIViewController::topMostViewController());
  }
  // Depth-first search that returns the first label whose whole text equals the given one; a
  // partial match does not count. The view passed in must not be null, because its subviews are
  // read without a check.
  static UIViewPtr find(const UIViewPtr& view, const std::string& text) {
    if (auto label = std::dynamic_pointer_cast<UILabel>(view); label && label->text() == text) {
      return view;
    }
    for (const auto& sub : view->subviews()) {
      if (auto found = find(sub, text)) return found;
    }
    return nullptr;
  }
  // Taps the sheet's row that shows `title`; false when there is none.
  bool tapRow(const std::string& title) {
    UIViewPtr label = find(window, title);
    if (!label) return false;
    // Converting to a null view gives window coordinates, which is what the window's tap expects.
    // The touch then goes through ordinary hit testing at the middle of the label, so whatever
    // covers that point receives it. The result says that the label was found, not that its action
    // ran.
    const CGRect frame = label->convertRectToView(label->bounds(), nullptr);
    window->tap(CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame)));
    return true;
  }
  void render(const std::string& name) {
    const char* dir = std::getenv("FACESWAP_RENDER_DIR");
    // Without the variable, or with an empty one, no picture is drawn or written; the assertions
    // of the tests do not depend on it.
    if (!dir || !*dir) return;
    ViewRenderer renderer(2);
    renderer.renderFull(*window);
    renderer.writePNG(std::string(dir) + "/" + name);
  }
};

std::string scratchFolder(const std::string& name) {
  const std::string dir = temporaryDirectory() + name;
  // Whatever an earlier run left is removed first, because some tests count the files in the
  // folder. Each name should belong to one test, since a second call with the same name empties
  // the folder again.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

UIImagePtr smallImage() {
  // Four bytes for each of 8 x 6 pixels, 192 in all. The loop sets the first and fourth byte of
  // every pixel, giving an opaque (200, 0, 0, 255). Width and height differ so that a swap of the
  // two would show up in the size checks.
  std::vector<std::uint8_t> pixels(8 * 6 * 4, 0);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 200;
    pixels[i + 3] = 255;
  }
  return UIImage::imageWithRGBA(pixels.data(), 8, 6);
}

std::string writePNGFile(const std::string& dir) {
  const std::string path = dir + "/result.png";
  // EXPECT is used because the ASSERT macros return from the function without a value, which does
  // not compile in a function that returns a string. The fixed name result.png also matters to the
  // mail test, which expects the attachment under a different name.
  EXPECT_TRUE(writeFileAtomically(path, UIImagePNGRepresentation(smallImage())));
  return path;
}

// Keeps the order of the sheet, so comparing the result with a vector checks the sequence of the
// actions as well as which ones are there.
std::vector<UIActivityType> types(const std::vector<UIActivityPtr>& activities) {
  std::vector<UIActivityType> out;
  for (const auto& activity : activities) out.push_back(activity->activityType());
  return out;
}

// Points the Pictures folder at another directory for the length of a scope and puts the former
// value back even when an ASSERT leaves the test early. The environment belongs to the whole
// process, so guards have to be nested, not interleaved.
class PicturesFolderGuard {
 public:
  explicit PicturesFolderGuard(const std::string& dir) {
    // The value is copied into a string before setenv runs, because the pointer from getenv may no
    // longer be valid after the variable changes.
    if (const char* old = std::getenv("FACESWAP_PICTURES_DIR")) old_ = old;
    setenv("FACESWAP_PICTURES_DIR", dir.c_str(), 1);
  }
  ~PicturesFolderGuard() {
    if (old_)
      setenv("FACESWAP_PICTURES_DIR", old_->c_str(), 1);
    else
      unsetenv("FACESWAP_PICTURES_DIR");
  }

 private:
  // Empty means that the variable was not set at all, which is different from set to an empty
  // string; the destructor unsets it in the first case and restores it in the second.
  std::optional<std::string> old_;
};

TEST(ShareSheet, ExcludedSystemActionsAreNeverListed) {
  ShareScreen screen;
  const std::string png = writePNGFile(scratchFolder("share-excluded"));
  const std::vector<UIActivityItem> items{UIActivityItem::url(fileURLFromPath(png))};
  const UIActivityType all[] = {UIActivityTypeMail, UIActivityTypeSaveToCameraRoll};

  // Without exclusions an image file gets both system actions.
  UIActivityViewController open(items, {});
  EXPECT_EQ(types(open.offeredActivities()),
            (std::vector<UIActivityType>{UIActivityTypeMail, UIActivityTypeSaveToCameraRoll}));
  for (const auto& excluded : all) {
    // One action is excluded per round, with an application action added. That action also keeps
    // the list from being empty, which back() below relies on.
    UIActivityViewController sheet(items, {std::make_shared<GIFActivity>()});
    sheet.setExcludedActivityTypes({excluded});
    const auto offered = types(sheet.offeredActivities());
    EXPECT_EQ(std::count(offered.begin(), offered.end(), excluded), 0) << excluded;
    EXPECT_EQ(offered.back(), "gif.app") << "the application's own actions come after";
  }

  // The share control leaves out assign-to-contact, copy, print and save-image.
  ShareControl::share(fileURLFromPath(png), screen.root,
                      {std::make_shared<EmailActivity>(), std::make_shared<OtherActivity>(),
                       std::make_shared<GIFActivity>()},
                      screen.recorder());
  screen.settle();
  auto sheet = screen.sheet();
  ASSERT_TRUE(sheet);
  // Mail is the one system action left for this file, followed by the application's actions in the
  // order they were passed to share.
  EXPECT_EQ(types(sheet->offeredActivities()),
            (std::vector<UIActivityType>{UIActivityTypeMail, "email.app", "other.app", "gif.app"}));
  // Looks at the labels on screen too, so the rows shown are checked against the list and not just
  // the list itself.
  EXPECT_FALSE(ShareScreen::find(screen.window, "Save Image"));
  EXPECT_TRUE(ShareScreen::find(screen.window, "Animated GIF"));
  screen.render("share_sheet.png");
  // share leaves the link and the presenting screen in the shared control, where the mail and
  // open-file actions pick them up later. The screen is held weakly, hence the lock.
  EXPECT_EQ(ShareControl::sharedControl().url, fileURLFromPath(png));
  EXPECT_EQ(ShareControl::sharedControl().control.lock(), screen.root);
}

TEST(ShareSheet, SaveImagePutsAJpegIntoThePicturesFolder) {
  ShareScreen screen;
  const std::string pictures = scratchFolder("share-pictures");
  // Must be in place before Save Image is tapped, or the picture would go into the real Pictures
  // folder of whoever runs the test.
  PicturesFolderGuard guard(pictures);
  auto sheet = std::make_shared<UIActivityViewController>(
      std::vector<UIActivityItem>{UIActivityItem::image(smallImage())},
      std::vector<UIActivityPtr>{});
  sheet->setCompletionWithItemsHandler(screen.recorder());
  ASSERT_TRUE(screen.root->presentViewController(sheet, true));
  screen.settle();
  ASSERT_TRUE(screen.tapRow("Save Image"));
  screen.settle();
  // An ASSERT, because the next line reads element 0 and would run past the end of an empty list.
  ASSERT_EQ(screen.completions.size(), 1u);
  EXPECT_EQ(screen.completions[0], std::make_pair(UIActivityTypeSaveToCameraRoll, true));
  std::vector<std::filesystem::path> saved;
  for (const auto& entry : std::filesystem::directory_iterator(pictures))
    saved.push_back(entry.path());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].extension(), ".jpg");
  // rfind with start position 0 can match at the very beginning or not at all, so a result of 0
  // means that the name starts with IMG_.
  EXPECT_EQ(saved[0].filename().string().rfind("IMG_", 0), 0u);
  EXPECT_EQ(contentTypeOfFile(saved[0].string()), "image/jpeg");
  auto image = UIImage::imageWithContentsOfFile(saved[0].string());
  ASSERT_TRUE(image);
  // The dimensions are compared and the colours are not: JPEG is lossy, so exact pixel values
  // cannot be expected back.
  EXPECT_EQ(image->size().width, 8);
  EXPECT_EQ(image->size().height, 6);
}

// What the user sees after Save Image, through the screens' handler: the new file's name in
// the overlay's text form, or, for a folder nobody may write into (the kernel's own, refused
// even to root), an alert with the reason; the sheet opens and saves again afterwards.
TEST(ShareSheet, SaveImageConfirmsTheFileOrSaysWhyItCouldNotAndTheSheetStaysUsable) {
  ShareScreen screen;
  const std::string pictures = scratchFolder("share-outcome");
  struct Case {
    std::string folder;
    bool saved;
  };
  // The refused folder comes first, so the successful second round also proves that an earlier
  // failure does not stop the sheet from opening and saving.
  const Case cases[] = {{"/sys/kernel", false}, {pictures, true}};
  for (const Case& c : cases) {
    PicturesFolderGuard guard(c.folder);
    std::vector<UIActivityItem> returned;
    std::string error;
    // Starts as the opposite of the expected answer. If the handler were not called at all, the
    // comparison after the tap would fail instead of passing by accident.
    bool completed = !c.saved;
    auto sheet = std::make_shared<UIActivityViewController>(
        std::vector<UIActivityItem>{UIActivityItem::image(smallImage())},
        std::vector<UIActivityPtr>{});
    // The four-argument form of the handler, which also receives the returned items and the reason
    // for a failure. The values are captured first and then passed on to showShareOutcome, so the
    // data and what is shown on screen can be checked against each other.
    sheet->setCompletionWithItemsHandler([&](const UIActivityType& type, bool done,
                                             const std::vector<UIActivityItem>& items,
                                             const std::string& why) {
      completed = done;
      returned = items;
      error = why;
      showShareOutcome(type, done, items, why);
    });
    ASSERT_TRUE(screen.root->presentViewController(sheet, true)) << c.folder;
    screen.settle();
    ASSERT_TRUE(screen.tapRow("Save Image")) << c.folder;
    // Time moves by just half a second here, since the confirmation has to be still visible for
    // the checks below; after three more seconds it must be gone.
    screen.loop.advance(0.5);
    EXPECT_EQ(completed, c.saved) << c.folder;
    auto alert =
        std::dynamic_pointer_cast<UIAlertController>(UIViewController::topMostViewController());
    if (c.saved) {
      ASSERT_EQ(returned.size(), 1u);
      // On success the returned item is a file link to the new picture. Its file name is what the
      // overlay has to show as its second line.
      const std::string path = pathFromFileURL(returned[0].urlString);
      EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(pictures));
      EXPECT_TRUE(std::filesystem::is_regular_file(path));
      EXPECT_FALSE(alert);
      EXPECT_TRUE(sharedHUD()->isShowing());
      EXPECT_EQ(sharedHUD()->labelText(), "Saved to Pictures");
      EXPECT_EQ(sharedHUD()->detailsLabelText(), std::filesystem::path(path).filename().string());
      EXPECT_FALSE(sharedHUD()->isUserInteractionEnabled()) << "a confirmation holds nothing";
      screen.loop.advance(3);
      EXPECT_FALSE(sharedHUD()->isShowing()) << "gone after a second or two";
    } else {
      EXPECT_TRUE(returned.empty());
      EXPECT_NE(error.find("/sys/kernel"), std::string::npos) << error;
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->title(), kPictureNotSavedTitle);
      EXPECT_EQ(alert->message(), error);
      // The alert is on top of the root controller and has to be gone before the next round can
      // present its sheet from there.
      alert->cancelBySystem();
      screen.settle();
    }
  }
}

// The reason named for each way a write into the Pictures folder ends.
TEST(ShareSheet, PicturesSaveFailuresNameTheirReason) {
  // Each row pairs an error number with a fragment that the message must contain. Two pairs share
  // a sentence: EACCES with EPERM, and ENOSPC with EDQUOT. The last two differ by their ending:
  // for EIO a colon follows the folder and more text comes after it, while error 0 has no cause to
  // add and the sentence ends at the folder.
  const struct {
    int error;
    const char* says;
  } cases[] = {{EACCES, "/P is not writable."},
               {EPERM, "/P is not writable."},
               {EROFS, "/P is on a read-only disk."},
               {ENOSPC, "holding the Pictures folder /P is full."},
               {EDQUOT, "holding the Pictures folder /P is full."},
               {EIO, "could not be written into /P: "},
               {0, "could not be written into /P."}};
  for (const auto& c : cases) {
    const std::string text = picturesSaveFailureText(c.error, "/P");
    EXPECT_NE(text.find(c.says), std::string::npos) << c.error << ": " << text;
  }
}

// Copy: the texts and links on the clipboard, else the picture; confirmed either way.
TEST(ShareSheet, CopyPutsTheTextElseThePictureOnTheClipboard) {
  ShareScreen screen;
  const UIImagePtr picture = smallImage();
  // The first row offers both a text and a picture, and the text wins. The second has a picture
  // alone, so the clipboard's string must read as empty, which also shows that the text of the
  // first round was replaced.
  const struct {
    std::vector<UIActivityItem> items;
    std::string text;
    bool image;
    const char* confirmation;
  } cases[] = {
      {{UIActivityItem::text("https://example.org/x"), UIActivityItem::image(picture)},
       "https://example.org/x",
       false,
       "Copied"},
      {{UIActivityItem::image(picture)}, "", true, "Picture copied"},
  };
  for (const auto& c : cases) {
    auto sheet = std::make_shared<UIActivityViewController>(c.items, std::vector<UIActivityPtr>{});
    sheet->setCompletionWithItemsHandler(showShareOutcome);
    ASSERT_TRUE(screen.root->presentViewController(sheet, true));
    screen.settle();
    // Read after the sheet is up and just before the tap. An increase of exactly one means that
    // copying counts as a single change, not as a clear followed by a write.
    const unsigned before = UIPasteboard::generalPasteboard().changeCount();
    ASSERT_TRUE(screen.tapRow("Copy"));
    screen.loop.advance(0.5);
    EXPECT_EQ(UIPasteboard::generalPasteboard().changeCount(), before + 1);
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), c.text);
    // Compares pointers, so the clipboard must return the very same image object. For the first
    // row the comparison has to be false.
    EXPECT_EQ(UIPasteboard::generalPasteboard().image() == picture, c.image);
    EXPECT_EQ(sharedHUD()->labelText(), c.confirmation);
    // Lets the confirmation run out, so that the next round does not find the old one still on
    // screen.
    screen.loop.advance(3);
  }
}

TEST(ShareSheet, CancelAndTheDimmedAreaReportNothingChosen) {
  for (const bool dimmed : {false, true}) {
    // A new window and new logs for each way of closing, so that one completion in the list means
    // one for this round.
    ShareScreen screen;
    auto sheet = std::make_shared<UIActivityViewController>(
        std::vector<UIActivityItem>{UIActivityItem::text("hello")},
        std::vector<UIActivityPtr>{std::make_shared<GIFActivity>()});
    sheet->setCompletionWithItemsHandler(screen.recorder());
    ASSERT_TRUE(screen.root->presentViewController(sheet, true));
    screen.settle();
    if (dimmed) {
      // Horizontally in the middle and 40 points below the top edge, above the area that the
      // sheet's rows take up.
      screen.window->tap(CGPointMake(187, 40));
    } else {
      ASSERT_TRUE(screen.tapRow("Cancel"));
    }
    // The result is ignored because the label may or may not still be found. What counts is the
    // list below: one entry, with no second one for the late tap.
    screen.tapRow("Animated GIF");  // too late: the sheet is already closing
    screen.settle();
    EXPECT_EQ(screen.completions, (std::vector<std::pair<std::string, bool>>{{"", false}}));
    EXPECT_EQ(UIViewController::topMostViewController(), screen.root);
  }
}

TEST(CommonActivity, FinishesBeforeItsCallbackWhichMayPresentAndMayBeMissing) {
  ShareScreen screen;
  std::vector<std::string> order;
  auto presentedByCallback = std::make_shared<UIViewController>();
  auto activity =
      CommonActivity::initWithTitle("Instagram", nullptr, "com.faceswap.instagram", [&] {
        order.push_back("callback");
        // The root can present one controller at a time, so "presented" shows that the sheet had
        // already left it when the callback ran. If the callback came earlier, the order would
        // contain "refused".
        order.push_back(screen.root->presentViewController(presentedByCallback, false) ? "presented"
                                                                                       : "refused");
      });
  EXPECT_EQ(activity->activityType(), "com.faceswap.instagram");
  EXPECT_TRUE(activity->canPerformWithActivityItems({}));
  EXPECT_FALSE(activity->activityViewController());
  // The last argument is the callback; null must be accepted and skipped, which the second half of
  // the test exercises.
  auto silent = CommonActivity::initWithTitle("Silent", nullptr, "silent", nullptr);

  ShareControl::share(fileURLFromPath(writePNGFile(scratchFolder("share-common"))), screen.root,
                      {activity, silent}, [&](const UIActivityType& type, bool completed) {
                        order.push_back(type + (completed ? " finished" : " not finished"));
                      });
  screen.settle();
  ASSERT_TRUE(screen.tapRow("Instagram"));
  screen.settle();
  EXPECT_EQ(order,
            (std::vector<std::string>{"com.faceswap.instagram finished", "callback", "presented"}));
  // Removes the controller that the callback presented, so the root is free for the next sheet.
  screen.root->dismissViewController(false);
  screen.settle();

  order.clear();
  ShareControl::share("file:///nonexistent.png", screen.root, {silent},
                      [&](const UIActivityType& type, bool completed) {
                        order.push_back(type + (completed ? " finished" : " not finished"));
                      });
  screen.settle();
  ASSERT_TRUE(screen.tapRow("Silent"));
  screen.settle();
  EXPECT_EQ(order, std::vector<std::string>{"silent finished"}) << "no callback, no crash";
}

TEST(ShareControl, WithoutAScreenToPresentFromItReportsNotFinished) {
  ShareScreen screen;
  std::vector<std::pair<std::string, bool>> got;
  // The list is checked without advancing the loop, so share has to call this before it returns
  // when it cannot present.
  auto record = [&](const UIActivityType& type, bool completed) {
    got.emplace_back(type, completed);
  };
  ShareControl::share("file:///x.png", nullptr, {}, record);
  ShareControl::share("file:///x.png", std::make_shared<UIViewController>(), {},
                      record);  // no window
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"", false}, {"", false}}));
  EXPECT_EQ(UIViewController::topMostViewController(), screen.root);
}

TEST(EmailActivity, AttachesACopyNamedAndTypedByItsKind) {
  ShareScreen screen;
  const std::string png = writePNGFile(scratchFolder("share-mail"));
  ShareControl::share(fileURLFromPath(png), screen.root, {std::make_shared<EmailActivity>()},
                      screen.recorder());
  screen.settle();
  ASSERT_TRUE(screen.tapRow("Email"));
  screen.settle();
  ASSERT_EQ(screen.handoffs.size(), 1u);
  const DesktopHandoffRequest& mail = screen.handoffs[0];
  EXPECT_EQ(mail.kind, DesktopHandoffRequest::ComposeMail);
  ASSERT_EQ(mail.paths.size(), 1u);
  EXPECT_EQ(std::filesystem::path(mail.paths[0]).filename(), "image.png");
  EXPECT_EQ(mail.uri.rfind("mailto:?attach=file%3A%2F%2F", 0), 0u) << mail.uri;
  std::vector<std::uint8_t> original, attached;
  // The third argument limits the read to 1 MiB, far more than this tiny PNG needs. Equal bytes
  // afterwards mean that the file was copied, not encoded again.
  ASSERT_TRUE(readFileContents(png, original, 1 << 20));
  ASSERT_TRUE(readFileContents(mail.paths[0], attached, 1 << 20));
  EXPECT_EQ(attached, original);
  EXPECT_EQ(screen.completions.back(), std::make_pair(std::string("email.app"), true));
}

TEST(EmailActivity, AGoneSharingScreenOrAnUnreadableFileIsNotFinished) {
  ShareScreen screen;
  const std::string png = writePNGFile(scratchFolder("share-mail-gone"));
  {
    auto sharer = std::make_shared<UIViewController>();
    // The local pointer is the sole owner, so the controller dies at the end of the block and the
    // weak reference in the shared control expires. The fields are set by hand because no sheet is
    // needed here.
    ShareControl::sharedControl().control = sharer;
  }
  ShareControl::sharedControl().url = fileURLFromPath(png);
  std::vector<bool> finished;
  for (const auto& activity : std::vector<UIActivityPtr>{std::make_shared<EmailActivity>(),
                                                         std::make_shared<OtherActivity>()}) {
    // The handler is attached before performActivity, which has to report its result during the
    // call: the loop is not advanced anywhere in this test.
    activity->setFinishHandler([&](bool completed) { finished.push_back(completed); });
    activity->performActivity();
  }
  // The screen is alive again, so the missing file is the one cause left for the third result to
  // be false.
  ShareControl::sharedControl().control = screen.root;
  ShareControl::sharedControl().url = "file:///no/such/file.png";
  auto email = std::make_shared<EmailActivity>();
  email->setFinishHandler([&](bool completed) { finished.push_back(completed); });
  email->performActivity();
  EXPECT_EQ(finished, (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(screen.handoffs.empty());
}

TEST(OtherActivity, HandsTheFileToTheDefaultApplication) {
  ShareScreen screen;
  const std::string png = writePNGFile(scratchFolder("share-other"));
  ShareControl::share(fileURLFromPath(png), screen.root, {std::make_shared<OtherActivity>()},
                      screen.recorder());
  screen.settle();
  ASSERT_TRUE(screen.tapRow("Other"));
  screen.settle();
  ASSERT_EQ(screen.handoffs.size(), 1u);
  EXPECT_EQ(screen.handoffs[0].kind, DesktopHandoffRequest::OpenFile);
  // Unlike the mail action, which attaches a renamed copy, this one passes the original path on.
  EXPECT_EQ(screen.handoffs[0].paths, std::vector<std::string>{png});
  EXPECT_EQ(screen.handoffs[0].contentType, "image/png");
  ASSERT_TRUE(ShareControl::sharedControl().dict);
  EXPECT_EQ(ShareControl::sharedControl().dict->URL(), fileURLFromPath(png));
  EXPECT_EQ(screen.completions.back(), std::make_pair(std::string("other.app"), true));
}

// A sparse file of the given size (no disk space used).
std::string sparseFile(const std::string& dir, const std::string& name, off_t size) {
  const std::string path = dir + "/" + name;
  // O_TRUNC drops what an earlier call left at the same path, so ftruncate starts from an empty
  // file and extends it with zeros up to the wanted size. The callers reuse one name for several
  // sizes.
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  EXPECT_GE(fd, 0);
  if (fd >= 0) {
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  return path;
}

TEST(EmailActivity, VideoDataTakesOneByteUpToJustUnder200MiB) {
  const std::string dir = scratchFolder("share-sizes");
  constexpr off_t kMiB = 1024 * 1024;
  // 4294967296, one more than 32 bits can hold, so off_t has to be a 64-bit type for this constant
  // and the cases built on it.
  constexpr off_t k4GiB = off_t{4} * 1024 * kMiB;
  struct Case {
    const char* name;
    off_t size;
    bool accepted;
  };
  // The upper limit is exclusive: 200 MiB is 209715200 bytes and is already refused. Exactly 4 GiB
  // would become 0 when cut to 32 bits.
  const Case cases[] = {
      {"empty", 0, false},
      {"one byte", 1, true},
      {"small", 3000, true},
      {"exactly 200 MiB", 200 * kMiB, false},
      // Cut to 32 bits this would be 3000 bytes: it must not be attached truncated.
      {"4 GiB and 3000 bytes", k4GiB + 3000, false},
      {"exactly 4 GiB", k4GiB, false},
  };
  for (const Case& c : cases) {
    const std::string path = sparseFile(dir, "file", c.size);
    const auto data = EmailActivity::videoData(path);
    EXPECT_EQ(data.has_value(), c.accepted) << c.name;
    // Being accepted is not enough: the data must have the full length of the file, which would
    // expose a partial read.
    if (data) EXPECT_EQ(static_cast<off_t>(data->size()), c.size) << c.name;
  }
  EXPECT_FALSE(EmailActivity::videoData(dir + "/missing"));
  EXPECT_FALSE(EmailActivity::videoData(dir)) << "a folder is not an asset";
}

TEST(EmailActivity, TypeIdentifiersChooseMimeTypeAndFileName) {
  struct Case {
    const char* uti;
    const char* mime;
    const char* file;
  };
  // Three identifiers have a pair of their own. The last three rows, the empty one included, all
  // get the JPEG type and name, which serves as the fallback.
  const Case cases[] = {
      {"public.png", "image/png", "image.png"},
      {"public.jpeg", "image/jpeg", "image.jpg"},
      {"public.mpeg-4", "video/mp4", "video.mp4"},
      {"public.heic", "image/jpeg", "image.jpg"},
      {"com.apple.quicktime-movie", "image/jpeg", "image.jpg"},
      {"", "image/jpeg", "image.jpg"},
  };
  for (const Case& c : cases) {
    const MailAttachment attachment = mailAttachmentForUTI(c.uti);
    EXPECT_EQ(attachment.mimeType, c.mime) << c.uti;
    EXPECT_EQ(attachment.fileName, c.file) << c.uti;
  }
  // The opposite direction, from content type to identifier; a type it does not know becomes
  // public.data.
  EXPECT_EQ(UTIforContentType("image/png"), "public.png");
  EXPECT_EQ(UTIforContentType("image/jpeg"), "public.jpeg");
  EXPECT_EQ(UTIforContentType("video/mp4"), "public.mpeg-4");
  EXPECT_EQ(UTIforContentType("image/heic"), "public.heic");
  EXPECT_EQ(UTIforContentType("application/x-unknown"), "public.data");
  const std::string png = writePNGFile(scratchFolder("share-uti"));
  // Starts from a file link and ends at an identifier. A file that does not exist gives an empty
  // string, not public.data.
  EXPECT_EQ(EmailActivity::UTIforURL(fileURLFromPath(png)), "public.png");
  EXPECT_EQ(EmailActivity::UTIforURL("file:///no/such/file"), "");
}

}  // namespace
