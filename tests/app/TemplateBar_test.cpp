/*
 * Tests the template bar of the result screen, which is reached the way a user gets there: launch,
 * Next, then Faces. From there a test taps the bar's buttons or calls the controller's callbacks
 * directly, lets the swap finish with idle(), and lets animations finish with advance() before
 * measuring frames. The checks compare three places that must agree on the current template: the
 * screen's index, the stored setting and the points held by the swap engine.
 */
#include <gtest/gtest.h>

#include "app/AppArt.h"
#include "app/QelFaceController.h"
#include "app/QelSelectController.h"
#include "faceswap/CarList.h"
#include "platform/ui/UIScreen.h"
#include "tests/app/AppTestSupport.h"
#include "tests/faceswap/SyntheticFace.h"
#include "ui/Xk2Device.h"

class TemplateBarTest : public AppTest {
 protected:
  // Runs a real first swap to get the screen, so transfersRun() is not zero afterwards and tests
  // must compare against a count taken later. Null comes back if the swap did not push a result
  // screen.
  std::shared_ptr<QelFaceController> openResult() {
    AppHarness& app = launch();
    EXPECT_TRUE(app.tapText("Next"));
    EXPECT_TRUE(app.idle());
    return std::dynamic_pointer_cast<QelFaceController>(
        app.delegate()->navigation()->topViewController());
  }
  std::shared_ptr<QelFaceController> openFaces() {
    auto screen = openResult();
    if (!screen) return nullptr;
    EXPECT_TRUE(app_->tapText("Faces"));
    // One second of loop time lets the bar finish sliding, so that the frames and transforms read
    // afterwards are the final ones.
    app_->advance(1);
    return screen;
  }
  // Compares the coordinates exactly, without a tolerance, because saving and loading a template
  // is expected to keep its points unchanged. The count goes first, so neither array is read
  // beyond the shorter set.
  static bool samePoints(const mm& a, const mm& b) {
    if (a.np != b.np) return false;
    for (int i = 0; i < a.np; ++i) {
      if (a.x[i] != b.x[i] || a.y[i] != b.y[i]) return false;
    }
    return true;
  }
  // A null target view means window coordinates. The conversion takes the transform into account,
  // so this is where the bar appears after sliding, which its layout position alone would not
  // tell.
  static CGRect windowFrame(const UIView& view) {
    return view.convertRectToView(view.bounds(), nullptr);
  }
};

// Faces: one cell per template and the import cell last, the current template marked, the
// tools pushed down and only Done in the bar; Done puts the tools and the buttons back.
TEST_F(TemplateBarTest, FacesShowsEveryTemplateAndDoneHidesThem) {
  ASSERT_TRUE(UIScreen::mainScreen().applySetting("375x812@3"));
  resetTallScreenDetection();
  auto screen = openFaces();
  ASSERT_TRUE(screen && screen->facett);
  const int n = static_cast<int>(screen->cl->ar.size());
  ASSERT_GT(n, 2);
  // One cell more than there are templates: with n templates they take the tags 0 to n - 1 and the
  // import cell takes n.
  ASSERT_EQ(screen->facett->itemnum, n + 1);
  EXPECT_EQ(screen->info.back().tag, n);
  EXPECT_EQ(artName(screen->templateIcon(n).get()), "addface.png");
  UIImagePtr icon = screen->templateIcon(0);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->size().width, icon->size().height);
  // The size is in points, so it is multiplied by the scale to get pixels. The icon is square and
  // at most 240 pixels wide.
  EXPECT_LE(icon->size().width * icon->scale(), 240);
  // A missing answer becomes -1 and fails the check, so "no opinion" is not mistaken for "not
  // selected".
  EXPECT_EQ(screen->isButtonSelected(*screen->facett, 0).value_or(-1), 0);
  EXPECT_EQ(screen->facett->curItem, screen->ind);

  const double H = 812, bottom = 34;
  CGRect shown = windowFrame(*screen->facett);
  // 134 is the 100 points of the bar plus the 34 of the bottom safe area. The bar starts at 812 -
  // 134 = 678 and reaches down to the screen edge.
  EXPECT_DOUBLE_EQ(shown.origin.y, H - 134);
  EXPECT_DOUBLE_EQ(shown.origin.y + shown.size.height, H);
  EXPECT_DOUBLE_EQ(screen->tt->transform().ty, 60);
  auto item = screen->navigationItem();
  EXPECT_FALSE(item->leftBarButtonItem());
  EXPECT_TRUE(item->hidesBackButton());
  ASSERT_TRUE(item->rightBarButtonItem());
  EXPECT_EQ(item->rightBarButtonItem()->title(), "Done");

  ASSERT_TRUE(app_->tapText("Done"));
  app_->advance(1);
  EXPECT_DOUBLE_EQ(screen->tt->transform().ty, 0);
  // A shift of 34 + 100 = 134 moves the top of the bar from 678 to 812, just below the visible
  // screen. The bar is hidden by its position and kept for the next opening.
  EXPECT_DOUBLE_EQ(screen->facett->transform().ty, bottom + 100);
  ASSERT_TRUE(item->leftBarButtonItem());
  EXPECT_EQ(artName(item->leftBarButtonItem()->image().get()), "backbutton.png");
  EXPECT_EQ(artName(item->rightBarButtonItem()->image().get()), "share.png");

  // Opening it again reuses the bar.
  auto bar = screen->facett;
  ASSERT_TRUE(app_->tapText("Faces"));
  app_->advance(1);
  // Same pointer, so the bar was slid back in and not built again.
  EXPECT_EQ(screen->facett, bar);
  EXPECT_DOUBLE_EQ(screen->facett->transform().ty, 0);
}

