// The three thumbnail strips of the crop and trim screens, driven on the test run loop with
// assets made of facts alone (their frames cannot be read, which is what an unreadable frame
// looks like) and with small real movies where a picture has to arrive.

#include <gtest/gtest.h>
#include <sched.h>

#include <memory>
#include <string>
#include <vector>

#include "overlay/HVScrubber.h"
#include "overlay/HVScrubberSimple.h"
#include "overlay/ThumbnailJob.h"
#include "overlay/VScrubber.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/media/AVAsset.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"
#include "tests/platform/media/FakeMediaAsset.h"
#include "tests/platform/media/MediaTestSupport.h"

namespace {

AVAssetPtr fakeVideo(double seconds) {
  auto asset = std::make_shared<media_fakes::FakeAsset>();
  asset->addVideo(seconds, CGSizeMake(320, 240), 30);
  return asset;
}

std::vector<double> secondsOf(const std::vector<CMTime>& times) {
  std::vector<double> out;
  for (const CMTime& t : times) out.push_back(CMTimeGetSeconds(t));
  return out;
}

struct StripScreen {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  StripScreen() { window->makeKeyAndVisible(); }
  // A finger drag, with the pan's hysteresis passed in the first step.
  void drag(CGPoint from, CGPoint to) {
    window->sendTouch(UITouchPhaseBegan, from);
    for (int i = 1; i <= 10; ++i) {
      const double f = i / 10.0;
      window->sendTouch(UITouchPhaseMoved,
                        {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    window->sendTouch(UITouchPhaseEnded, to);
  }
};

}  // namespace

TEST(VScrubber, OneBorderedSlotASecondEvenWhenTheFrameCannotBeRead) {
  StripScreen s;
  auto strip = UIView::make<VScrubber>(CGRectMake(0, 64, 375, 44));
  s.window->addSubview(strip);
  strip->setupWithAV(fakeVideo(10));
  EXPECT_EQ(strip->N(), 10);
  EXPECT_EQ(strip->H(), 44);
  EXPECT_DOUBLE_EQ(strip->contentSize().width, 10 * 44 + 375);
  ASSERT_TRUE(s.loop.runUntilIdle());
  ASSERT_EQ(strip->thumbnailCount(), 10u);
  for (const UIViewPtr& view : strip->subviews()) {
    auto image = std::dynamic_pointer_cast<UIImageView>(view);
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->image());  // the fake's frames do not decode
    EXPECT_DOUBLE_EQ(image->layer().borderWidth(), 1);
    EXPECT_DOUBLE_EQ(image->frame().size.width, 45);
  }
  // The slot of a thumbnail is its time over the step, from the screen's centre.
  std::vector<double> slots;
  for (const UIViewPtr& view : strip->subviews()) slots.push_back(view->frame().origin.x);
  std::sort(slots.begin(), slots.end());
  for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_DOUBLE_EQ(slots[i], 375.0 / 2 + 44.0 * i);

  // Offset and time stand for each other: 2.5 s is 110 points along.
  strip->setPlayTime(2.5f);
  s.loop.advance(1);
  EXPECT_DOUBLE_EQ(strip->contentOffset().x, 110);
  EXPECT_FLOAT_EQ(strip->curTime(), 2.5f);
}

TEST(VScrubber, ClipsUnderASecondOrWithoutLengthLeaveAStillEmptyStrip) {
  StripScreen s;
  auto strip = UIView::make<VScrubber>(CGRectMake(0, 64, 375, 44));
  s.window->addSubview(strip);
  strip->setupWithAV(fakeVideo(10));
  for (const AVAssetPtr& asset : {fakeVideo(0.8), fakeVideo(0), AVAssetPtr()}) {
    strip->setupWithAV(asset);
    ASSERT_TRUE(s.loop.runUntilIdle());
    EXPECT_EQ(strip->N(), 0);
    EXPECT_EQ(strip->thumbnailCount(), 0u);  // nothing of the first set-up lands either
    EXPECT_TRUE(strip->subviews().empty());
    strip->setPlayTime(3);
    s.loop.advance(1);
    EXPECT_EQ(strip->curTime(), 0);
  }
}

TEST(VScrubber, ANewSetUpDropsWhatTheOlderJobStillHandsOver) {
  StripScreen s;
  auto strip = UIView::make<VScrubber>(CGRectMake(0, 64, 375, 44));
  s.window->addSubview(strip);
  // The first job runs through its 200 thumbnails on the background queue while the main
  // queue is not run; the second set-up follows at once, without waiting for it.
  strip->setupWithAV(fakeVideo(250));
  EXPECT_EQ(strip->N(), 200);
  strip->setupWithAV(fakeVideo(10));
  ASSERT_TRUE(s.loop.runUntilIdle());
  EXPECT_EQ(strip->N(), 10);
  EXPECT_EQ(strip->thumbnailCount(), 10u);
  EXPECT_EQ(strip->subviews().size(), 10u);
  // A stopped strip takes nothing more.
  strip->setupWithAV(fakeVideo(12));
  strip->stop();
  ASSERT_TRUE(s.loop.runUntilIdle());
  EXPECT_EQ(strip->thumbnailCount(), 0u);
}

TEST(VScrubber, RealFramesArriveScaledToTwiceTheStripHeight) {
  StripScreen s;
  movie_fixtures::MovieSpec spec;
  spec.frames = 90;  // 3 s, a key frame each second
  auto asset = AVURLAsset::URLAssetWithURL(media_test::movie("strip3s.mp4", spec));
  auto strip = UIView::make<VScrubber>(CGRectMake(0, 64, 375, 44));
  s.window->addSubview(strip);
  strip->setupWithAV(asset);
  ASSERT_TRUE(s.loop.runUntilIdle());
  ASSERT_EQ(strip->thumbnailCount(), 3u);
  for (const UIViewPtr& view : strip->subviews()) {
    auto image = std::dynamic_pointer_cast<UIImageView>(view)->image();
    ASSERT_TRUE(image);
    EXPECT_LE(image->CGImage()->width(), 88u);
    EXPECT_EQ(image->CGImage()->width(), 88u);  // 320 x 240 fitted into 88 x 88
  }
}

TEST(HVScrubber, SlotsHandlesAndTheRangeAfterEverySetter) {
  StripScreen s;
  auto strip = UIView::make<HVScrubber>(CGRectMake(0, 380, 375, 84));
  s.window->addSubview(strip);
  struct Case {
    double seconds;
    int slots;
    double first, last;
  } cases[] = {{37, 37, 0, 36}, {250, 100, 0, 247.5}, {0.8, 0, 0, 0}};
  for (const Case& c : cases) {
    strip->setupWithAV(fakeVideo(c.seconds));
    EXPECT_EQ(strip->N(), c.slots) << c.seconds;
    EXPECT_EQ(strip->curTime(), 0);
    if (c.slots == 0) {
      EXPECT_FALSE(strip->regions().lv);  // no handles, no regions
      EXPECT_TRUE(strip->subviews().empty());
      strip->setTimes(1, 2);  // setters on nothing lay out nothing
      strip->setMode(1);
      continue;
    }
    const auto times = secondsOf(strip->thumbnailTimes());
    ASSERT_EQ(times.size(), static_cast<std::size_t>(c.slots));
    EXPECT_NEAR(times.front(), c.first, 1e-6);
    EXPECT_NEAR(times.back(), c.last, 1e-6);
  }

  strip->setupWithAV(fakeVideo(10));
  struct Range {
    const char* what;
    std::function<void()> change;
    float st, et;
  } ranges[] = {
      {"both", [&] { strip->setTimes(2, 5); }, 2, 5},
      {"start past the end", [&] { strip->setStartTime(7); }, 5, 5},
      {"end before the start", [&] { strip->setEndTime(1); }, 5, 5},
      {"start past the clip", [&] { strip->setTimes(12, 11); }, 10, 10},
      {"negative", [&] { strip->setTimes(-3, 4); }, 0, 4},
  };
  for (const Range& r : ranges) {
    r.change();
    EXPECT_FLOAT_EQ(strip->getStartTime(), r.st) << r.what;
    EXPECT_FLOAT_EQ(strip->getEndTime(), r.et) << r.what;
  }
  // Keep mode with an empty range: the middle is 10 points of border only. (A set-up keeps the
  // mode the screen gave.)
  strip->setMode(0);
  strip->setTimes(4, 4);
  const auto& v = strip->regions();
  EXPECT_DOUBLE_EQ(v.cb->frame().size.width, 10);
  EXPECT_DOUBLE_EQ(v.cb->layer().borderWidth(), 3);
  EXPECT_DOUBLE_EQ(v.lb->layer().borderWidth(), 0);
  EXPECT_DOUBLE_EQ(v.lv->frame().origin.x, strip->tmtopos(4) - 10);
  // Cut mode outlines the outer parts and darkens the middle.
  strip->setMode(1);
  EXPECT_DOUBLE_EQ(v.lb->layer().borderWidth(), 3);
  EXPECT_DOUBLE_EQ(v.rb->layer().borderWidth(), 3);
  EXPECT_DOUBLE_EQ(v.cb->layer().borderWidth(), 0);
}

TEST(HVScrubber, StoppedBeforeLoadingItShowsNoThumbnails) {
  StripScreen s;
  movie_fixtures::MovieSpec spec;
  spec.frames = 60;
  auto asset = AVURLAsset::URLAssetWithURL(media_test::movie("strip2s.mp4", spec));
  auto strip = UIView::make<HVScrubber>(CGRectMake(0, 380, 375, 84));
  s.window->addSubview(strip);
  strip->setupWithAV(asset);
  strip->stop();
  strip->loadPreview();  // a new job: stop() ends only the one running
  ASSERT_TRUE(s.loop.runUntilIdle());
  EXPECT_EQ(strip->thumbnailCount(), 2u);
  strip->setupWithAV(asset);
  strip->loadPreview();
  strip->stop();
  ASSERT_TRUE(s.loop.runUntilIdle());
  EXPECT_EQ(strip->thumbnailCount(), 0u);
}

namespace {

struct Reports : ScSimpleDelegate {
  std::vector<std::pair<int, float>> single;
  std::vector<std::pair<float, float>> both;
  void ontm(float t, int ind) override { single.emplace_back(ind, t); }
  void ontm2(float start, float end) override { both.emplace_back(start, end); }
};

}  // namespace

TEST(HVScrubberSimple, SlotsFitTheBarAndAZeroSizedBarDividesNothing) {
  StripScreen s;
  auto bar = UIView::make<HVScrubberSimple>(CGRectMake(0, 0, 375, 44));
  s.window->addSubview(bar);
  bar->setupWithAV(fakeVideo(90));
  EXPECT_EQ(bar->N(), 9);
  EXPECT_EQ(bar->W(), 39);
  EXPECT_EQ(secondsOf(bar->thumbnailTimes()),
            (std::vector<double>{0, 10, 20, 30, 40, 50, 60, 70, 80}));
  EXPECT_EQ(bar->curTime(), 0);
  EXPECT_DOUBLE_EQ(bar->marker()->frame().size.width, 19);

  bar->setupWithAV(fakeVideo(0.5));
  EXPECT_FALSE(bar->marker());
  EXPECT_FLOAT_EQ(bar->duration(), 0.5f);
  bar->setupWithAV(AVAssetPtr());
  EXPECT_FLOAT_EQ(bar->duration(), 0.1f);
  bar->setTimes(0, 5);
  bar->setPlayTime(3);
  EXPECT_FLOAT_EQ(bar->getEndTime(), 0.1f);

  for (double width : {20.0, 0.0, 12.0}) {
    auto narrow = UIView::make<HVScrubberSimple>(CGRectMake(0, 100, width, 44));
    s.window->addSubview(narrow);
    narrow->setupWithAV(fakeVideo(30));
    EXPECT_EQ(narrow->N(), 0) << width;
    EXPECT_FLOAT_EQ(narrow->tmtopos(30), 10) << width;
    EXPECT_FLOAT_EQ(narrow->offtotm(50), 0) << width;
    narrow->loadPreview(nullptr);
    ASSERT_TRUE(s.loop.runUntilIdle());
    EXPECT_EQ(narrow->thumbnailCount(), 0u);
  }
  auto flat = UIView::make<HVScrubberSimple>(CGRectMake(0, 200, 375, 0));
  s.window->addSubview(flat);
  flat->setupWithAV(fakeVideo(30));
  EXPECT_EQ(flat->N(), 0);
}

TEST(HVScrubberSimple, DragsClampAndReportOnceOnLiftWithTheirKind) {
  StripScreen s;
  auto bar = UIView::make<HVScrubberSimple>(CGRectMake(0, 0, 375, 44));
  s.window->addSubview(bar);
  auto reports = std::make_shared<Reports>();
  bar->setDelegate(reports);
  bar->setupWithAV(fakeVideo(10));  // 35.5 points a second
  bar->setTimes(2, 6);
  s.window->layoutIfNeeded();
  const double y = 22;
  auto x = [&](float t) { return bar->tmtopos(t); };

  // The start handle past the end stops on the end; kind 1, once.
  s.drag({x(2) - 8, y}, {x(9), y});
  EXPECT_FLOAT_EQ(bar->st(), 6);
  ASSERT_EQ(reports->single.size(), 1u);
  EXPECT_EQ(reports->single[0], std::make_pair(1, 6.0f));
  // The end handle past the clip's end stops at the end; kind 3.
  s.drag({x(6) + 6, y}, {x(10) + 40, y});
  EXPECT_FLOAT_EQ(bar->et(), 10);
  EXPECT_EQ(reports->single.back(), std::make_pair(3, 10.0f));
  // The region before the start moves the start.
  bar->setTimes(4, 8);
  s.drag({x(1), y}, {x(1) - 200, y});
  EXPECT_FLOAT_EQ(bar->st(), 0);
  EXPECT_EQ(reports->single.back().first, 1);
  // The middle carried past the end of the clip: both ends stay inside, in order.
  reports->single.clear();
  bar->setTimes(4, 8);
  s.drag({x(6), y}, {x(6) + 500, y});
  EXPECT_TRUE(reports->single.empty());
  ASSERT_EQ(reports->both.size(), 1u);
  EXPECT_FLOAT_EQ(bar->st(), 10);
  EXPECT_FLOAT_EQ(bar->et(), 10);
  EXPECT_LE(bar->st(), bar->et());
  bar->setTimes(4, 8);
  s.drag({x(6), y}, {x(6) - 500, y});
  EXPECT_FLOAT_EQ(bar->st(), 0);
  EXPECT_FLOAT_EQ(bar->et(), 0);
}

TEST(HVScrubberSimple, TheMarkerKeepsToTheClipAndAStoppedJobNeverCompletes) {
  StripScreen s;
  auto bar = UIView::make<HVScrubberSimple>(CGRectMake(0, 0, 375, 44));
  s.window->addSubview(bar);
  auto reports = std::make_shared<Reports>();
  bar->setDelegate(reports);
  bar->setupWithAV(fakeVideo(10));
  bar->setPlayTime(5);
  s.window->layoutIfNeeded();
  s.drag({bar->tmtopos(5), 22}, {bar->tmtopos(5) - 400, 22});
  EXPECT_FLOAT_EQ(bar->playt(), 0);
  EXPECT_EQ(reports->single.back(), std::make_pair(2, 0.0f));

  int completions = 0;
  bar->loadPreview([&] { ++completions; });
  ASSERT_TRUE(s.loop.runUntilIdle());
  EXPECT_EQ(completions, 1);
  bar->loadPreview([&] { ++completions; });
  bar->stop();
  ASSERT_TRUE(s.loop.runUntilIdle());
  EXPECT_EQ(completions, 1);
  // A new set-up during a job: the old job's completion never runs.
  bar->loadPreview([&] { ++completions; });
  bar->setupWithAV(fakeVideo(10));
  ASSERT_TRUE(s.loop.runUntilIdle());
  EXPECT_EQ(completions, 1);
}

TEST(TrimStrips, ASoundOnlyClipShowsItsWaveformInBothStripsAndTakesNoThumbnails) {
  StripScreen s;
  movie_fixtures::MovieSpec spec;
  spec.frames = 0;
  spec.audioSeconds = 6;
  spec.channels = 2;
  auto sound = AVURLAsset::URLAssetWithURL(media_test::movie("tone6s.mp4", spec));
  auto bar = UIView::make<HVScrubberSimple>(CGRectMake(0, 20, 375, 44));
  auto strip = UIView::make<HVScrubber>(CGRectMake(0, 380, 375, 84));
  for (const UIViewPtr& view : {static_cast<UIViewPtr>(bar), static_cast<UIViewPtr>(strip)}) {
    view->setBackgroundColor(UIColor::colorWithWhite(1.0 / 3, 1));
    view->setClipsToBounds(true);
    s.window->addSubview(view);
  }
  bar->setupWithAV(sound);
  strip->setupWithAV(sound);
  EXPECT_TRUE(bar->showsWaveform());
  EXPECT_TRUE(strip->showsWaveform());
  EXPECT_TRUE(strip->thumbnailTimes().empty());
  EXPECT_EQ(bar->thumbnailTimes().size(), 9u);  // kept, but no frame comes of them
  bar->setTimes(1, 4);
  strip->setTimes(1, 4);
  bar->setPlayTime(2);
  int completions = 0;
  bar->loadPreview([&] { ++completions; });
  strip->loadPreview();
  ASSERT_TRUE(s.loop.runUntilIdle());
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(bar->thumbnailCount(), 0u);
  EXPECT_EQ(strip->thumbnailCount(), 0u);
  strip->setContentOffset(CGPointMake(strip->tmtopos(2) - 375.0 / 2, 0));
  if (const char* dir = std::getenv("FACESWAP_RENDER_DIR")) {
    ViewRenderer renderer(2);
    renderer.renderFull(*s.window);
    renderer.writePNG(std::string(dir) + "/trim-strips-waveform.png");
  }
}

// `taskset -c 0,1` on a machine of eight gives one reader: half the usable cores, 1 to 4, and
// never more readers than thumbnails.
TEST(ThumbnailJob, ReadersFollowTheCoresTheProcessMayUse) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved)) allowed.push_back(cpu);
  const struct {
    std::size_t cores, times;
    int readers;
  } cases[] = {{1, 60, 1}, {2, 60, 1}, {3, 60, 1}, {4, 60, 2},
               {8, 60, 4}, {8, 3, 3},  {8, 0, 1},  {12, 60, 4}};
  for (const auto& c : cases) {
    if (c.cores > allowed.size()) continue;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < c.cores; ++i) CPU_SET(allowed[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(thumbnailReaderCount(c.times), c.readers) << c.cores << " cores, " << c.times;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}
