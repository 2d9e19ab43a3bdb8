// The editor as a user meets it: the screen in a window, driven by the window's finger and the
// desktop's stand-ins for a second one, with the photo and the magnifier read back as pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "app/pointeditor/PointEditorOpening.h"
#include "app/pointeditor/PointEditorViewController.h"
#include "faceswap/PointFile.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/gl/GLContext.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"
#include "tests/app/pointeditor/EditorFixtures.h"
#include "tests/faceswap/SyntheticFace.h"
#include "tests/support/SharedEGLDisplayProbe.h"

namespace {

// Keeps the pointers it receives and a count of the calls, so a test can tell the same array from
// an equal copy, and one report from two.
struct Recorder : PointDelegate {
  int calls = 0;
  PointArray points;
  UIImagePtr image;
  void doneEdit(const PointArray& p, const UIImagePtr& im) override {
    ++calls;
    points = p;
    image = im;
  }
};

// A 600 x 800 photo in four colours with a face of 68 points on it.
struct Editor {
  // Declared first, so the loop exists before the window and the screen are built and is destroyed
  // after them.
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  UIImagePtr photo = quadrantPhoto(600, 800);
  mm face = syntheticFace(300, 420, 150, 190);
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<PointEditorViewController> screen;

  explicit Editor(const mm* points = nullptr) {
    // Without points of its own a test gets the synthetic face; makePointEditor returns no screen
    // for a null set, and the next line needs one.
    screen = makePointEditor(photo, points ? points : &face, recorder);
    window->addSubview(screen->view());
  }
  PointEditorView& pv() { return *screen->pv(); }
  PointEditorSubView& sub() { return *pv().sub(); }
  PointGLView& gl() { return *pv().glview(); }
  // A point's place in window points.
  CGPoint onScreen(std::size_t index) {
    // Works with the mapping and points of the moment, so a place fetched before a zoom or drag is
    // out of date afterwards and must be fetched again.
    CGPoint p = sub().realtoscreen((*screen->arrpoint())[index]);
    return sub().convertPointToView(p, nullptr);
  }
  CGPoint toWindow(CGPoint inSub) { return sub().convertPointToView(inSub, nullptr); }
};

DesktopGesture gesture(DesktopGesture::Kind kind, CGPoint at, double factor = 1) {
  DesktopGesture g;
  g.kind = kind;
  g.location = at;
  // The factor matters to the wheel zoom; the pan and scale gestures in these tests leave it at 1.
  g.zoomFactor = factor;
  return g;
}

std::string outputPath(const std::string& name) {
  const char* dir = std::getenv("FACESWAP_BUILD_DIR");
  // Without the variable the pictures and point files go to /tmp.
  return std::string(dir ? dir : "/tmp") + "/" + name;
}

bool samePoints(const std::vector<CGPoint>& a, const std::vector<CGPoint>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Exact comparison with no tolerance, for points that must not have been touched at all.
    if (!CGPointEqualToPoint(a[i], b[i])) return false;
  }
  return true;
}

Rgba rendered(const ViewRenderer& r, CGPoint windowPoint) {
  // The renderers here are made with 2 pixels to a point, hence the doubling; one made with
  // another scale would be read at the wrong pixel.
  RGBAPixel p = r.pixelAt(int(windowPoint.x * 2), int(windowPoint.y * 2));
  return {p.r, p.g, p.b, p.a};
}

}  // namespace

TEST(PointEditorScreen, OpensZoomedOnTheFaceWithContoursDotsAndHandle) {
  Editor e;
  EXPECT_EQ(e.screen->title(), "Feature Editor");
  EXPECT_EQ(e.screen->titleLabel()->text(), "Feature Editor");
  EXPECT_EQ(e.pv().frame().origin.y, 64);
  // The view starts below the 64-point bar and takes the remaining 603 of the window's 667.
  EXPECT_EQ(e.pv().frame().size.height, 667 - 64);
  // Zoomed onto the face rectangle: the face's box fills the view's width or height.
  const CGRect face = faceRectOfPoints(e.screen->arrpoint());
  // The smaller ratio is the one that keeps the whole box in view; the larger would push the other
  // side out of it.
  EXPECT_FLOAT_EQ(e.sub().getAnimateValue(),
                  std::min(375 / float(face.size.width), 603 / float(face.size.height)));
  ASSERT_TRUE(e.sub().model().hasMovePoint());
  // The handle begins on point 30, which has no dot of its own.
  EXPECT_EQ(e.sub().model().movePoint().x, e.face.x[30]);

  ViewRenderer renderer(2);
  renderer.renderFull(*e.window);
  // A shown point's dot, the handle, and a hidden (mouth) point over the photo.
  EXPECT_TRUE(pixelNear(rendered(renderer, e.onScreen(8)), {77, 153, 179, 255}, 6));
  EXPECT_TRUE(
      pixelNear(rendered(renderer, e.toWindow(e.sub().realtoscreen(e.sub().model().movePoint()))),
                {255, 255, 0, 255}, 6));
  // The point may fall in any quadrant, so each of the four photo colours is accepted. A dot or a
  // line drawn there would match none of them.
  const Rgba mouth = rendered(renderer, e.onScreen(51));
  EXPECT_TRUE(pixelNear(mouth, kRed) || pixelNear(mouth, kGreen) || pixelNear(mouth, kBlue) ||
              pixelNear(mouth, kYellow));
  EXPECT_TRUE(renderer.writePNG(outputPath("pointeditor_open.png")));
}

