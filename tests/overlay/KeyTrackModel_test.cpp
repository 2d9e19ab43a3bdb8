#include "overlay/KeyTrackModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

testing::AssertionResult sameRect(CGRect a, CGRect b, double tolerance = 1e-3) {
  const double d[4] = {a.origin.x - b.origin.x, a.origin.y - b.origin.y,
                       a.size.width - b.size.width, a.size.height - b.size.height};
  for (double v : d) {
    if (!(std::fabs(v) <= tolerance)) {
      return testing::AssertionFailure()
             << "(" << a.origin.x << ", " << a.origin.y << ", " << a.size.width << ", "
             << a.size.height << ") is not (" << b.origin.x << ", " << b.origin.y << ", "
             << b.size.width << ", " << b.size.height << ")";
    }
  }
  return testing::AssertionSuccess();
}

// A 1280x720 background shown in a 375x300 preview at the top of the screen.
KeyTrackModel editor(CGSize foreground = {640, 360}) {
  KeyTrackModel keys;
  keys.setPreviewArea(CGRectMake(0, 64, 375, 300));
  keys.setupDefaultKey(foreground, {1280, 720});
  return keys;
}

// Moves the on-screen rectangle to `imageRect` (in background units) at time t.
void editAt(KeyTrackModel& keys, double t, CGRect imageRect, bool resized = false) {
  keys.showTime(t);
  keys.rectangleEdited(keys.viewRectForImageRect(imageRect), resized);
}

}  // namespace

TEST(KeyTrackModel, TheDefaultKeyIsCentredAndKeepsTheForegroundsShape) {
  struct Case {
    CGSize foreground;
    CGRect key;
  } cases[] = {
      {{1000, 200}, CGRectMake(320, 296, 640, 128)},  // wider: half the background's width
      {{400, 400}, CGRectMake(460, 180, 360, 360)},   // narrower: half its height
      {{0, 0}, CGRectMake(320, 180, 640, 360)},       // no frame: the render size's shape
      {{NAN, 10}, CGRectMake(320, 180, 640, 360)},
  };
  for (const Case& c : cases) {
    KeyTrackModel keys = editor(c.foreground);
    ASSERT_EQ(keys.keys().size(), 1u);
    EXPECT_TRUE(sameRect(keys.keys()[0].rc, c.key));
    EXPECT_EQ(keys.keys()[0].tm, 0);
    EXPECT_TRUE(keys.keySize().width == 1280 && keys.keySize().height == 720);
  }
}

TEST(KeyTrackModel, GivenKeysAreTakenOnlyWhenAllLieInsideTheBackground) {
  const std::vector<CropItem> inside = {{0, CGRectMake(0, 0, 100, 100)},
                                        {2, CGRectMake(1180, 620, 100, 100)}};
  const std::vector<CropItem> oneOutside = {{0, CGRectMake(0, 0, 100, 100)},
                                            {2, CGRectMake(1181, 620, 100, 100)}};
  KeyTrackModel keys;
  keys.setupDefaultKey({640, 360}, {1280, 720}, inside);
  EXPECT_EQ(keys.keys().size(), 2u);
  keys.setupDefaultKey({640, 360}, {1280, 720}, oneOutside);
  ASSERT_EQ(keys.keys().size(), 1u);
  EXPECT_TRUE(sameRect(keys.keys()[0].rc, CGRectMake(320, 180, 640, 360)));
  // An empty list is no list: the default key, never no key at all.
  keys.setupDefaultKey({640, 360}, {1280, 720}, {});
  EXPECT_EQ(keys.keys().size(), 1u);
}

TEST(KeyTrackModel, PlacementBetweenKeysTakesTheKeySizeOfTheLastEdit) {
  KeyTrackModel keys;
  keys.setPreviewArea(CGRectMake(0, 0, 1280, 720));  // one point a pixel
  keys.setupDefaultKey({640, 360}, {1280, 720},
                       {{0, CGRectMake(100, 100, 200, 200)}, {2, CGRectMake(300, 100, 200, 200)}});
  // Before any edit the size between keys is the given keys' (the first key's, as the movie
  // has it), never the whole background's.
  keys.showTime(1);
  EXPECT_FALSE(keys.onKey());
  EXPECT_TRUE(sameRect(keys.current().rc, CGRectMake(200, 100, 200, 200)));
  // An edit on the second key gives every later placement its size.
  editAt(keys, 2.05, CGRectMake(300, 100, 250, 150));
  EXPECT_EQ(keys.keys().size(), 2u);  // 0.05 s away: the same key, changed
  keys.showTime(1);
  EXPECT_TRUE(sameRect(keys.current().rc, CGRectMake(200, 100, 250, 150)));
  // After the last key: the last key as it is; on a key: the key.
  keys.showTime(5);
  EXPECT_TRUE(sameRect(keys.current().rc, CGRectMake(300, 100, 250, 150)));
  keys.showTime(0.02);
  EXPECT_TRUE(keys.onKey());
  EXPECT_TRUE(sameRect(keys.current().rc, CGRectMake(100, 100, 200, 200)));
  // 0.1 s from every key: a new key, kept in time order.
  editAt(keys, 1.0, CGRectMake(10, 20, 250, 150));
  ASSERT_EQ(keys.keys().size(), 3u);
  EXPECT_FLOAT_EQ(keys.keys()[1].tm, 1.0f);
}

