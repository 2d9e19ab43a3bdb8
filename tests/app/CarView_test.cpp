/*
 * Exercises a carousel of stored faces inside a launched application: index wrapping,
 * highlighting, adding, deleting, editing and gestures. Each test launches, writes synthetic faces
 * into a user folder and then builds the carousel, in that order, so that the files are there when
 * create() runs. Gestures go through the harness at window positions, and virtual time is advanced
 * so that sheets, scrolling and delays can finish before the result is read. Results are checked
 * in the carousel's current index and list and, for deletion, on disk.
 */
#include "app/CarView.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "faceswap/CarList.h"
#include "platform/foundation/FileSystem.h"
#include "platform/ui/UIWindow.h"
#include "tests/app/AppTestSupport.h"
#include "ui/ColorConfig.h"

namespace {

// Keeps the moment of each edit as well as its tag, so a test can measure the delay. The app
// pointer must be set before the first edit arrives, because editItem() reads the clock through
// it.
struct EditRecorder : CarDelegate {
  std::vector<std::pair<std::int64_t, double>> edits;  // tag, virtual time
  AppHarness* app = nullptr;
  void editItem(std::int64_t tag) override { edits.push_back({tag, app->now()}); }
};

// A carousel of the user folder `docpath` only (no built-in faces), shown in the window.
std::shared_ptr<CarView> userCarousel(AppHarness& app, const std::string& docpath,
                                      const std::string& repath = "none.bundle") {
  auto view = std::make_shared<CarView>(CGRectMake(10, 100, 355, 180));
  view->repath = repath;
  view->docpath = docpath;
  view->keyext = "jpg";
  view->create();
  app.window().addSubview(view);
  return view;
}

// The current item sits in the middle of the carousel, so a press here reaches that item.
CGPoint middleOf(const CarView& view) { return AppHarness::centreOf(view); }

}  // namespace

TEST_F(AppTest, FixindWrapsOnce) {
  AppHarness& app = launch();
  addUserFaces("mine", 5);
  auto view = userCarousel(app, "mine");
  // With five items, one addition or subtraction of the count is enough for these inputs: -1 + 5 =
  // 4, -5 + 5 = 0 and 6 - 5 = 1.
  const std::pair<int, int> cases[] = {{-1, 4}, {-5, 0}, {0, 0}, {4, 4}, {5, 0}, {6, 1}};
  for (auto [in, out] : cases) EXPECT_EQ(view->fixind(in), out) << in;
}

// With two items the previous and the next neighbour would be the same view, so no border or
// scaling is expected there. With four, the current item gets the border and both neighbours
// shrink to 0.8.
TEST_F(AppTest, HighlightNeedsThreeItemsAndWraps) {
  AppHarness& app = launch();
  addUserFaces("two", 2);
  auto two = userCarousel(app, "two");
  for (int i = 0; i < 2; ++i) {
    auto image = two->imv(i);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->layer().borderWidth(), 0);
    EXPECT_TRUE(CGAffineTransformIsIdentity(image->transform()));
  }
  addUserFaces("four", 4);
  auto four = userCarousel(app, "four");
  four->setCur(0);
  app.idle();
  EXPECT_EQ(four->imv(0)->layer().borderWidth(), 1);
  // The previous item of item 0 is the last one.
  EXPECT_DOUBLE_EQ(four->imv(3)->transform().a, 0.8);
  EXPECT_DOUBLE_EQ(four->imv(1)->transform().a, 0.8);
  EXPECT_EQ(four->imv(3)->layer().borderWidth(), 0);
}

TEST_F(AppTest, AddedFaceBecomesCurrent) {
  AppHarness& app = launch();
  addUserFaces("mine", 3);
  auto view = userCarousel(app, "mine");
  // Starting from item 0 shows that the later move to index 3, the slot after items 0 to 2, comes
  // from the addition.
  view->setCur(0);
  CarObj face = syntheticCar(250, 10, 10);
  ASSERT_TRUE(view->addCarObj(face));
  app.advance(1);
  EXPECT_EQ(view->curInd(), 3);
  ASSERT_TRUE(view->curObj());
  // syntheticCar() sets no name, so this compares what addCarObj() left in the face with the item
  // now in the list.
  EXPECT_EQ(view->curObj()->name(), face.name());
}

