/*
 * Drives the editor's model directly with touch positions, without a view or window, and checks
 * the numbers it leaves behind. Most cases start from a model fitted at scale 0.3, so a screen
 * distance divided by 0.3 gives the image distance. A touch sequence runs from touchesBegan, which
 * decides what is held, through touchesMoved to touchesEnded, which lets go. The model edits the
 * point array it was given, so the tests read results through their own pointer and copy the
 * coordinates first when they need the old ones.
 */
#include "app/pointeditor/PointEditorModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// 68 points spread over a 1000 x 1000 image, each at a distinct place.
PointArray facePoints(std::size_t count = 68) {
  auto points = std::make_shared<std::vector<CGPoint>>();
  for (std::size_t i = 0; i < count; ++i) {
    // Ten points to a row, 80 apart, with rows 60 apart through the integer division: point 12 is
    // at (260, 160) and point 67 at (660, 460). At scale 0.3 neighbours are 24 and 18 screen
    // points apart, which matters for the 20-point pick radius.
    points->push_back(CGPointMake(100 + double(i % 10) * 80, 100 + double(i / 10) * 60));
  }
  return points;
}

// A 300 x 300 view over a 1000 x 1000 image: scale 0.3, no offsets.
PointEditorModel fitted(PointArray points) {
  PointEditorModel model(300, 300);
  model.setImageSize(CGSizeMake(1000, 1000));
  // Moves only this function's copy of the shared pointer; a caller that kept its own still sees
  // the edits the model makes.
  model.setPoints(std::move(points));
  return model;
}

bool allFinite(const std::vector<CGPoint>& points) {
  for (CGPoint p : points) {
    // One NaN or infinite coordinate is enough to fail the list.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  }
  return true;
}

}  // namespace

TEST(PointEditorMapping, FitsTheImageCentredAndRoundTrips) {
  PointEditorModel tall(300, 600);
  tall.setImageSize(CGSizeMake(1000, 500));
  // The smaller of 300 / 1000 and 600 / 500 wins. The image is then drawn 150 high, and the 450
  // left over is split into 225 above and below.
  EXPECT_FLOAT_EQ(tall.scale(), 0.3f);
  EXPECT_FLOAT_EQ(tall.offx(), 0);
  EXPECT_FLOAT_EQ(tall.offy(), (600 - 150) / 2.0f);

  PointEditorModel wide(600, 300);
  wide.setImageSize(CGSizeMake(500, 1000));
  EXPECT_FLOAT_EQ(wide.scale(), 0.3f);
  EXPECT_FLOAT_EQ(wide.offx(), (600 - 150) / 2.0f);
  EXPECT_FLOAT_EQ(wide.offy(), 0);

  // The last point lies outside the image: the mapping is a plain scale and offset and must not
  // clamp what it converts.
  for (CGPoint real : {CGPointMake(0, 0), CGPointMake(123.5, 987.25), CGPointMake(-40, 2000)}) {
    CGPoint back = tall.screentoreal(tall.realtoscreen(real));
    EXPECT_NEAR(back.x, real.x, 1e-3);
    EXPECT_NEAR(back.y, real.y, 1e-3);
  }
  // 100 * 0.3 gives 30 across; 200 * 0.3 gives 60, and the vertical offset of 225 is added to it.
  CGPoint s = tall.realtoscreen(CGPointMake(100, 200));
  EXPECT_FLOAT_EQ(float(s.x), 30.0f);
  EXPECT_FLOAT_EQ(float(s.y), 60.0f + 225.0f);
}

