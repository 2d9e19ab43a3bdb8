// The cover screen and the sample list: the mode buttons open the face-swap start screen with
// their mode, Sample presents the list, a chosen sample pushes the editor above it (or nothing
// when its files make no objects), Close dismisses without animation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/QelSelectController.h"
#include "overlay/QelCoverController.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"

namespace {

// Puts the cover in a window with stand-alone sample callbacks instead of real files. Tests read
// `prepared` to see which rows were asked for, and clear `prepares` to make the next choice fail.
// The prepare callback captures this fixture's address, so the fixture must stay in place and
// outlive the calls.
struct CoverFixture {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::vector<int> prepared;
  bool prepares = true;
  std::shared_ptr<QelCoverController> cover;

  CoverFixture() {
    OverlaySamples samples;
    samples.rows = [] {
      std::vector<SampleItemPtr> rows;
      // Paths are the numbers "1" to "7" and types repeat 0, 1, 2, so row "4" has type 0 again.
      // Each call builds new row objects.
      for (int i = 1; i <= 7; ++i) {
        auto row = std::make_shared<SampleItem>();
        row->frontPath = std::to_string(i);
        row->type = (i - 1) % 3;
        rows.push_back(row);
      }
      return rows;
    };
    samples.prepare = [this](const SampleItemPtr& row) -> std::shared_ptr<QelMainController> {
      // The row is recorded before the failure check, so a refused sample counts as asked for too.
      // stoi throws on a path that is not a number, so rows need numeric paths.
      prepared.push_back(std::stoi(row->frontPath));
      if (!prepares) return nullptr;
      auto editor = std::make_shared<QelMainController>();
      editor->setType(row->type);
      return editor;
    };
    cover = std::make_shared<QelCoverController>(samples);
    window->setRootViewController(cover);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    loop.runUntilIdle();
  }
  // The button of the cover whose label or title reads `text`.
  std::shared_ptr<UIButton> button(const std::string& text) const {
    // Looks at the direct subviews of the cover only, and at labels directly inside each button.
    // The first match wins, and null means no button has that text.
    for (const UIViewPtr& view : cover->view()->subviews()) {
      auto b = std::dynamic_pointer_cast<UIButton>(view);
      if (!b) continue;
      if (b->titleForState(UIControlStateNormal) == text) return b;
      for (const UIViewPtr& inside : b->subviews()) {
        auto label = std::dynamic_pointer_cast<UILabel>(inside);
        if (label && label->text() == text) return b;
      }
    }
    return nullptr;
  }
  void press(const std::shared_ptr<UIButton>& b) {
    // A fatal assertion leaves only this helper; the calling test runs on, which is why the
    // callers check again what was presented.
    ASSERT_NE(b, nullptr);
    b->sendActionsForControlEvents(UIControlEventTouchUpInside);
    // Moves the test clock past the presentation, then drains the work it queued.
    loop.advance(0.5);
    loop.runUntilIdle();
  }
};

TEST(OverlayCover, ModeButtonsOpenTheStartScreenWithTheirMode) {
  // The position in this array is the mode expected from the start screen, so the order matters:
  // "Image\n+\nVideo" must give type 2.
  const char* titles[] = {"Video\n+\nVideo", "Video\n+\nImage", "Image\n+\nVideo"};
  for (int mode = 0; mode < 3; ++mode) {
    // A new cover for each mode, so no screen presented by the previous pass is still up.
    CoverFixture f;
    f.press(f.button(titles[mode]));
    auto navigation =
        std::dynamic_pointer_cast<UINavigationController>(f.cover->presentedViewController());
    ASSERT_NE(navigation, nullptr);
    EXPECT_EQ(navigation->modalTransitionStyle(), UIModalTransitionStyleCrossDissolve);
    auto start = std::dynamic_pointer_cast<QelSelectController>(navigation->topViewController());
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->type(), mode);
  }
}

TEST(OverlayCover, ASampleOpensTheEditorAboveTheListAndCloseTakesBothAtOnce) {
  CoverFixture f;
  f.press(f.button("💡 Sample"));
  auto navigation = f.cover->nav();
  ASSERT_NE(navigation, nullptr);
  auto list = std::dynamic_pointer_cast<SampleController>(navigation->topViewController());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->rows().size(), 7u);
  f.window->layoutIfNeeded();
  EXPECT_EQ(list->tableView->numberOfRowsInSection(0), 7);

  // A sample whose files make nothing: the list stays.
  f.prepares = false;
  // Index 1 is the second row, whose path is "2"; that is the value expected in `prepared`.
  list->subevent(list->rows()[1], 0);
  f.loop.advance(0.5);
  EXPECT_EQ(f.prepared, std::vector<int>{2});
  EXPECT_EQ(navigation->topViewController(), list);
  // Any other index is not a choice.
  f.prepares = true;
  f.cover->subevent(list->rows()[0], 10);
  // Still one entry, from the refused sample: index 10 never reached the prepare callback.
  EXPECT_EQ(f.prepared.size(), 1u);

  list->subevent(list->rows()[0], 0);
  f.loop.advance(0.5);
  f.loop.runUntilIdle();
  auto editor = std::dynamic_pointer_cast<QelMainController>(navigation->topViewController());
  ASSERT_NE(editor, nullptr);
  // The first row has type (1 - 1) % 3 = 0, and the callback copies it to the editor.
  EXPECT_EQ(editor->type(), 0);
  // Back from the editor returns to the list.
  editor->backButtonPressed();
  f.loop.advance(0.5);
  f.loop.runUntilIdle();
  EXPECT_EQ(navigation->topViewController(), list);

  list->ondone();
  // The clock is not advanced here, unlike after the other transitions, so a dismissal that needed
  // animation time would fail the next check.
  f.loop.runUntilIdle();
  EXPECT_EQ(f.cover->presentedViewController(), nullptr);
  // These local references would keep the controllers alive, so they are dropped before nav() is
  // expected to be null.
  navigation.reset();
  list.reset();
  editor.reset();
  EXPECT_EQ(f.cover->nav(), nullptr);
}

TEST(OverlayCover, SampleItemsShowThePlayButtonsOfTheirVideos) {
  struct Case {
    // Type 0 has video on both sides, 1 only in front, 2 only at the back. Type 5 is outside that
    // range and shows the same buttons as 2.
    int type;
    bool front, back;
  } cases[] = {{0, true, true}, {1, true, false}, {2, false, true}, {5, false, true}};
  TestRunLoop loop;
  for (const Case& c : cases) {
    SampleCell cell("SampleCell");
    auto row = std::make_shared<SampleItem>();
    row->type = c.type;
    row->frontThumb = "/nonexistent/thumb1_f.jpg";  // a missing thumbnail leaves it empty
    cell.configure(row, 0);
    // The type is printed on failure, since one loop covers four cases.
    EXPECT_EQ(!cell.playFront->isHidden(), c.front) << c.type;
    EXPECT_EQ(!cell.playBack->isHidden(), c.back) << c.type;
    // The result's play button does not depend on the type, so it is expected in every case.
    EXPECT_FALSE(cell.playResult->isHidden());
    EXPECT_EQ(cell.vf->image(), nullptr);
    // Select lies whole on the screen, right of the result's thumbnail.
    const CGRect select = cell.select->frame();
    EXPECT_LE(select.origin.x + select.size.width, UIScreen::mainScreen().bounds().size.width);
    EXPECT_GE(select.origin.x, cell.vr->frame().origin.x + cell.vr->frame().size.width);
    // A button squeezed to no width could still pass the two position checks above.
    EXPECT_GE(select.size.width, 40);
  }
}

}  // namespace
