#include "overlay/engine/RVLExtInstruction.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "overlay/engine/RVLExtObj.h"
#include "platform/gl/GLContext.h"

namespace {

// What the instruction did to its effect, and whether the GL lock was held each time.
struct EffectLog {
  int starts = 0;
  int startWidth = 0, startHeight = 0;
  int ends = 0;
  bool endedUnderLock = true;
  bool destroyed = false;
};

class LoggingEffect : public RVLExtObj {
 public:
  explicit LoggingEffect(EffectLog* log) : log_(log) {}
  ~LoggingEffect() override { log_->destroyed = true; }
  void start(int width, int height) override {
    ++log_->starts;
    log_->startWidth = width;
    log_->startHeight = height;
  }
  void end() override {
    ++log_->ends;
    log_->endedUnderLock = log_->endedUnderLock && glContextLockedByThisThread();
  }

 private:
  EffectLog* log_;
};

TID tracks(std::initializer_list<int> ids) {
  TID t;
  for (int id : ids) t.trackid[t.tracknum++] = id;
  return t;
}

const CMTimeRange kWhole = CMTimeRangeMake(kCMTimeZero, CMTimeMake(300, 30));

}  // namespace

TEST(RVLExtInstruction, TrackRecordsHoldZeroToEightTracks) {
  for (int count : {-1, 0, 1, 2, 8, 9, 100}) {
    SCOPED_TRACE(count);
    RVLExtInstruction instruction;
    TID record;
    record.tracknum = count;
    for (int i = 0; i < kTIDMaxTracks; ++i) record.trackid[i] = i + 1;
    std::string why;
    const bool fits = count >= 0 && count <= kTIDMaxTracks;
    EXPECT_EQ(instruction.setTrack(record, &why), fits);
    if (!fits) {
      EXPECT_NE(why.find("0 to 8 tracks"), std::string::npos) << why;
      EXPECT_EQ(instruction.track().tracknum, 0);
      continue;
    }
    instruction.create(kWhole);
    const TID stored = instruction.track();
    EXPECT_EQ(stored.tracknum, count);
    // Past tracknum the record is zero, whatever the caller left there.
    for (int i = count; i < kTIDMaxTracks; ++i) {
      EXPECT_EQ(stored.trackid[i], 0);
      EXPECT_EQ(stored.p[i], nullptr);
    }
    for (int i = 0; i < count; ++i) EXPECT_NE(stored.p[i], nullptr);
    EXPECT_EQ(instruction.requiredSourceTrackIDs().size(), static_cast<std::size_t>(count));
  }
}

TEST(RVLExtInstruction, RenderingSetUpNamesItsTracksInOrder) {
  RVLExtInstruction instruction;
  ASSERT_TRUE(instruction.setTrack(tracks({3, 1})));
  instruction.create(kWhole);
  EXPECT_EQ(instruction.requiredSourceTrackIDs(), (std::vector<CMPersistentTrackID>{3, 1}));
  EXPECT_EQ(instruction.passthroughTrackID(), kCMPersistentTrackID_Invalid);
  EXPECT_TRUE(instruction.containsTweening());
  EXPECT_FALSE(instruction.enablePostProcessing());
  EXPECT_EQ(CMTimeCompare(instruction.timeRange().duration, kWhole.duration), 0);
  EXPECT_EQ(instruction.bobjsize(), 0);
  EXPECT_EQ(instruction.bpass(), 0);
  // The renderer reaches the very converters through getTID.
  EXPECT_EQ(instruction.getTID()->p[1], instruction.track().p[1]);
}