TEST(PointEditorScreen, DraggingAPointShowsTheMagnifierAboveTheFinger) {
  Editor e;
  const std::vector<CGPoint> before = *e.screen->arrpoint();
  const CGPoint start = e.onScreen(4);
  // The finger goes down exactly on the point, and the two moves add up to 10 right and 16 down.
  e.window->sendTouch(UITouchPhaseBegan, start);
  e.window->sendTouch(UITouchPhaseMoved, CGPointMake(start.x + 5, start.y + 8));
  e.window->sendTouch(UITouchPhaseMoved, CGPointMake(start.x + 10, start.y + 16));
  EXPECT_EQ(e.sub().model().pointselected(), 4);
  // The frame state is 1 while the circle is shown and goes back to 0 once the finger lifts.
  EXPECT_EQ(e.gl().frameState().rctype, 1);
  const float scale = e.sub().getAnimateValue();
  // The finger's travel is in screen points, so it is divided by the zoom to get image units.
  EXPECT_NEAR((*e.screen->arrpoint())[4].x, before[4].x + 10 / scale, 1e-2);
  EXPECT_NEAR((*e.screen->arrpoint())[4].y, before[4].y + 16 / scale, 1e-2);

  // The circle's centre, 100 points above the finger, shows the photo under the point.
  const CGPoint held = e.sub().realtoscreen((*e.screen->arrpoint())[4]);
  const CGRect circle = e.gl().frameState().rc2;
  EXPECT_NEAR(circle.origin.y + 60, held.y - 100, 1e-3);
  const CGRect photoRect = e.gl().frameState().rc0;
  // The held point's place as a fraction of the photo's drawn rectangle, from 0 to 1, picks the
  // photo pixel: a u of 0.5 is column 300 of 600.
  const float u = float((held.x - photoRect.origin.x) / photoRect.size.width);
  const float v = float((held.y - photoRect.origin.y) / photoRect.size.height);
  const Rgba under = imagePixel(e.photo, int(u * 600), int(v * 800));
  // The GL frame also has 2 pixels to a point. Reading it at the circle's centre compares the
  // drawn magnifier with the source photo, not with another calculation.
  EXPECT_TRUE(pixelNear(imagePixel(e.gl().frameImage(), int((circle.origin.x + 60) * 2),
                                   int((circle.origin.y + 60) * 2)),
                        under));

  ViewRenderer renderer(2);
  renderer.renderFull(*e.window);
  EXPECT_TRUE(renderer.writePNG(outputPath("pointeditor_magnifier.png")));

  // Lifts at the place of the last move, so the release adds no travel.
  e.window->sendTouch(UITouchPhaseEnded, CGPointMake(start.x + 10, start.y + 16));
  EXPECT_EQ(e.gl().frameState().rctype, 0);
  for (std::size_t i = 0; i < before.size(); ++i) {
    // Only the held point may differ, and the rest must match exactly.
    if (i != 4) EXPECT_TRUE(CGPointEqualToPoint((*e.screen->arrpoint())[i], before[i])) << i;
  }
  EXPECT_EQ(e.pv().ischanged(), 1);
}