TEST(KeyTrackModel, AResizeResizesEveryKeyAboutItsCentreAndKeepsItInside) {
  KeyTrackModel keys;
  keys.setPreviewArea(CGRectMake(0, 0, 1280, 720));
  keys.setupDefaultKey({640, 360}, {1280, 720},
                       {{0, CGRectMake(500, 300, 100, 100)},
                        {1, CGRectMake(1200, 600, 80, 100)},
                        {2, CGRectMake(10, 5, 100, 100)}});
  editAt(keys, 0, CGRectMake(475, 275, 150, 150), true);
  ASSERT_EQ(keys.keys().size(), 3u);
  EXPECT_TRUE(sameRect(keys.keys()[0].rc, CGRectMake(475, 275, 150, 150)));
  EXPECT_TRUE(sameRect(keys.keys()[1].rc, CGRectMake(1130, 570, 150, 150)));  // pushed back in
  EXPECT_TRUE(sameRect(keys.keys()[2].rc, CGRectMake(0, 0, 150, 150)));       // past the top-left
}

TEST(KeyTrackModel, KeyToolsMoveBetweenKeys) {
  KeyTrackModel keys;
  keys.setPreviewArea(CGRectMake(0, 0, 1280, 720));
  const CGRect r = CGRectMake(0, 0, 100, 100);
  keys.setupDefaultKey({640, 360}, {1280, 720}, {{0, r}, {2, r}, {4, r}, {6, r}});
  struct Case {
    float curtm;
    float prev, next;
  } cases[] = {
      {0, 0, 2},      // on the first key: Prev stays there
      {2.05f, 0, 4},  // on a key
      {3, 4, 6},      // between keys 2 and 4: Prev goes to the later one, Next past it
      {6, 4, 6},      // on the last key: Next stays
      {9, 6, 6},      // after the last key
  };
  for (const Case& c : cases) {
    keys.showTime(c.curtm);
    EXPECT_FLOAT_EQ(keys.previousKeyTime(c.curtm), c.prev) << c.curtm;
    EXPECT_FLOAT_EQ(keys.nextKeyTime(c.curtm, 10), c.next) << c.curtm;
  }
  // Delete: never the first key, nothing off a key.
  keys.showTime(0);
  EXPECT_FALSE(keys.deleteCurrentKey());
  keys.showTime(3);
  EXPECT_FALSE(keys.deleteCurrentKey());
  keys.showTime(4.05);
  EXPECT_TRUE(keys.deleteCurrentKey());
  EXPECT_EQ(keys.keys().size(), 3u);

  // One key: Next goes near the end, never before 0 for a composition shorter than the step.
  KeyTrackModel single = editor();
  single.showTime(0);
  EXPECT_FLOAT_EQ(single.nextKeyTime(0, 8), 7.9f);
  EXPECT_FLOAT_EQ(single.nextKeyTime(0, 0.05f), 0);
  EXPECT_FLOAT_EQ(single.nextKeyTime(0, 0), 0);
}

TEST(KeyTrackModel, ViewAndImageUnitsMapBothWays) {
  struct Case {
    CGRect preview;
    CGSize image;
  } cases[] = {
      {CGRectMake(0, 64, 375, 300), {1280, 720}},  // wider image: fitted to the width
      {CGRectMake(0, 64, 375, 300), {720, 1280}},  // taller image: fitted to the height
      {CGRectMake(10, 10, 200, 200), {500, 500}},
      {CGRectMake(0, 0, 0, 0), {1280, 720}},  // no preview yet
      {CGRectMake(0, 64, 375, 300), {0, 0}},  // no background yet
  };
  for (const Case& c : cases) {
    KeyTrackModel keys;
    keys.setPreviewArea(c.preview);
    keys.setupDefaultKey({100, 100}, c.image);
    const CGRect fitted = keys.fittedImageRect();
    EXPECT_TRUE(std::isfinite(fitted.size.width) && fitted.size.width > 0);
    const CGSize image = c.image.width > 0 ? c.image : CGSize{1, 1};
    const CGRect inImage =
        CGRectMake(image.width / 4, image.height / 5, image.width / 3, image.height / 2);
    const CGRect inView = keys.viewRectForImageRect(inImage);
    EXPECT_TRUE(sameRect(keys.viewRectForImageRect(keys.imageRectForViewRect(inView)), inView, 1));
    EXPECT_TRUE(sameRect(keys.imageRectForViewRect(inView), inImage,
                         std::max(image.width, image.height) / fitted.size.width + 1e-3));
  }
  // The way back is clamped to the image.
  KeyTrackModel keys = editor();
  const CGRect whole = keys.viewRectForImageRect(CGRectMake(0, 0, 1280, 720));
  EXPECT_TRUE(sameRect(keys.imageRectForViewRect(CGRectInset(whole, -20, -20)),
                       CGRectMake(0, 0, 1280, 720)));
}