// The items after the deleted one move down by one. Deleting item 1 of four leaves the old item 2
// at index 1, while deleting item 3 leaves index 3 with a count of 3, which wraps to 0.
TEST_F(AppTest, DeleteScrollsToTheItemThatTookItsPlace) {
  struct Case {
    int count, deleted, expected;
  };
  // Deleting the last item goes to item 0 (the wrapped index equals the new count).
  const Case cases[] = {{4, 3, 0}, {4, 1, 1}, {3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleted);
    AppHarness& app = launch();
    // All cases share this test's documents folder, so each gets a subfolder of its own: del3,
    // del1 and del0.
    std::string folder = "del" + std::to_string(c.deleted);
    auto names = addUserFaces(folder, c.count);
    auto view = userCarousel(app, folder);
    view->setCur(c.deleted);
    app.longPress(middleOf(*view));
    app.advance(0.5);
    ASSERT_TRUE(app.tapText("Delete"));
    app.advance(1);
    EXPECT_EQ(static_cast<int>(view->lst->ar.size()), c.count - 1);
    EXPECT_EQ(view->curInd(), c.expected);
    std::string dir = stringByAppendingPathComponent(CarList::docDir(), folder);
    // Names come back in the order they were written, and the carousel is expected to list them in
    // that order, so one index serves for both.
    EXPECT_FALSE(std::filesystem::exists(CarObj::jpegPath(names[c.deleted], dir)));
    EXPECT_FALSE(std::filesystem::exists(CarObj::pointPath(names[c.deleted], dir)));
    app_.reset();
  }
}

TEST_F(AppTest, DeletingDownToEmptyLeavesAQuietEmptyCarousel) {
  AppHarness& app = launch();
  addUserFaces("few", 2);
  auto view = userCarousel(app, "few");
  // No setCur() is needed between rounds: after a deletion the remaining item is the current one
  // and lies under the same point.
  for (int left = 2; left > 0; --left) {
    app.longPress(middleOf(*view));
    app.advance(0.5);
    ASSERT_TRUE(app.tapText("Delete"));
    app.advance(1);
  }
  EXPECT_TRUE(view->lst->ar.empty());
  EXPECT_EQ(view->curInd(), -1);
  EXPECT_FALSE(view->curObj());
  // A long press on the empty carousel offers nothing.
  app.longPress(middleOf(*view));
  app.advance(0.5);
  EXPECT_FALSE(app.findText("Delete"));
}

// The recorder is shared by both rounds, so its list grows: it holds 0 and then 1 edits before the
// delay ends, and 1 and then 2 after it.
TEST_F(AppTest, EditReachesTheOwnerAfterAFifthOfASecondWithTheTag) {
  AppHarness& app = launch();
  addUserFaces("mine", 2);
  auto recorder = std::make_shared<EditRecorder>();
  recorder->app = &app;
  for (std::int64_t tag : {101, 102}) {
    auto view = userCarousel(app, "mine");
    view->setTag(tag);
    view->delegate = recorder;
    app.longPress(middleOf(*view));
    app.advance(0.5);
    ASSERT_TRUE(app.tapText("Edit"));
    // The sheet slides away first; the edit is asked for 0.2 s after its button's handler.
    app.advance(UIViewController::kModalTransitionDuration + 0.01);
    double chosen = app.now();
    // After 0.1 seconds the edit must still be pending; the next 0.2 seconds carry the clock past
    // the delay.
    app.advance(0.1);
    EXPECT_EQ(recorder->edits.size(), static_cast<std::size_t>(tag - 101));
    app.advance(0.2);
    ASSERT_EQ(recorder->edits.size(), static_cast<std::size_t>(tag - 100));
    EXPECT_EQ(recorder->edits.back().first, tag);
    // The clock was read 0.01 seconds after the transition. If the handler ran right at the
    // transition's end, the difference is 0.19, which the tolerance of 0.011 accepts.
    EXPECT_NEAR(recorder->edits.back().second - chosen, 0.2, 0.011);
    // The next carousel gets the same frame, so this one must not stay there to compete for the
    // press.
    view->removeFromSuperview();
  }
}