// Opening Edit after the web viewer had been shown: the web engine had terminated the shared
// surfaceless display, and every GL step of the editor logged an EGL error. No EGL error may
// be logged while the editor opens and its magnifier draws, and the magnifier stays on GL.
TEST(PointEditorScreen, OpensAndMagnifiesWithoutAnEGLErrorAfterTheWebEngineProbedEGL) {
  if (!createGLContexts()) GTEST_SKIP() << "no OpenGL ES here: " << glContextError();
  // Comes after createGLContexts, so the shared display is ended while the contexts already exist;
  // the editor then has to work with what is left.
  probeAndTerminateSharedSurfacelessDisplay();
  // Capture starts after the probe, so that whatever the probe prints does not count against the
  // editor.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  {
    // The inner block destroys the editor before the captured text is read, so errors logged while
    // it is torn down count too.
    Editor e;
    const CGPoint start = e.onScreen(4);
    e.window->sendTouch(UITouchPhaseBegan, start);
    e.window->sendTouch(UITouchPhaseMoved, CGPointMake(start.x + 10, start.y + 16));
    // An empty frame here would mean the magnifier drew nothing, and the missing error text would
    // prove little.
    EXPECT_TRUE(e.gl().frameImage());
    e.window->sendTouch(UITouchPhaseEnded, CGPointMake(start.x + 10, start.y + 16));
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.find("EGL error"), std::string::npos) << errors;
  // This message would mean the editor had given up on GL, which would also keep EGL errors out of
  // the log and let the check above pass for the wrong reason.
  EXPECT_EQ(out.find("EAGL initialize error"), std::string::npos) << "fell back to software";
}

TEST(PointEditorScreen, RepaintsDuringADragMatchAFullPaint) {
  Editor e;
  // One renderer lives through the whole test and gets only partial repaints, so a region that was
  // not marked dirty stays wrong in it and shows up in the comparison.
  ViewRenderer live(2);
  live.renderDirty(*e.window);
  // Differing pixels between what the window shows after its partial repaints and a paint of
  // everything from scratch.
  auto stale = [&] {
    ViewRenderer fresh(2);
    fresh.renderFull(*e.window);
    const auto a = live.rgbaPixels(), b = fresh.rgbaPixels();
    int count = 0;
    // Compares the buffers element by element, so one wrong pixel can count several times. A
    // difference of 8 or less is let through.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) count += std::abs(a[i] - b[i]) > 8;
    return count;
  };
  EXPECT_EQ(stale(), 0) << "first paint";
  // All three indexes are drawable, so each touch takes hold of a point and brings up the
  // magnifier.
  for (std::size_t index : {std::size_t{4}, std::size_t{38}, std::size_t{20}}) {
    const CGPoint start = e.onScreen(index);
    e.window->sendTouch(UITouchPhaseBegan, start);
    live.renderDirty(*e.window);
    // Checked before any move: the circle has just appeared, and its area must have been marked
    // for repaint.
    EXPECT_EQ(stale(), 0) << "held " << index;
    for (int step = 1; step <= 3; ++step) {
      // The third step is 21 right and 15 up, the same place as the release below.
      e.window->sendTouch(UITouchPhaseMoved, CGPointMake(start.x + 7 * step, start.y - 5 * step));
      live.renderDirty(*e.window);
    }
    EXPECT_EQ(stale(), 0) << "dragged " << index;
    e.window->sendTouch(UITouchPhaseEnded, CGPointMake(start.x + 21, start.y - 15));
    live.renderDirty(*e.window);
    // After the release, the area the circle covered has to be painted again with what lies
    // beneath it.
    EXPECT_EQ(stale(), 0) << "released " << index;
  }
}

TEST(PointEditorScreen, FingerOnEmptySpacePansTheView) {
  Editor e;
  const float offx = e.sub().getAnimateValue1();
  // Near the bottom left corner of the 375 x 603 view.
  const CGPoint empty = e.toWindow(CGPointMake(20, 580));
  // If a point were in reach, the drag would edit it instead of panning, so the test first makes
  // sure that nothing is there.
  ASSERT_EQ(e.sub().model().pickPoint(e.sub().convertPointFromView(empty, nullptr)), -1);
  e.window->drag(empty, CGPointMake(empty.x + 60, empty.y), 6);
  // Half of the 60 points travelled is enough, so the pan may begin a little late.
  EXPECT_GT(e.sub().getAnimateValue1(), offx + 30);
  // Moving the view is not an edit, so the changed flag stays 0.
  EXPECT_EQ(e.sub().ischanged(), 0);
}