TEST(PointEditorMapping, FaceRectZoomsOnlyWithAnImageAndANonEmptyRectangle) {
  PointEditorModel noImage(300, 300);
  noImage.updateFaceRect(CGRectMake(10, 10, 100, 100));
  // The rectangle is stored even though there is no image to zoom, while the mapping stays at
  // scale 1 and offset 0.
  EXPECT_EQ(noImage.faceRect().size.width, 100);
  EXPECT_FLOAT_EQ(noImage.scale(), 1);
  EXPECT_FLOAT_EQ(noImage.offx(), 0);

  // Either side being zero would mean dividing by zero for the zoom, so such a rectangle is kept
  // but the fitted mapping stays.
  for (CGRect empty : {CGRectMake(10, 10, 0, 100), CGRectMake(10, 10, 100, 0)}) {
    PointEditorModel model = fitted(facePoints());
    model.updateFaceRect(empty);
    EXPECT_EQ(model.faceRect().origin.x, 10);
    EXPECT_FLOAT_EQ(model.scale(), 0.3f);
    EXPECT_FLOAT_EQ(model.offx(), 0);
  }

  PointEditorModel model = fitted(facePoints());
  model.updateFaceRect(CGRectMake(400, 300, 200, 100));
  // The tighter side decides: 300 / 200 is 1.5 and 300 / 100 is 3, so the width fills the view and
  // the height leaves room.
  EXPECT_FLOAT_EQ(model.scale(), 1.5f);
  // The rectangle's centre lands on the view's centre.
  CGPoint centre = model.realtoscreen(CGPointMake(500, 350));
  EXPECT_NEAR(centre.x, 150, 1e-3);
  EXPECT_NEAR(centre.y, 150, 1e-3);
}

TEST(PointEditorPick, DrawableFlagsFollowTheGroupsAndThePointCount) {
  PointEditorModel model = fitted(facePoints(68));
  for (std::size_t i = 0; i < 68; ++i) {
    // Indexes 28 to 35 and 48 to 67 are in no drawn group, so they are neither shown nor pickable.
    bool shown = i <= 27 || (i >= 36 && i <= 47);
    EXPECT_EQ(model.isDrawable(i), shown) << i;
  }
  // A short list stops each group at its first missing point.
  model.setPoints(facePoints(20));
  // Points 0 to 16 fill the first path, 17 to 19 begin the second, and the fourth has none of its
  // points. Asking about index 20, one past the end, must answer false and not read beyond the
  // flags.
  EXPECT_EQ(model.drawableFlags().size(), 20u);
  EXPECT_TRUE(model.isDrawable(19));
  EXPECT_FALSE(model.isDrawable(20));
  auto paths = model.contourScreenPoints();
  EXPECT_EQ(paths[0].size(), 17u);
  EXPECT_EQ(paths[1].size(), 3u);
  EXPECT_EQ(paths[3].size(), 0u);
  // Far more points than the phone's fixed table held: flags sized to them, never read past.
  model.setPoints(facePoints(200));
  EXPECT_EQ(model.drawableFlags().size(), 200u);
  // Point 150 exists in the array, but no group covers it.
  EXPECT_FALSE(model.isDrawable(150));
}

TEST(PointEditorPick, StrictRadiusAndLowerIndexOnTies) {
  // The other points are parked at screen (270, 270), far outside the pick radius of the touches
  // below, so only the three placed points matter.
  auto points = std::make_shared<std::vector<CGPoint>>(68, CGPointMake(900, 900));
  (*points)[3] = CGPointMake(100, 100);   // screen (30, 30)
  (*points)[5] = CGPointMake(100, 100);   // same place: the lower index wins
  (*points)[30] = CGPointMake(200, 200);  // not drawable, never picked
  PointEditorModel model = fitted(points);

  // Touches are worked out from the model's own mapping, so the offsets in the table are exact
  // screen distances. The diagonal one is a 12-16-20 triangle.
  const CGPoint p = model.realtoscreen((*points)[3]);
  const CGPoint hidden = model.realtoscreen((*points)[30]);
  struct Case {
    CGPoint touch;
    int expected;
  } cases[] = {
      {p, 3},
      {{p.x + 19.9, p.y}, 3},
      {{p.x + 20, p.y}, -1},       // exactly 20 points away is outside the radius
      {{p.x + 12, p.y + 16}, -1},  // 20 points on a diagonal as well
      {hidden, -1},                // on point 30, which is not drawable
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model.pickPoint(c.touch), c.expected) << c.touch.x << "," << c.touch.y;
    model.touchesBegan({c.touch});
    EXPECT_EQ(model.pointselected(), c.expected);
    // Pan and pinch are allowed only while nothing is held, otherwise one finger would move a
    // point and the view together.
    EXPECT_EQ(model.gesturesEnabled(), c.expected < 0);
    // Lets go, so that the next case starts with nothing held.
    model.touchesEnded();
  }
}