TEST_F(AppTest, LongPressOnABuiltInFaceDoesNothing) {
  AppHarness& app = launch();
  addUserFaces("face1", 1);
  auto view = userCarousel(app, "face1", "face1.bundle");
  // Built-in faces come first in the list, so ar1count is also the index of the first user face.
  // It must be above 0 for item 0 to be a built-in one.
  ASSERT_GT(view->lst->ar1count, 0);
  view->setCur(0);
  app.longPress(middleOf(*view));
  app.advance(0.5);
  EXPECT_FALSE(UIViewController::topMostViewController()->presentedViewController());
  EXPECT_FALSE(app.findText("Delete"));
  // The user's own face at the end does offer the sheet.
  view->setCur(view->lst->ar1count);
  app.longPress(middleOf(*view));
  app.advance(0.5);
  auto sheet =
      std::dynamic_pointer_cast<UIAlertController>(UIViewController::topMostViewController());
  ASSERT_TRUE(sheet);
  std::vector<std::string> titles;
  for (auto& action : sheet->actions()) titles.push_back(action->title());
  EXPECT_EQ(titles, (std::vector<std::string>{"Edit", "Delete", "Cancel"}));
}

TEST_F(AppTest, DamagedPointFileIsDetectedAgainThroughTheBridge) {
  AppHarness& app = launch();
  auto names = addUserFaces("mine", 1);
  std::string dir = stringByAppendingPathComponent(CarList::docDir(), "mine");
  // The point file is overwritten after the face was saved and before the carousel is built, so
  // loading meets five bytes in place of a shape.
  ASSERT_TRUE(writeFileAtomically(CarObj::pointPath(names[0], dir), "short", 5));
  mm found{};
  found.np = 68;
  for (int i = 0; i < 68; ++i) found.x[i] = found.y[i] = 7.0f + i;
  detector_->landmarks = found;
  auto view = userCarousel(app, "mine");
  CarObjPtr face = view->curObj();
  ASSERT_TRUE(face);
  // The detector's shape has x[3] = 7 + 3 = 10, so this value shows that the points came from the
  // new fit.
  EXPECT_EQ(face->pos().x[3], 10.0f);
  EXPECT_FALSE(detector_->fitted.empty());
}

TEST_F(AppTest, DraggingAndTappingMoveTheCurrentItem) {
  AppHarness& app = launch();
  addUserFaces("mine", 5);
  auto view = userCarousel(app, "mine");
  view->setCur(2);
  CGPoint middle = middleOf(*view);
  // A drag of more than half an item to the left brings the next item to the middle.
  app.drag(middle, CGPointMake(middle.x - 150, middle.y));
  app.advance(1);
  EXPECT_EQ(view->curInd(), 3);
  // The line wraps: two items on from the last is item 1.
  view->setCur(4);
  // Each drag moves on by one item, so the two of them go from 4 to 0 and then to 1.
  app.drag(middle, CGPointMake(middle.x - 160, middle.y));
  app.advance(1);
  app.drag(middle, CGPointMake(middle.x - 160, middle.y));
  app.advance(1);
  EXPECT_EQ(view->curInd(), 1);
  // A tap on the visible edge of the item right of the middle one makes it current.
  CGRect frame = view->convertRectToView(view->bounds(), nullptr);
  // The carousel spans x from 10 to 365, so the tap lands at 360, where item 2 shows beside the
  // current item 1.
  app.tap(CGPointMake(CGRectGetMaxX(frame) - 5, middle.y));
  app.advance(1);
  EXPECT_EQ(view->curInd(), 2);
}
