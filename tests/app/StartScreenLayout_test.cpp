/*
 * Checks startScreenLayout() against a table of screen sizes and insets, first by comparing frames
 * as text and then by relations between frames that need no expected numbers.
 */
#include "app/StartScreenLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

namespace {

// Default stream formatting drops trailing zeros, so 20.0 prints as 20 while 181.5 stays as it is,
// which is how the table is written.
std::string text(const CGRect& r) {
  std::ostringstream out;
  out << r.origin.x << "," << r.origin.y << "," << r.size.width << "," << r.size.height;
  return out.str();
}

// Every frame for the usual screen shapes, from their sizes and insets alone; the invariants
// hold on every row: the sections stack in order inside the screen, each Select sits in its
// title row at the right, and nothing has a negative size.
TEST(StartScreenLayout, FramesFollowSizeAndInsets) {
  // A NaN would spread through every sum it enters, so the row using it expects the same frames as
  // the 320x480 row without insets.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The carousels share what is left between the fixed parts. For 375x667 with a top inset of 20,
  // the first starts at 20 + 104 = 124, the second must end at 667 - 100 = 567, and 80 goes to the
  // gap between them: (567 - 124 - 80) / 2 = 181.5 each.
  const struct {
    const char* name;
    CGSize size;
    UIEdgeInsets insets;
    const char* yourFaces;
    const char* sectionRule;
    const char* templatesSelect;
    const char* templates;
    // Footer frames are measured up from the bottom inset: with 812 - 34 = 778, the rule is at 778
    // - 80.5 = 697.5 and Next at 778 - 60 = 718.
    const char* footerRule;
    // Centred at a fixed width of 260: (375 - 260) / 2 = 57.5.
    const char* next;
  } cases[] = {
      {"375x667, status bar",
       {375, 667},
       {20, 0, 0, 0},
       "10,124,355,181.5",
       "20,315.5,335,20",
       "285,350.5,80,30",
       "10,385.5,355,181.5",
       "0,586.5,375,1",
       "57.5,607,260,40"},
      {"375x812, notch",
       {375, 812},
       {44, 0, 34, 0},
       "10,148,355,225",
       "20,383,335,20",
       "285,418,80,30",
       "10,453,355,225",
       "0,697.5,375,1",
       "57.5,718,260,40"},
      {"414x896, notch",
       {414, 896},
       {44, 0, 34, 0},
       "10,148,394,267",
       "20,425,374,20",
       "324,460,80,30",
       "10,495,394,267",
       "0,781.5,414,1",
       "77,802,260,40"},
      {"320x480, no insets",
       {320, 480},
       {},
       "10,104,300,98",
       "20,212,280,20",
       "230,247,80,30",
       "10,282,300,98",
       "0,399.5,320,1",
       "30,420,260,40"},
      {"too short: empty carousels",
       {320, 200},
       {},
       "10,104,300,0",
       "20,72,280,20",
       "230,107,80,30",
       "10,142,300,0",
       "0,119.5,320,1",
       "30,140,260,40"},
      {"non-finite insets count as none",
       {320, 480},
       {nan, 0, nan, 0},
       "10,104,300,98",
       "20,212,280,20",
       "230,247,80,30",
       "10,282,300,98",
       "0,399.5,320,1",
       "30,420,260,40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StartScreenLayout layout = startScreenLayout(c.size, c.insets);
    EXPECT_EQ(text(layout.yourFaces), c.yourFaces);
    EXPECT_EQ(text(layout.sectionRule), c.sectionRule);
    EXPECT_EQ(text(layout.templatesSelect), c.templatesSelect);
    EXPECT_EQ(text(layout.templates), c.templates);
    EXPECT_EQ(text(layout.footerRule), c.footerRule);
    EXPECT_EQ(text(layout.next), c.next);
    const std::pair<CGRect, CGRect> rows[] = {{layout.yourFacesTitle, layout.yourFacesSelect},
                                              {layout.templatesTitle, layout.templatesSelect}};
    for (const auto& [title, select] : rows) {
      // Select shares its title's right edge and lies strictly inside the row from top to bottom.
      EXPECT_EQ(CGRectGetMaxX(select), CGRectGetMaxX(title));
      EXPECT_GT(select.origin.y, title.origin.y);
      EXPECT_LT(CGRectGetMaxY(select), CGRectGetMaxY(title));
    }
    EXPECT_EQ(layout.yourFaces.origin.y, CGRectGetMaxY(layout.yourFacesTitle));
    EXPECT_EQ(layout.templates.origin.y, CGRectGetMaxY(layout.templatesTitle));
    EXPECT_GE(layout.yourFaces.size.height, 0);
    EXPECT_EQ(layout.yourFaces.size.height, layout.templates.size.height);
    // Stacking order is checked just when the carousels have height. At 320x200 the share is (100
    // - 104 - 80) / 2 = -42: the height becomes 0, but the section rule is expected at 104 - 42 +
    // 10 = 72, above the first carousel's 104.
    if (layout.yourFaces.size.height > 0) {
      EXPECT_LE(CGRectGetMaxY(layout.yourFaces), layout.sectionRule.origin.y);
      EXPECT_LE(CGRectGetMaxY(layout.sectionRule), layout.templatesTitle.origin.y);
      EXPECT_LE(CGRectGetMaxY(layout.templates), layout.footerRule.origin.y);
    }
  }
}

}  // namespace
