// The magnifier view's pixels, read back from each renderer it can use.

#include "app/pointeditor/PointGLView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/foundation/TestRunLoop.h"
#include "platform/gl/GLContext.h"
#include "tests/app/pointeditor/EditorFixtures.h"

namespace {

// A factory rather than a renderer, because each test needs one of its own: makeView moves it into
// the view. The name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct RendererCase {
  std::string name;
  std::function<std::unique_ptr<MagnifierRenderer>()> make;
};

class MagnifierPixels : public ::testing::TestWithParam<RendererCase> {
 protected:
  // A 100 x 50 point view at scale 2: 200 x 100 pixels, like the quadrant photo.
  std::shared_ptr<PointGLView> makeView() {
    // A factory may give null where its renderer cannot run. That passes through as a null view,
    // which the tests turn into a skip instead of a failure.
    auto renderer = GetParam().make();
    if (!renderer) return nullptr;
    return std::make_shared<PointGLView>(CGRectMake(0, 0, 100, 50), std::move(renderer));
  }
  TestRunLoop loop;
};

}  // namespace

TEST_P(MagnifierPixels, WhiteBeforeAPhoto) {
  auto view = makeView();
  if (!view) GTEST_SKIP() << "no GL here";
  view->makeRect0(CGRectMake(0, 0, 100, 50), CGRectMake(0, 0, 1, 1), 0);
  view->makeRectType(1);
  view->redraw();
  ASSERT_TRUE(view->frameImage());
  EXPECT_EQ(view->m_width(), 200);
  EXPECT_EQ(view->m_height(), 100);
  for (auto [x, y] : {std::pair{0, 0}, {100, 50}, {199, 99}}) {
    EXPECT_TRUE(pixelNear(imagePixel(view->frameImage(), x, y), kWhite)) << x << "," << y;
  }
}

TEST_P(MagnifierPixels, PhotoTopLeftLandsTopLeft) {
  auto view = makeView();
  if (!view) GTEST_SKIP() << "no GL here";
  view->playInit(quadrantPhoto(200, 100));
  view->makeRect0(CGRectMake(0, 0, 100, 50), CGRectMake(0, 0, 1, 1), 0);
  view->makeRectType(0);
  view->redraw();
  const auto frame = view->frameImage();
  // One sample near each corner, clear of the colour borders. A picture upside down would swap red
  // with blue, a mirrored one red with green.
  EXPECT_TRUE(pixelNear(imagePixel(frame, 10, 10), kRed));
  EXPECT_TRUE(pixelNear(imagePixel(frame, 190, 10), kGreen));
  EXPECT_TRUE(pixelNear(imagePixel(frame, 10, 90), kBlue));
  EXPECT_TRUE(pixelNear(imagePixel(frame, 190, 90), kYellow));
  // Half the photo's width, from its right half, into the left half of the view.
  view->makeRect0(CGRectMake(0, 0, 50, 50), CGRectMake(0.5, 0, 0.5, 1), 0);
  view->redraw();
  // Pixel 10 is point 5 of 50, a tenth of the way across, so it reads the photo at 0.5 + 0.1 x 0.5
  // = 0.55, in green. Pixel 150 is point 75, past the rectangle, and must be cleared to white
  // instead of keeping the last frame's green.
  EXPECT_TRUE(pixelNear(imagePixel(view->frameImage(), 10, 10), kGreen));
  EXPECT_TRUE(pixelNear(imagePixel(view->frameImage(), 150, 10), kWhite));
}

TEST_P(MagnifierPixels, MagnifierOnlyWhereTheMaskIsAtLeastHalf) {
  auto view = makeView();
  if (!view) GTEST_SKIP() << "no GL here";
  view->playInit(quadrantPhoto(200, 100));
  // No photo underneath: only the circle, filled with the photo's green quarter.
  view->makeRect0(CGRectMake(0, 0, 100, 50), CGRectMake(0, 0, 1, 1), 1);
  // The magnified photo lies over the view from -50 to 150 points across and 0 to 100 down, and
  // the circle's square cuts out 50 to 100 and 0 to 50. That is 0.5 to 0.75 of the photo's width
  // and the top half of its height, all green.
  view->makeRect1(CGRectMake(-50, 0, 200, 100));
  view->makeRect2(CGRectMake(50, 0, 50, 50));
  view->makeRectType(1);
  view->redraw();
  const auto frame = view->frameImage();
  // The circle has its centre at pixel (150, 50) and a radius of 50. (150, 2) is 48 away and
  // inside; (103, 3) is about 66 away and outside, though still in the square.
  EXPECT_TRUE(pixelNear(imagePixel(frame, 150, 30), kGreen)) << "inside the circle";
  EXPECT_TRUE(pixelNear(imagePixel(frame, 150, 2), kGreen)) << "just inside its top";
  EXPECT_TRUE(pixelNear(imagePixel(frame, 103, 3), kWhite)) << "the square's corner";
  EXPECT_TRUE(pixelNear(imagePixel(frame, 40, 30), kWhite)) << "outside the square";
  // The mask's edges are clamped beyond its square: the rows and columns through the circle's
  // centre stay clear far from it.
  EXPECT_TRUE(pixelNear(imagePixel(frame, 20, 50), kWhite)) << "left of the circle, centre row";
  // Type 0 leaves the magnifier out.
  view->makeRectType(0);
  view->redraw();
  EXPECT_TRUE(pixelNear(imagePixel(view->frameImage(), 150, 30), kWhite));
}