TEST(PointEditorPick, HandleWinsOnlyWhenStrictlyNearer) {
  auto points = std::make_shared<std::vector<CGPoint>>(68, CGPointMake(900, 900));
  (*points)[10] = CGPointMake(100, 100);  // screen (30, 30)
  PointEditorModel model = fitted(points);
  // Dividing by the scale turns 10 screen points into image units, about 33.3.
  model.useMovePoint(CGPointMake(100 + 10 / 0.3, 100));  // 10 points right of point 10
  const CGPoint p = model.realtoscreen((*points)[10]);
  const CGPoint h = model.realtoscreen(model.movePoint());
  const CGPoint middle = CGPointMake((p.x + h.x) / 2, p.y);
  // The tie below only means something if both distances are equal, so this guards against
  // rounding in the mapping.
  ASSERT_FLOAT_EQ(float(middle.x - p.x), float(h.x - middle.x));

  model.touchesBegan({middle});  // as near to both: the point
  EXPECT_EQ(model.pointselected(), 10);
  model.touchesEnded();
  // One step to the right makes it 6 to the point and 4 to the handle, so the handle wins.
  model.touchesBegan({CGPointMake(middle.x + 1, p.y)});
  EXPECT_EQ(model.pointselected(), PointEditorModel::kHandle);
  EXPECT_FALSE(model.gesturesEnabled());
  model.touchesEnded();
  // Point 10 is 10 across and 19 down from here, about 21.5 away, so only the handle is in reach.
  model.touchesBegan({CGPointMake(h.x, h.y + 19)});  // handle 19 away, no point near
  EXPECT_EQ(model.pointselected(), PointEditorModel::kHandle);
  model.touchesEnded();
  // The handle has the same strict radius as the points.
  model.touchesBegan({CGPointMake(h.x, h.y + 20)});  // 20 away: nothing
  EXPECT_EQ(model.pointselected(), PointEditorModel::kNothing);
}

TEST(PointEditorDrag, MovesOnlyTheHeldPointByTheFingersTravelInImageUnits) {
  PointArray points = facePoints();
  // A copy is needed because the drag below writes into the shared array.
  const std::vector<CGPoint> before = *points;
  PointEditorModel model = fitted(points);
  CGPoint start = model.realtoscreen((*points)[12]);
  model.touchesBegan({start});
  ASSERT_EQ(model.pointselected(), 12);
  // Two moves show that travel adds up from one event to the next. The total of 6 right and 12 up
  // becomes 20 and 40 image units, taking point 12 from (260, 160) to (280, 120).
  model.touchesMoved({CGPointMake(start.x + 3, start.y - 6)});
  model.touchesMoved({CGPointMake(start.x + 6, start.y - 12)});
  EXPECT_NEAR((*points)[12].x, before[12].x + 6 / 0.3, 1e-3);
  EXPECT_NEAR((*points)[12].y, before[12].y - 12 / 0.3, 1e-3);
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (i != 12) EXPECT_EQ((*points)[i].x, before[i].x) << i;
  }
  EXPECT_EQ(model.ischanged(), 1);
  model.touchesEnded();
  EXPECT_EQ(model.pointselected(), PointEditorModel::kNothing);
  EXPECT_TRUE(model.gesturesEnabled());
  // An unpickable point (one of the mouth's) comes back unchanged after a touch on it.
  CGPoint mouth = model.realtoscreen((*points)[55]);
  // Point 45 is drawable and sits 18 screen points above point 55, within the radius, so by the
  // pick rule this touch can hold 45. The check is that 55 itself stays where it was.
  model.touchesBegan({mouth});
  model.touchesMoved({CGPointMake(mouth.x + 50, mouth.y)});
  EXPECT_EQ((*points)[55].x, before[55].x);
}