// A template cell swaps onto that template at once: Swap and Fix go off, Eyebrow stays, and
// the index is remembered.
TEST_F(TemplateBarTest, ChoosingATemplateClearsSwapAndFixAndKeepsEyebrow) {
  auto screen = openFaces();
  ASSERT_TRUE(screen && screen->facett);
  // All three are switched on by hand, so the test can tell the two that are cleared from the one
  // that is kept.
  screen->bswap = 1;
  screen->bfix = 1;
  screen->bbrow = 1;
  const int runs = screen->tran->transfersRun();
  // Picks a template that is not current, so the change of index can be seen: 2 if 1 is current,
  // otherwise 1.
  const int chosen = screen->ind == 1 ? 2 : 1;
  screen->barButtonClicked(*screen->facett, chosen, chosen);
  ASSERT_TRUE(app_->idle());
  EXPECT_EQ(screen->ind, chosen);
  EXPECT_EQ(screen->bswap, 0);
  EXPECT_EQ(screen->bfix, 0);
  EXPECT_EQ(screen->bbrow, 1);
  EXPECT_EQ(QelSelectController::getInt("face2ind"), chosen);
  ASSERT_TRUE(screen->tran->getcarobj2());
  // Compared with a fresh load of the chosen template, which shows that the engine got the points
  // belonging to that index and not those of the previous one.
  EXPECT_TRUE(samePoints(screen->tran->getcarobj2()->pos(), screen->cl->loadObj(chosen)->pos()));
  // Exactly one more transfer: clearing the two switches must not start swaps of its own.
  EXPECT_EQ(screen->tran->transfersRun(), runs + 1);
  EXPECT_EQ(screen->vv->image(), screen->tr);
  EXPECT_FALSE(shownAlert());
}

// An imported template joins the catalogue, becomes current through a rebuilt bar (100 points
// high above the bottom safe area) and is swapped onto.
TEST_F(TemplateBarTest, AnImportedTemplateBecomesCurrentAndIsSwappedOnto) {
  ASSERT_TRUE(UIScreen::mainScreen().applySetting("375x812@3"));
  resetTallScreenDetection();
  auto screen = openFaces();
  ASSERT_TRUE(screen && screen->facett);
  const int before = static_cast<int>(screen->cl->ar.size());
  const int runs = screen->tran->transfersRun();
  CarObj face = syntheticCar(200, 150, 120, 128);
  const mm points = face.pos();
  // Stands in for the end of the import: the points found and the picture go straight to the
  // callback, without a photo picker or detector.
  screen->detectDone(&points, face.image());
  ASSERT_TRUE(app_->idle());
  app_->advance(1);
  ASSERT_EQ(static_cast<int>(screen->cl->ar.size()), before + 1);
  EXPECT_EQ(screen->ind, before);
  EXPECT_EQ(QelSelectController::getInt("face2ind"), before);
  // The new template takes the index `before`, and the cell count grows to before + 1 templates
  // plus the import cell. With 12 templates that gives index 12 and 14 cells.
  EXPECT_EQ(screen->facett->itemnum, before + 2);
  EXPECT_EQ(screen->facett->curItem, before);
  EXPECT_TRUE(samePoints(screen->tran->getcarobj2()->pos(), points));
  EXPECT_EQ(screen->tran->transfersRun(), runs + 1);
  CGRect rebuilt = windowFrame(*screen->facett);
  EXPECT_DOUBLE_EQ(rebuilt.origin.y, 812 - 134);
  // The top stays at 678, but the rebuilt bar is only 100 high and ends at 778, where the bar
  // first opened reached 812.
  EXPECT_DOUBLE_EQ(rebuilt.origin.y + rebuilt.size.height, 812 - 34);
  EXPECT_FALSE(shownAlert());

  // Back on the start screen the template carousel shows it.
  CarList stored("face2.bundle", "face2", "jpg");
  // A second list reads the catalogue from storage, so the new template was really saved and not
  // just added to the screen's own list.
  stored.load();
  EXPECT_EQ(static_cast<int>(stored.ar.size()), before + 1);
}

// No face in the imported photo: the alert, and OK changes nothing.
TEST_F(TemplateBarTest, AnImportWithoutAFaceAsksAndOkChangesNothing) {
  auto screen = openFaces();
  ASSERT_TRUE(screen);
  const int before = static_cast<int>(screen->cl->ar.size());
  const int ind = screen->ind;
  // Null points are how the callback learns that no face was found; the picture is still passed
  // along.
  screen->detectDone(nullptr, syntheticCar(1, 2, 3).image());
  app_->advance(1);
  auto alert = shownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "No face was detected");
  ASSERT_TRUE(app_->tapText("OK"));
  app_->advance(1);
  EXPECT_EQ(static_cast<int>(screen->cl->ar.size()), before);
  EXPECT_EQ(screen->ind, ind);
  EXPECT_FALSE(shownAlert());
}