TEST(PointEditorScreen, DesktopGesturesStandInForTheSecondFinger) {
  Editor e;
  const std::vector<CGPoint> before = *e.screen->arrpoint();
  // The wheel pinches about the pointer: the image point under it stays there.
  const CGPoint cursor = e.toWindow(CGPointMake(120, 300));
  const CGPoint real = e.sub().screentoreal(CGPointMake(120, 300));
  const float scale = e.sub().getAnimateValue();
  EXPECT_TRUE(e.window->sendDesktopGesture(gesture(DesktopGesture::Zoom, cursor, 1.1)));
  // The factor multiplies the current scale and does not replace it.
  EXPECT_NEAR(e.sub().getAnimateValue(), scale * 1.1f, 1e-4);
  const CGPoint stays = e.sub().realtoscreen(real);
  EXPECT_NEAR(stays.x, 120, 1e-2);
  EXPECT_NEAR(stays.y, 300, 1e-2);

  // Right or Shift drag pans.
  const float offy = e.sub().getAnimateValue2();
  e.window->sendDesktopGesture(gesture(DesktopGesture::PanBegan, cursor));
  e.window->sendDesktopGesture(
      gesture(DesktopGesture::PanMoved, CGPointMake(cursor.x, cursor.y + 40)));
  e.window->sendDesktopGesture(
      gesture(DesktopGesture::PanEnded, CGPointMake(cursor.x, cursor.y + 40)));
  EXPECT_NEAR(e.sub().getAnimateValue2(), offy + 40, 1e-3);
  EXPECT_TRUE(samePoints(*e.screen->arrpoint(), before)) << "zoom and pan leave the points alone";

  // Ctrl + drag: the pointer is a second finger spreading away from the handle.
  const CGPoint handle = e.sub().model().movePoint();
  const CGPoint h = e.toWindow(e.sub().realtoscreen(handle));
  // The starting distance of 50 from the handle is the reference, so moving out to 75 scales by 75
  // / 50 = 1.5. A point 100 to the left of the handle ends 150 to the left.
  e.window->sendDesktopGesture(gesture(DesktopGesture::ScaleBegan, CGPointMake(h.x + 50, h.y)));
  e.window->sendDesktopGesture(gesture(DesktopGesture::ScaleMoved, CGPointMake(h.x + 75, h.y)));
  e.window->sendDesktopGesture(gesture(DesktopGesture::ScaleEnded, CGPointMake(h.x + 75, h.y)));
  for (std::size_t i : {0u, 30u, 40u, 60u}) {
    EXPECT_NEAR((*e.screen->arrpoint())[i].x, handle.x + (before[i].x - handle.x) * 1.5, 0.05) << i;
    EXPECT_NEAR((*e.screen->arrpoint())[i].y, handle.y + (before[i].y - handle.y) * 1.5, 0.05) << i;
  }
  // The end of the gesture must also let go of the handle, or the next touch would find it still
  // held.
  EXPECT_EQ(e.sub().model().pointselected(), PointEditorModel::kNothing);
}

TEST(PointEditorScreen, DoneHandsBackTheSameArrayAndCancelNothing) {
  {
    // Done and Cancel each close the screen, so each block needs an editor of its own.
    Editor e;
    const PointArray handedIn = e.screen->arrpoint();
    const std::vector<CGPoint> before = *handedIn;
    e.screen->doneButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    ASSERT_EQ(e.recorder->calls, 1);
    // Comparing shared pointers compares identity: a copy with equal coordinates would fail here.
    EXPECT_EQ(e.recorder->points, handedIn) << "the very array object";
    EXPECT_TRUE(samePoints(*e.recorder->points, before)) << "untouched";
    EXPECT_EQ(e.recorder->image, e.photo);
    EXPECT_EQ(e.screen->view()->superview(), nullptr) << "the screen closed";
  }
  {
    Editor e;
    const CGPoint start = e.onScreen(2);
    // There is a real edit to throw away, so the zero count below shows that Cancel reports
    // nothing even after a change.
    e.window->drag(start, CGPointMake(start.x + 20, start.y), 4);
    e.screen->cancelButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(e.recorder->calls, 0);
    EXPECT_EQ(e.screen->view()->superview(), nullptr);
  }
}

TEST(PointEditorScreen, PresentedInANavigationControllerDismissesItselfBeforeReporting) {
  TestRunLoop loop;
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  auto root = std::make_shared<UIViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  auto recorder = std::make_shared<Recorder>();
  mm face = syntheticFace(300, 420, 150, 190);
  auto screen = makePointEditor(quadrantPhoto(600, 800), &face, recorder);
  auto nav = std::make_shared<UINavigationController>(screen);
  nav->setModalPresentationStyle(UIModalPresentationFullScreen);
  // The presentation is animated, so the loop has to be advanced before the screen can be relied
  // on to be in place.
  ASSERT_TRUE(root->presentViewController(nav, true));
  loop.advance(1);
  ASSERT_TRUE(screen->isViewLoaded());
  screen->doneButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  // The report has arrived already, before the loop has run the rest of the dismissal.
  EXPECT_EQ(recorder->calls, 1);
  loop.advance(1);
  // Lets everything still queued run, so that a second, late report would be caught by the count
  // below.
  loop.runUntilIdle();
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(recorder->calls, 1);
}