TEST(RVLExtInstruction, EffectStartsOnceWithTheFirstFramesSize) {
  EffectLog log;
  {
    RVLExtInstruction instruction;
    ASSERT_TRUE(instruction.setTrack(tracks({1})));
    instruction.create(kWhole);
    ASSERT_TRUE(instruction.setObj(RVLExtObj::make<LoggingEffect>(&log)));
    instruction.updatesize(640, 360);
    instruction.updatesize(1280, 720);
    instruction.updatesize(640, 360);
    EXPECT_EQ(log.starts, 1);
    EXPECT_EQ(log.startWidth, 640);
    EXPECT_EQ(log.startHeight, 360);
    EXPECT_EQ(instruction.bobjsize(), 1);
    EXPECT_EQ(log.ends, 0);
  }
  // Released on a thread without the lock: ended once, under the lock, and gone.
  EXPECT_EQ(log.ends, 1);
  EXPECT_TRUE(log.endedUnderLock);
  EXPECT_TRUE(log.destroyed);
}

TEST(RVLExtInstruction, PassThroughNeverStartsAndMakesNoConverters) {
  EffectLog log;
  {
    RVLExtInstruction instruction;
    ASSERT_TRUE(instruction.setTrack(tracks({2})));
    instruction.createPass(kWhole);
    ASSERT_TRUE(instruction.setObj(RVLExtObj::make<LoggingEffect>(&log)));
    instruction.updatesize(640, 360);
    EXPECT_EQ(log.starts, 0);
    EXPECT_EQ(instruction.passthroughTrackID(), 2);
    EXPECT_TRUE(instruction.requiredSourceTrackIDs().empty());
    EXPECT_FALSE(instruction.containsTweening());
    EXPECT_EQ(instruction.track().p[0], nullptr);
  }
  // A never-started effect is still ended (freeing nothing) on release.
  EXPECT_EQ(log.ends, 1);
}

TEST(RVLExtInstruction, OnlyEffectsThatReleaseUnderTheLockAreTaken) {
  EffectLog log;  // outlives the instruction, whose effect writes to it when released
  RVLExtInstruction instruction;
  EXPECT_FALSE(instruction.setObj(std::make_shared<LoggingEffect>(&log)));
  EXPECT_EQ(instruction.obj(), nullptr);
  EXPECT_TRUE(instruction.setObj(RVLExtObj::make<LoggingEffect>(&log)));
}

// The renderer may drop the last reference to an item while it holds the GL lock for a frame;
// the lock is not recursive, so the release must not take it again. Its GL frees wait for the
// next holder.
TEST(RVLExtInstruction, ReleaseWhileHoldingTheLockDefersToTheNextHolder) {
  EffectLog log;
  auto instruction = std::make_shared<RVLExtInstruction>();
  ASSERT_TRUE(instruction->setTrack(tracks({1, 2})));
  instruction->create(kWhole);
  ASSERT_TRUE(instruction->setObj(RVLExtObj::make<LoggingEffect>(&log)));

  std::thread renderer([&] {
    lockGLContext();
    instruction.reset();  // would deadlock if the release took the lock
    EXPECT_EQ(log.ends, 0);
    EXPECT_FALSE(log.destroyed);
    EXPECT_GE(pendingGLReleaseCount(), 2u);  // the converters and the effect
    unlockGLContext();
  });
  renderer.join();
  EXPECT_EQ(log.ends, 0);
  { RVLGLLock next; }
  EXPECT_EQ(log.ends, 1);
  EXPECT_TRUE(log.endedUnderLock);
  EXPECT_TRUE(log.destroyed);
  EXPECT_EQ(pendingGLReleaseCount(), 0u);
}

// Inside an engine lock scope the frees run before the scope lets go of the lock.
TEST(RVLExtInstruction, ReleaseInsideAnEngineLockScopeRunsWhenItEnds) {
  EffectLog log;
  RVLExtObjPtr effect = RVLExtObj::make<LoggingEffect>(&log);
  {
    RVLGLLock lock;
    effect.reset();
    EXPECT_EQ(log.ends, 0);
  }
  EXPECT_EQ(log.ends, 1);
  EXPECT_TRUE(log.endedUnderLock);
}
