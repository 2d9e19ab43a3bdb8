#include "overlay/engine/RVLExtCompositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>

#include "overlay/engine/CropItem.h"
#include "overlay/engine/RVLCropObj.h"
#include "overlay/engine/RVLExtInstruction.h"
#include "overlay/engine/RVLExtObj.h"
#include "platform/gl/GLContext.h"

namespace {

bool glHere() { return createGLContexts(); }

// What a request was answered with.
struct Answer {
  CVPixelBufferRef frame;
  std::string error;
  bool cancelled = false;
};

// A request whose answer can be waited for.
struct PendingRequest {
  std::promise<Answer> promise;
  AVAsynchronousVideoCompositionRequestPtr request;
};

std::shared_ptr<PendingRequest> makeRequest(
    const AVVideoCompositionRenderContextPtr& context, double seconds,
    AVVideoCompositionInstructionPtr instruction,
    std::vector<std::pair<CMPersistentTrackID, CVPixelBufferRef>> sources) {
  auto pending = std::make_shared<PendingRequest>();
  auto* promise = &pending->promise;
  pending->request = std::make_shared<AVAsynchronousVideoCompositionRequest>(
      context, CMTimeMakeWithSeconds(seconds, 600), std::move(instruction), std::move(sources),
      [promise](CVPixelBufferRef frame, std::string error, bool cancelled) {
        promise->set_value(Answer{std::move(frame), std::move(error), cancelled});
      });
  return pending;
}

// An NV12 frame of one colour.
CVPixelBufferRef solidFrame(int width, int height, std::uint8_t y, std::uint8_t cb,
                            std::uint8_t cr) {
  CVPixelBufferRef frame =
      CVPixelBuffer::create(width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  for (int row = 0; row < height; ++row) {
    std::memset(frame->baseAddressOfPlane(0) + frame->bytesPerRowOfPlane(0) * row, y,
                static_cast<std::size_t>(width));
  }
  for (int row = 0; row < height / 2; ++row) {
    std::uint8_t* p = frame->baseAddressOfPlane(1) + frame->bytesPerRowOfPlane(1) * row;
    for (int x = 0; x < width / 2; ++x) {
      p[2 * x] = cb;
      p[2 * x + 1] = cr;
    }
  }
  return frame;
}

// The largest distance of any pixel of a plane from `value` (per byte of the plane).
int farthestFrom(const CVPixelBuffer& frame, std::size_t plane, const std::vector<int>& values) {
  int worst = 0;
  const int channels = plane == 0 ? 1 : 2;
  for (int y = 0; y < frame.heightOfPlane(plane); ++y) {
    const std::uint8_t* row = frame.baseAddressOfPlane(plane) + frame.bytesPerRowOfPlane(plane) * y;
    for (int x = 0; x < frame.widthOfPlane(plane) * channels; ++x) {
      worst = std::max(worst, std::abs(row[x] - values[static_cast<std::size_t>(x % channels)]));
    }
  }
  return worst;
}

// Records what it was given; can hold the rendering queue until released.
struct RecordingLog {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::vector<std::uint32_t>> textures;
  int starts = 0, startWidth = 0, startHeight = 0;
  bool hold = false;
  bool holding = false;
};

class RecordingEffect : public RVLExtObj {
 public:
  explicit RecordingEffect(RecordingLog* log) : log_(log) {}
  void start(int width, int height) override {
    ++log_->starts;
    log_->startWidth = width;
    log_->startHeight = height;
  }
  std::uint32_t render(const std::uint32_t* textures, int txtnum, float) override {
    std::unique_lock<std::mutex> hold(log_->lock);
    log_->textures.emplace_back(textures, textures + txtnum);
    log_->holding = true;
    log_->changed.notify_all();
    log_->changed.wait(hold, [&] { return !log_->hold; });
    log_->holding = false;
    return textures[0];
  }

 private:
  RecordingLog* log_;
};

std::shared_ptr<RVLExtInstruction> instructionFor(std::initializer_list<int> ids,
                                                  RVLExtObjPtr effect) {
  auto instruction = std::make_shared<RVLExtInstruction>();
  TID track;
  for (int id : ids) track.trackid[track.tracknum++] = id;
  instruction->setTrack(track);
  instruction->create(CMTimeRangeMake(kCMTimeZero, CMTimeMake(10, 1)));
  instruction->setObj(std::move(effect));
  return instruction;
}

class RVLExtCompositorTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!glHere()) GTEST_SKIP() << "no OpenGL ES here: " << glContextError();
    context_ =
        std::make_shared<AVVideoCompositionRenderContext>(CGSizeMake(32, 16), CMTimeMake(1, 30));
    compositor_ = RVLExtCompositor::make();
    compositor_->renderContextChanged(context_);
  }

  Answer render(double seconds, AVVideoCompositionInstructionPtr instruction,
                std::vector<std::pair<CMPersistentTrackID, CVPixelBufferRef>> sources) {
    auto pending = makeRequest(context_, seconds, std::move(instruction), std::move(sources));
    compositor_->startVideoCompositionRequest(pending->request);
    pending->request.reset();
    return pending->promise.get_future().get();
  }

  AVVideoCompositionRenderContextPtr context_;
  AVVideoCompositingPtr compositor_;
};

}  // namespace