TEST(KeyTrackModel, TheCropScreensTrack) {
  KeyTrackModel crop(KeyTrackModel::Kind::Crop);
  crop.setPreviewArea(CGRectMake(10, 118, 355, 477));
  // An empty track opens with one key of the whole picture.
  crop.setupCropTrack({}, {1920, 1080});
  ASSERT_EQ(crop.keys().size(), 1u);
  EXPECT_TRUE(sameRect(crop.keys()[0].rc, CGRectMake(0, 0, 1920, 1080)));

  crop.setupCropTrack({{0, CGRectMake(100, 100, 200, 200)}, {2, CGRectMake(300, 100, 200, 200)}},
                      {1920, 1080});
  // Between the video's own keys, before any edit, the rectangle has their size.
  crop.showTime(1);
  EXPECT_TRUE(sameRect(crop.current().rc, CGRectMake(200, 100, 200, 200), 0.01));
  editAt(crop, 0, CGRectMake(100, 100, 200, 200), true);
  crop.showTime(1);
  EXPECT_FALSE(crop.onKey());
  EXPECT_TRUE(sameRect(crop.current().rc, CGRectMake(200, 100, 200, 200), 0.01));
  for (double snap : {0.05, 1.95}) {
    crop.showTime(snap);
    EXPECT_TRUE(crop.onKey()) << snap;
  }
  // A corner drag resizes every key about its centre without rounding the origin; one near
  // the right edge moves left to fit.
  KeyTrackModel exact(KeyTrackModel::Kind::Crop);
  exact.setPreviewArea(CGRectMake(0, 0, 1920, 1080));
  exact.setupCropTrack(
      {{0, CGRectMake(100.5, 100, 200, 200)}, {2, CGRectMake(1700, 100, 200, 200)}}, {1920, 1080});
  editAt(exact, 0, CGRectMake(75.5, 75, 251, 250), true);
  EXPECT_TRUE(sameRect(exact.keys()[0].rc, CGRectMake(75.5, 75, 251, 250), 0.01));
  EXPECT_TRUE(sameRect(exact.keys()[1].rc, CGRectMake(1669, 75, 251, 250), 0.01));

  EXPECT_EQ(cropTimeText(61.25), "01:01.2");
  EXPECT_EQ(cropTimeText(3600), "60:00.0");
  EXPECT_EQ(cropTimeText(0), "00:00.0");
  EXPECT_EQ(cropTimeText(-2), "00:00.0");
  EXPECT_EQ(cropTimeText(NAN), "00:00.0");
}

TEST(KeyTrackModel, AnAspectRestartsTheTrackAndATrimKeepsOnlyTheFirstKey) {
  KeyTrackModel crop(KeyTrackModel::Kind::Crop);
  crop.setPreviewArea(CGRectMake(0, 0, 1920, 1080));
  crop.setupCropTrack({{0.5f, CGRectMake(10, 10, 400, 400)},
                       {2, CGRectMake(300, 100, 400, 400)},
                       {5, CGRectMake(900, 100, 400, 400)}},
                      {1920, 1080});
  crop.keepFirstKeyOnly();
  ASSERT_EQ(crop.keys().size(), 1u);
  EXPECT_EQ(crop.keys()[0].tm, 0.5f);  // its time as it was, not moved to 0
  EXPECT_TRUE(sameRect(crop.keys()[0].rc, CGRectMake(10, 10, 400, 400)));

  // The aspect's one key replaces every key, later ones too, and sets the size that
  // interpolated rectangles take.
  crop.restartTrack({0, CGRectMake(420, 0, 1080, 1080)});
  ASSERT_EQ(crop.keys().size(), 1u);
  EXPECT_TRUE(CGSizeEqualToSize(crop.keySize(), CGSizeMake(1080, 1080)));
  crop.showTime(7);
  EXPECT_TRUE(sameRect(crop.current().rc, CGRectMake(420, 0, 1080, 1080)));
  // Delete Key on the only key does nothing; Next Key with it goes to 0.1 s before the end,
  // never before 0.
  crop.showTime(0);
  EXPECT_FALSE(crop.deleteCurrentKey());
  EXPECT_FLOAT_EQ(crop.nextKeyTime(0, 10), 9.9f);
  EXPECT_FLOAT_EQ(crop.nextKeyTime(0, 0.05f), 0);
  EXPECT_FLOAT_EQ(crop.nextKeyTime(0, 0), 0);
}