TEST_P(MagnifierPixels, MagnifierDrawsOverThePhoto) {
  auto view = makeView();
  if (!view) GTEST_SKIP() << "no GL here";
  view->playInit(quadrantPhoto(200, 100));
  view->makeRect0(CGRectMake(0, 0, 100, 50), CGRectMake(0, 0, 1, 1), 0);
  // The circle over the red quarter shows the magnified yellow quarter.
  view->makeRect1(CGRectMake(-100, -50, 200, 100));
  // The square starts 100 of 200 points into the magnified photo and 50 of 100 down, so it shows
  // the yellow quarter. Pixel (2, 2) lies in the square but outside the circle, where the photo
  // below must stay.
  view->makeRect2(CGRectMake(0, 0, 50, 50));
  view->makeRectType(1);
  view->redraw();
  EXPECT_TRUE(pixelNear(imagePixel(view->frameImage(), 50, 50), kYellow));
  EXPECT_TRUE(pixelNear(imagePixel(view->frameImage(), 2, 2), kRed));
}

TEST_P(MagnifierPixels, SecondPhotoReplacesTheFirstAndKeepsTheMask) {
  auto view = makeView();
  if (!view) GTEST_SKIP() << "no GL here";
  view->playInit(quadrantPhoto(200, 100));
  view->playInit(solidPhoto(40, 20, kBlue));
  view->makeRect0(CGRectMake(0, 0, 100, 50), CGRectMake(0, 0, 1, 1), 1);
  view->makeRect1(CGRectMake(0, 0, 100, 50));
  view->makeRect2(CGRectMake(50, 0, 50, 50));
  view->makeRectType(1);
  view->redraw();
  EXPECT_TRUE(pixelNear(imagePixel(view->frameImage(), 150, 50), kBlue));
  EXPECT_TRUE(pixelNear(imagePixel(view->frameImage(), 103, 3), kWhite)) << "still masked";
}

TEST_P(MagnifierPixels, EndLetsGoAndLaterCallsDoNothing) {
  auto view = makeView();
  if (!view) GTEST_SKIP() << "no GL here";
  view->playInit(quadrantPhoto(200, 100));
  view->end();
  view->redraw();
  view->playInit(quadrantPhoto(200, 100));
  // There is no frame even though playInit was called again: end is final for the view.
  EXPECT_FALSE(view->frameImage());
}

TEST(MagnifierGL, PhotoLargerThanTheTextureLimitIsScaledDownAndShownWhole) {
  TestRunLoop loop;
  auto renderer = makeGLMagnifierRenderer(64);
  if (!renderer) GTEST_SKIP() << "no GL here";
  PointGLView view(CGRectMake(0, 0, 100, 50), std::move(renderer));
  view.playInit(quadrantPhoto(200, 100));  // wider than 64 texels
  view.makeRect0(CGRectMake(0, 0, 100, 50), CGRectMake(0, 0, 1, 1), 0);
  view.makeRectType(0);
  view.redraw();
  const auto frame = view.frameImage();
  ASSERT_TRUE(frame);
  // Cutting the photo to 64 x 64 texels instead of scaling it would lose green and yellow, which
  // start at column 100.
  EXPECT_TRUE(pixelNear(imagePixel(frame, 10, 10), kRed));
  EXPECT_TRUE(pixelNear(imagePixel(frame, 190, 10), kGreen));
  EXPECT_TRUE(pixelNear(imagePixel(frame, 10, 90), kBlue));
  EXPECT_TRUE(pixelNear(imagePixel(frame, 190, 90), kYellow));
}

TEST(MagnifierGL, EachStepLetsGoOfTheLockAndTheContext) {
  TestRunLoop loop;
  auto renderer = makeGLMagnifierRenderer();
  if (!renderer) GTEST_SKIP() << "no GL here";
  PointGLView view(CGRectMake(0, 0, 100, 50), std::move(renderer));
  view.playInit(quadrantPhoto(200, 100));
  view.makeRect0(CGRectMake(0, 0, 100, 50), CGRectMake(0, 0, 1, 1), 0);
  view.redraw();
  // Another thread can take the lock and make the context current in between: the view held
  // neither past its step.
  bool otherThreadDrew = false;
  std::thread other([&] {
    // Done on another thread because the thread that drew could pass while still holding the
    // context. join orders this write before the read below, so the flag needs no atomic.
    otherThreadDrew = lockGLContext() != nullptr;
    unlockGLContext();
  });
  other.join();
  EXPECT_TRUE(otherThreadDrew);
  view.redraw();
  EXPECT_TRUE(pixelNear(imagePixel(view.frameImage(), 10, 10), kRed));
}

// The GL factory takes a texture limit that may be left out, and a std::function cannot supply it,
// hence the lambda. The last argument names each instance after its renderer.
INSTANTIATE_TEST_SUITE_P(Renderers, MagnifierPixels,
                         ::testing::Values(RendererCase{"Software", makeSoftwareMagnifierRenderer},
                                           RendererCase{"GL",
                                                        [] { return makeGLMagnifierRenderer(); }}),
                         [](const auto& info) { return info.param.name; });
