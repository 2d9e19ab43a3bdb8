/*
 * Feeds one-line scripts to runScriptSteps and checks the slide step on a real slider, both when
 * it moves the thumb and when it must refuse. A further test checks that busyWith() names
 * outstanding work and is empty once the app is idle.
 */
#include "app/ScriptRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UISlider.h"
#include "tests/app/AppTestSupport.h"

namespace {

// A slider laid on top of the start screen, as the later screens will have them.
struct ScriptSlider {
  std::shared_ptr<UISlider> slider = std::make_shared<UISlider>(CGRectMake(40, 300, 240, 30));
  std::vector<std::string> events;
  explicit ScriptSlider(AppHarness& app) {
    slider->setTag(4242);
    slider->setValue(0.5f);
    app.topScreen()->view()->addSubview(slider);
    const std::pair<UIControlEvents, const char*> kinds[] = {
        {UIControlEventTouchDown, "down"},
        {UIControlEventValueChanged, "changed"},
        {UIControlEventTouchUpInside, "up-inside"},
        {UIControlEventTouchUpOutside, "up-outside"}};
    for (auto& [event, name] : kinds) {
      // Lambdas cannot capture a structured binding before C++20, so the name is copied first. The
      // handler also keeps this, so the ScriptSlider must stay in place while its slider can send
      // events.
      std::string entry = name;
      slider->addTarget([this, entry](UIControl&) { events.push_back(entry); }, event);
    }
  }
};

std::string snapshots() {
  return (std::filesystem::temp_directory_path() / "script_runner_test").string();
}

}  // namespace

TEST_F(AppTest, SlideDragsASlidersThumbToTheValueWithEveryEvent) {
  AppHarness& app = launch();
  ScriptSlider s(app);
  std::istringstream steps("slide tag 4242 0.25\n");
  ASSERT_EQ(runScriptSteps(app, steps, "slide.txt", snapshots()), 0);
  EXPECT_NEAR(s.slider->value(), 0.25, 1e-4);
  // At least three: down, one or more changes, then up. How many moves the drag makes is left
  // open.
  ASSERT_GE(s.events.size(), 3u);
  EXPECT_EQ(s.events.front(), "down");
  EXPECT_EQ(s.events[1], "changed");
  EXPECT_EQ(s.events.back(), "up-inside");

  // Aimed at a point on the slider, to its far end.
  s.events.clear();
  // The slider covers x 40 to 280 and y 300 to 330, so 100,315 lies on it.
  std::istringstream toEnd("slide 100 315 1\n");
  ASSERT_EQ(runScriptSteps(app, toEnd, "slide.txt", snapshots()), 0);
  EXPECT_FLOAT_EQ(s.slider->value(), 1);
  EXPECT_EQ(s.events.back(), "up-inside");
}

TEST_F(AppTest, SlideRefusesWhatIsNotASliderOrNotAValue) {
  AppHarness& app = launch();
  ScriptSlider s(app);
  // In order: not a finite value, not a number, a point off the slider, and a tag that no view
  // has.
  for (const char* step : {"slide tag 4242 nan\n", "slide tag 4242 half\n", "slide 5 5 0.5\n",
                           "slide tag 999999 0.5\n"}) {
    SCOPED_TRACE(step);
    std::istringstream steps(step);
    EXPECT_EQ(runScriptSteps(app, steps, "slide.txt", snapshots()), 1);
  }
  // A refused step must leave the slider alone: still 0.5, and no event sent.
  EXPECT_FLOAT_EQ(s.slider->value(), 0.5f);
  EXPECT_TRUE(s.events.empty());
}

// A step that gave up waiting for idle names what was still going on.
TEST_F(AppTest, BusyWithNamesTheWorkStillOutstanding) {
  AppHarness& app = launch();
  EXPECT_EQ(app.busyWith(), "");
  std::promise<void> release;
  // A shared_future can be copied, so the job capturing it can be too. The job blocks until
  // release is set, which keeps background work outstanding.
  std::shared_future<void> released = release.get_future().share();
  GlobalQueuePool::shared().async([released] { released.wait(); });
  RunLoop::main().post([] {});
  EXPECT_EQ(app.busyWith(), "background work, main-thread work");
  // Must come before idle(), since the job cannot finish until then.
  release.set_value();
  ASSERT_TRUE(app.idle());
  EXPECT_EQ(app.busyWith(), "");
}