TEST(PointEditorScreen, OpeningRulesForShortOrMissingPointSets) {
  TestRunLoop loop;
  auto recorder = std::make_shared<Recorder>();
  const UIImagePtr photo = quadrantPhoto(64, 64);
  EXPECT_EQ(makePointEditor(photo, nullptr, recorder), nullptr) << "no face, no editor";
  EXPECT_EQ(makePointEditor(nullptr, nullptr, recorder), nullptr);

  mm face = syntheticFace(32, 32, 16, 16);
  // The handle comes from point 30, which exists only from the 31st point on: with 30 points there
  // is none, with 31 there is. An empty set still opens an editor.
  for (int count : {0, 20, 30, 31}) {
    face.np = count;
    auto screen = makePointEditor(photo, &face, recorder);
    ASSERT_TRUE(screen) << count;
    EXPECT_EQ(screen->arrpoint()->size(), std::size_t(count));
    screen->view();  // loads: builds the editor view
    EXPECT_EQ(screen->pv()->sub()->model().hasMovePoint(), count > 30) << count;
  }
  face.np = 300;  // a damaged count is clamped, never read past the record
  EXPECT_EQ(pointArrayFromPointSet(face)->size(), 256u);
  // A negative count is clamped as well and gives an empty array, where a plain conversion to an
  // unsigned size would become enormous.
  face.np = -5;
  EXPECT_EQ(pointArrayFromPointSet(face)->size(), 0u);
}

TEST(PointEditorScreen, ScreenWithoutAHandleShowsNone) {
  TestRunLoop loop;
  // Set up by hand and not through makePointEditor, so no handle is ever given. The face does have
  // a point 30, which shows that the screen does not make a handle from it by itself.
  auto screen = std::make_shared<PointEditorViewController>();
  screen->setImage(quadrantPhoto(64, 64));
  mm face = syntheticFace(32, 32, 16, 16);
  screen->setArrpoint(pointArrayFromPointSet(face));
  // Image, points and rectangle are set before view(), because loading the view is what builds the
  // editor from them.
  screen->setFacerect(CGRectMake(0, 0, 64, 64));
  screen->view();
  EXPECT_FALSE(screen->pv()->sub()->model().hasMovePoint());
}

TEST(PointEditorScreen, EditedFaceBecomesASoundPointFile) {
  Editor e;
  const CGPoint start = e.onScreen(8);
  e.window->drag(start, CGPointMake(start.x, start.y + 30), 5);
  // Zoom down hard and drag again: still finite.
  const CGPoint cursor = e.toWindow(CGPointMake(100, 100));
  for (int i = 0; i < 200; ++i) {
    // Unlimited, 200 steps of 1 / 1.1 would shrink the scale to about five billionths of its
    // start, so this runs into the model's lower limit.
    e.window->sendDesktopGesture(gesture(DesktopGesture::Zoom, cursor, 1 / 1.1));
  }
  // Fetched only now, since the zoom has moved the point on the screen.
  const CGPoint again = e.onScreen(9);
  e.window->drag(again, CGPointMake(again.x + 200, again.y + 200), 3);
  e.screen->onok();
  ASSERT_EQ(e.recorder->calls, 1);
  auto edited = pointSetFromPointArray(e.recorder->points);
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->np, 68);
  // The first drag was downward, so y must have grown; one unit is the least that counts as a real
  // move.
  EXPECT_GT(edited->y[8], e.face.y[8] + 1);
  EXPECT_EQ(edited->x[20], e.face.x[20]);
  EXPECT_TRUE(isSoundPointSet(*edited));
  // Besides being finite, the points must lie close enough to the 600 x 800 photo for a point
  // file.
  EXPECT_TRUE(pointsNearImage(*edited, edited->np, 600, 800));
  const auto file = std::filesystem::path(outputPath("pointeditor_edited.pt"));
  ASSERT_TRUE(writePointFile(file, *edited));
  EXPECT_EQ(std::filesystem::file_size(file), kPointFileSize);
  auto back = readPointFile(file);
  ASSERT_TRUE(back);
  // Exact equality: writing and reading must not round the value.
  EXPECT_EQ(back->y[8], edited->y[8]);
  std::filesystem::remove(file);

  // An array that grew past a point set, or holds a broken value, never becomes one.
  auto many = std::make_shared<std::vector<CGPoint>>(257, CGPointMake(1, 1));
  EXPECT_FALSE(pointSetFromPointArray(many));
  // A single NaN among the 68 points is enough to refuse the whole set.
  auto broken = pointArrayFromPointSet(e.face);
  (*broken)[3].x = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(pointSetFromPointArray(broken));
}