// Without an engine instruction, a track, or the first track's frame, the frame is black
// (Y 0) without colour (Cb, Cr 128); the effect is not asked.
TEST_F(RVLExtCompositorTest, BlankFramesWithoutSomethingToDraw) {
  RecordingLog log;
  auto noTracks = instructionFor({}, RVLExtObj::make<RecordingEffect>(&log));
  auto twoTracks = instructionFor({1, 2}, RVLExtObj::make<RecordingEffect>(&log));
  const CVPixelBufferRef grey = solidFrame(32, 16, 120, 128, 128);
  struct Case {
    const char* name;
    AVVideoCompositionInstructionPtr instruction;
    std::vector<std::pair<CMPersistentTrackID, CVPixelBufferRef>> sources;
  } cases[] = {
      {"no instruction", nullptr, {{1, grey}}},
      {"the platform's instruction",
       AVMutableVideoCompositionInstruction::videoCompositionInstruction(),
       {{1, grey}}},
      {"no track", noTracks, {{1, grey}}},
      {"no first source", twoTracks, {{2, grey}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = render(0.5, c.instruction, c.sources);
    ASSERT_TRUE(answer.frame) << answer.error;
    EXPECT_EQ(farthestFrom(*answer.frame, 0, {0}), 0);
    EXPECT_EQ(farthestFrom(*answer.frame, 1, {128, 128}), 0);
  }
  EXPECT_TRUE(log.textures.empty());
  EXPECT_EQ(log.starts, 0);
}

// A whole-picture crop of a solid frame gives the same frame back, within the rounding of
// the two conversions; the effect starts with the luma plane's size.
TEST_F(RVLExtCompositorTest, CropOfTheWholePictureKeepsTheColours) {
  auto crop = RVLExtObj::make<RVLCropObj>();
  crop->isc = CGSizeMake(32, 16);
  crop->car = {CropItem{0, CGRectMake(0, 0, 32, 16)}};
  auto instruction = instructionFor({1}, crop);
  const Answer answer = render(0, instruction, {{1, solidFrame(32, 16, 81, 90, 240)}});
  ASSERT_TRUE(answer.frame) << answer.error;
  EXPECT_LE(farthestFrom(*answer.frame, 0, {81}), 2);
  EXPECT_LE(farthestFrom(*answer.frame, 1, {90, 240}), 2);
  EXPECT_EQ(crop->getframe()->width, 32u);
  EXPECT_EQ(crop->getframe()->height, 16u);
}

// A missing later source reaches the effect as texture 0; the frame is drawn, not blank.
TEST_F(RVLExtCompositorTest, MissingSecondSourceIsTextureZero) {
  RecordingLog log;
  auto instruction = instructionFor({1, 2}, RVLExtObj::make<RecordingEffect>(&log));
  const Answer answer = render(0, instruction, {{1, solidFrame(32, 16, 180, 128, 128)}});
  ASSERT_TRUE(answer.frame) << answer.error;
  ASSERT_EQ(log.textures.size(), 1u);
  ASSERT_EQ(log.textures[0].size(), 2u);
  EXPECT_NE(log.textures[0][0], 0u);
  EXPECT_EQ(log.textures[0][1], 0u);
  EXPECT_LE(farthestFrom(*answer.frame, 0, {180}), 2);
  EXPECT_EQ(log.starts, 1);
  EXPECT_EQ(log.startWidth, 32);
  EXPECT_EQ(log.startHeight, 16);
}

// Requests queued before a cancel finish as cancelled; the one after it renders.
TEST_F(RVLExtCompositorTest, CancelEndsWhatIsQueuedAndTheNextRequestRenders) {
  RecordingLog log;
  log.hold = true;
  auto instruction = instructionFor({1}, RVLExtObj::make<RecordingEffect>(&log));
  const CVPixelBufferRef source = solidFrame(32, 16, 100, 128, 128);
  std::vector<std::shared_ptr<PendingRequest>> requests;
  for (int i = 0; i < 4; ++i) {
    requests.push_back(makeRequest(context_, i / 30.0, instruction, {{1, source}}));
    compositor_->startVideoCompositionRequest(requests.back()->request);
  }
  {
    // The first request is being drawn, the other three wait behind it.
    std::unique_lock<std::mutex> hold(log.lock);
    log.changed.wait(hold, [&] { return log.holding; });
  }
  compositor_->cancelAllPendingVideoCompositionRequests();
  auto after = makeRequest(context_, 5 / 30.0, instruction, {{1, source}});
  compositor_->startVideoCompositionRequest(after->request);
  {
    std::lock_guard<std::mutex> hold(log.lock);
    log.hold = false;
    log.changed.notify_all();
  }
  EXPECT_TRUE(requests[0]->promise.get_future().get().frame);
  for (int i = 1; i < 4; ++i)
    EXPECT_TRUE(requests[static_cast<std::size_t>(i)]->promise.get_future().get().cancelled);
  const Answer next = after->promise.get_future().get();
  EXPECT_FALSE(next.cancelled);
  EXPECT_TRUE(next.frame) << next.error;
}

// A render context that cannot give a buffer ends the request with an error saying so.
TEST_F(RVLExtCompositorTest, NoOutputBufferIsARealError) {
  auto broken =
      std::make_shared<AVVideoCompositionRenderContext>(CGSizeMake(0, 0), CMTimeMake(1, 30));
  compositor_->renderContextChanged(broken);
  auto pending = makeRequest(broken, 0, nullptr, {});
  compositor_->startVideoCompositionRequest(pending->request);
  pending->request.reset();
  const Answer answer = pending->promise.get_future().get();
  EXPECT_FALSE(answer.frame);
  EXPECT_FALSE(answer.cancelled);
  EXPECT_NE(answer.error.find("no output buffer"), std::string::npos) << answer.error;
}

// The compositor may be the last holder of an item: dropping it on the rendering queue's
// thread while a frame holds the GL lock must not deadlock.
TEST_F(RVLExtCompositorTest, InstructionReleasedByTheRendererDoesNotDeadlock) {
  RecordingLog log;
  auto instruction = instructionFor({1}, RVLExtObj::make<RecordingEffect>(&log));
  auto pending = makeRequest(context_, 0, instruction, {{1, solidFrame(32, 16, 60, 128, 128)}});
  instruction.reset();  // the request holds the only reference now
  compositor_->startVideoCompositionRequest(pending->request);
  pending->request.reset();
  EXPECT_TRUE(pending->promise.get_future().get().frame);
  compositor_.reset();
  EXPECT_EQ(pendingGLReleaseCount(), 0u);
}

namespace {

// The crop effect without its plane shortcut: the compositor converts to RGB and renders it.
class RgbPathCrop : public RVLCropObj {
 public:
  bool sourceCorners(float, float[8]) const override { return false; }

 protected:
  RgbPathCrop() = default;
  friend class RVLExtObj;
};

// Luma rising 4 a pixel rightwards and 3 downwards, chroma in gentle slopes, all of it inside
// the RGB gamut so that both paths see the same colours.
double gradientLuma(double x, double y) { return 40 + 4 * x + 3 * y; }

CVPixelBufferRef gradientFrame(int width, int height) {
  CVPixelBufferRef frame =
      CVPixelBuffer::create(width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = frame->baseAddressOfPlane(0) + frame->bytesPerRowOfPlane(0) * y;
    for (int x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(gradientLuma(x, y));
  }
  for (int y = 0; y < height / 2; ++y) {
    std::uint8_t* row = frame->baseAddressOfPlane(1) + frame->bytesPerRowOfPlane(1) * y;
    for (int x = 0; x < width / 2; ++x) {
      row[2 * x] = static_cast<std::uint8_t>(118 + x - y);
      row[2 * x + 1] = static_cast<std::uint8_t>(136 - x + y);
    }
  }
  return frame;
}

}  // namespace

// A crop effect's frames are copied plane to plane from the source, skipping the RGB pictures.
// In every turn and mirror, with a crop that is scaled and reaches past the picture's edges,
// both ways give the luma of the source point each output pixel shows (edges clamped), and
// the same chroma.
TEST_F(RVLExtCompositorTest, PlaneCopyOfACropMatchesTheRgbPathInEveryTurn) {
  const CGSize natural = CGSizeMake(32, 16);
  const CGAffineTransform rows[] = {
      {0, 1, -1, 0, 0, 0}, {0, -1, 1, 0, 0, 0},  {1, 0, 0, 1, 0, 0},  {-1, 0, 0, -1, 0, 0},
      {0, 1, 1, 0, 0, 0},  {0, -1, -1, 0, 0, 0}, {1, 0, 0, -1, 0, 0}, {-1, 0, 0, 1, 0, 0},
  };
  const CVPixelBufferRef source = gradientFrame(32, 16);
  for (const CGAffineTransform& preferred : rows) {
    SCOPED_TRACE(testing::Message() << "[" << preferred.a << " " << preferred.b << " "
                                    << preferred.c << " " << preferred.d << "]");
    const bool quarter = preferred.a == 0;
    const CGSize upright = quarter ? CGSizeMake(16, 32) : natural;
    // Past the right and bottom edges of the upright picture, and not at the output's scale.
    const CGRect rc = quarter ? CGRectMake(3, 9.5, 16, 28) : CGRectMake(10, 6, 28, 14);
    Answer answers[2];
    for (int path = 0; path < 2; ++path) {
      RVLCropObjPtr crop =
          path == 0 ? RVLExtObj::make<RVLCropObj>()
                    : std::static_pointer_cast<RVLCropObj>(RVLExtObj::make<RgbPathCrop>());
      crop->trans = orientationClipTransform(preferred, natural, upright, nullptr);
      crop->isc = upright;
      crop->car = {CropItem{0, rc}};
      float corners[8];
      EXPECT_EQ(crop->sourceCorners(0, corners), path == 0);
      answers[path] = render(0, instructionFor({1}, crop), {{1, source}});
      ASSERT_TRUE(answers[path].frame) << answers[path].error;
    }
    const CGAffineTransform toNatural =
        CGAffineTransformInvert(orientationPixelTransform(preferred, upright));
    int worstLuma[2] = {0, 0}, worstChroma = 0;
    for (int v = 0; v < 16; ++v) {
      for (int u = 0; u < 32; ++u) {
        const CGPoint shown =
            CGPointApplyAffineTransform(CGPointMake(rc.origin.x + (u + 0.5) * rc.size.width / 32,
                                                    rc.origin.y + (v + 0.5) * rc.size.height / 16),
                                        toNatural);
        const double expected = gradientLuma(std::clamp(shown.x - 0.5, 0.0, 31.0),
                                             std::clamp(shown.y - 0.5, 0.0, 15.0));
        for (int path = 0; path < 2; ++path) {
          const CVPixelBuffer& frame = *answers[path].frame;
          const int got = frame.baseAddressOfPlane(0)[frame.bytesPerRowOfPlane(0) * v + u];
          worstLuma[path] =
              std::max(worstLuma[path], static_cast<int>(std::lround(std::fabs(got - expected))));
        }
      }
    }
    const CVPixelBuffer& plane = *answers[0].frame;
    const CVPixelBuffer& rgb = *answers[1].frame;
    for (int v = 0; v < 8; ++v) {
      for (int x = 0; x < 32; ++x) {
        worstChroma = std::max(
            worstChroma, std::abs(plane.baseAddressOfPlane(1)[plane.bytesPerRowOfPlane(1) * v + x] -
                                  rgb.baseAddressOfPlane(1)[rgb.bytesPerRowOfPlane(1) * v + x]));
      }
    }
    EXPECT_LE(worstLuma[0], 1) << "plane copy";
    EXPECT_LE(worstLuma[1], 2) << "RGB path";
    EXPECT_LE(worstChroma, 2);
  }
}