TEST(PointEditorHandle, MovesEveryPointThenScalesAboutTheHandle) {
  PointArray points = facePoints();
  const std::vector<CGPoint> before = *points;
  PointEditorModel model = fitted(points);
  const CGPoint handle = CGPointMake(500, 500);
  model.useMovePoint(handle);
  CGPoint finger = model.realtoscreen(handle);
  model.touchesBegan({finger});
  ASSERT_EQ(model.pointselected(), PointEditorModel::kHandle);
  // Dividing by 0.3 turns the 3 and 6 into the 10 and 20 checked below. Points 30 and 67 cannot be
  // picked one by one, yet they move with the handle, and so does the handle itself.
  model.touchesMoved({CGPointMake(finger.x + 3, finger.y + 6)});  // 10, 20 in image units
  for (std::size_t i : {0u, 30u, 67u}) {
    EXPECT_NEAR((*points)[i].x, before[i].x + 10, 1e-3) << i;
    EXPECT_NEAR((*points)[i].y, before[i].y + 20, 1e-3) << i;
  }
  EXPECT_NEAR(model.movePoint().x, 510, 1e-3);

  // A second finger: the first two-finger move takes the reference distance, later ones scale.
  CGPoint f1 = CGPointMake(finger.x + 3, finger.y + 6);
  // The first finger stays where it was, so there is no travel to add to the points while the
  // reference distance of 40 is taken.
  model.touchesMoved({f1, CGPointMake(f1.x + 40, f1.y)});
  EXPECT_NEAR((*points)[0].x, before[0].x + 10, 1e-3) << "no scaling on the reference move";
  // 80 over the reference of 40 gives a factor of 2, and the handle is the fixed centre. Point 0
  // was at x 110 after the move, so with the handle at 510 it ends at 510 + (110 - 510) * 2 =
  // -290.
  model.touchesMoved({f1, CGPointMake(f1.x + 80, f1.y)});
  EXPECT_FLOAT_EQ(model.tscale(), 2);
  const CGPoint h = model.movePoint();
  for (std::size_t i : {0u, 30u, 67u}) {
    EXPECT_NEAR((*points)[i].x, h.x + (before[i].x + 10 - h.x) * 2, 1e-2) << i;
    EXPECT_NEAR((*points)[i].y, h.y + (before[i].y + 20 - h.y) * 2, 1e-2) << i;
  }
}

TEST(PointEditorHandle, TwoFingersCloserThanOnePointCountAsOne) {
  PointArray points = facePoints();
  const std::vector<CGPoint> before = *points;
  PointEditorModel model = fitted(points);
  model.useMovePoint(CGPointMake(500, 500));
  CGPoint finger = model.realtoscreen(CGPointMake(500, 500));
  model.touchesBegan({finger});
  // A reference of 0 would make the next factor infinite. Taken as 1, a spread of 3 gives a factor
  // of 3, and point 0 goes from x 100 to -700.
  model.touchesMoved({finger, finger});  // distance 0 taken as 1
  model.touchesMoved({finger, CGPointMake(finger.x + 3, finger.y)});
  EXPECT_FLOAT_EQ(model.tscale(), 3);
  EXPECT_TRUE(allFinite(*points));
  EXPECT_NEAR((*points)[0].x, 500 + (before[0].x - 500) * 3, 1e-2);
}

TEST(PointEditorZoom, PinchKeepsTheImagePointUnderTheCentroid) {
  PointEditorModel model = fitted(facePoints());
  const CGPoint start = CGPointMake(120, 90);
  const CGPoint real = model.screentoreal(start);
  model.pinchBegan(start);
  const CGPoint now = CGPointMake(140, 70);
  // The scale becomes 0.3 * 2.5 = 0.75. The start was over image point (400, 300), which must now
  // sit at (140, 70), so the offsets work out at -160 and -155.
  model.pinchChanged(2.5, now);
  EXPECT_FLOAT_EQ(model.scale(), 0.75f);
  CGPoint under = model.realtoscreen(real);
  EXPECT_NEAR(under.x, now.x, 1e-3);
  EXPECT_NEAR(under.y, now.y, 1e-3);
}

TEST(PointEditorZoom, RefusesBrokenScalesAndClampsExtremeOnes) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first four factors can give no usable scale; the last two are finite and positive but far
  // beyond any sensible zoom. A new model and array for each keeps one factor from affecting the
  // next.
  for (double factor : {0.0, -2.0, inf, nan, 1e-30, 1e30}) {
    PointArray points = facePoints(90);  // more than the phone's table held
    PointEditorModel model = fitted(points);
    model.pinchBegan(CGPointMake(150, 150));
    model.pinchChanged(factor, CGPointMake(150, 150));
    // Only soundness is asked for here, not an exact scale, since the limits are the model's to
    // choose.
    EXPECT_TRUE(std::isfinite(model.scale()) && model.scale() > 0) << factor;
    EXPECT_TRUE(std::isfinite(model.offx()) && std::isfinite(model.offy())) << factor;
    // Dragging a point and the handle at that zoom keeps every point finite.
    CGPoint p = model.realtoscreen((*points)[5]);
    model.touchesBegan({p});
    model.touchesMoved({CGPointMake(p.x + 300, p.y - 300)});
    model.touchesEnded();
    model.useMovePoint((*points)[30]);
    CGPoint h = model.realtoscreen((*points)[30]);
    model.touchesBegan({h});
    model.touchesMoved({CGPointMake(h.x + 250, h.y + 250)});
    EXPECT_TRUE(allFinite(*points)) << factor;
    // However far a finger goes at any zoom, the points stay where a point file takes them.
    for (CGPoint q : *points) {
      // The bounds are the 1000-wide image plus one image size beyond each edge. A tiny scale
      // turns a short finger movement into a huge image distance, so the model has to limit the
      // result.
      EXPECT_TRUE(q.x >= -1000 && q.x <= 2000 && q.y >= -1000 && q.y <= 2000) << factor;
    }
  }
  PointEditorModel model = fitted(facePoints());
  // A refused mapping returns false and changes nothing, so the fitted 0.3 is still there after
  // the three calls.
  EXPECT_FALSE(model.setMapping(float(nan), 0, 0));
  EXPECT_FALSE(model.setMapping(0, 0, 0));
  EXPECT_FALSE(model.setMapping(1, float(inf), 0));
  EXPECT_FLOAT_EQ(model.scale(), 0.3f);
  // Not empty, so it does zoom, but 300 / 1e-30 would be an absurd scale; the result has to stop
  // at kZoomRange times the fitted one.
  model.updateFaceRect(CGRectMake(0, 0, 1e-30, 1e-30));
  EXPECT_TRUE(std::isfinite(model.scale()));
  EXPECT_LE(model.scale(), 0.3f * PointEditorModel::kZoomRange);
}

TEST(PointEditorZoom, PanMovesTheOffsets) {
  PointEditorModel model = fitted(facePoints());
  model.panBegan(CGPointMake(5, 5));
  // The offsets start at 0 and take the finger's travel since panBegan, 20 right and 10 up,
  // unscaled, because they are in screen points.
  model.panChanged(CGPointMake(25, -5));
  EXPECT_FLOAT_EQ(model.offx(), 20);
  EXPECT_FLOAT_EQ(model.offy(), -10);
}

TEST(PointEditorMagnifier, CircleAboveTheFingerShowsThePointAtItsCentre) {
  PointArray points = facePoints();
  PointEditorModel model = fitted(points);
  MagnifierGeometry g;
  // With nothing held there is nothing to magnify, so the call returns false.
  EXPECT_FALSE(model.magnifier(&g));
  CGPoint p = model.realtoscreen((*points)[20]);
  model.touchesBegan({p});
  ASSERT_TRUE(model.magnifier(&g));
  // The circle is 120 across and centred on the finger horizontally. Its top is 160 above the
  // finger, so its centre is 160 - 60 = 100 above, clear of the fingertip.
  EXPECT_EQ(g.circle.origin.x, p.x - 60);
  EXPECT_EQ(g.circle.origin.y, p.y - 160);
  EXPECT_EQ(g.circle.size.width, 120);
  // The magnifier shows the image at one and a half times the fitted 0.3.
  EXPECT_FLOAT_EQ(g.mapping.scale, 0.45f);
  // The magnifier has its own mapping, which must send the held point to the circle's centre and
  // not to the place under the finger.
  const CGPoint centre = g.mapping.toScreen((*points)[20]);
  EXPECT_NEAR(centre.x, p.x, 1e-3);
  EXPECT_NEAR(centre.y, p.y - 100, 1e-3);
  model.touchesEnded();
  model.useMovePoint(CGPointMake(500, 500));
  model.touchesBegan({model.realtoscreen(CGPointMake(500, 500))});
  EXPECT_FALSE(model.magnifier(&g)) << "the handle has no magnifier";
}
