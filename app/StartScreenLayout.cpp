#include "app/StartScreenLayout.h"

#include <algorithm>
#include <cmath>

namespace {

// The navigation bar with the status bar above it: the first section starts below.
constexpr CGFloat kBarHeight = 64;
// Left out of the two sections' height beside the bar: the footer's rule and Next button
// overlap the second section's last 20 points, where its carousel has stopped.
constexpr CGFloat kFooterShare = 60;
// The carousels' and titles' distance from the screen's sides.
constexpr CGFloat kSideMargin = 10;
// A section's title row; its Select button sits centred in it.
constexpr CGFloat kTitleHeight = 40;
constexpr CGFloat kSelectWidth = 80, kSelectHeight = 30;
// What a section keeps beside its carousel: the title row above, and below it the room the
// dashed rule between the sections (or the footer) needs.
constexpr CGFloat kSectionChrome = 80;
// The dashed rule: 20 points high, inset twice the margin, centred in the room between the
// first carousel and the second title.
constexpr CGFloat kRuleInset = 2 * kSideMargin, kRuleHeight = 20;
constexpr CGFloat kRuleAboveSection = (kSectionChrome - kTitleHeight + kRuleHeight) / 2;
// The footer: a one-point rule 80 points above the bottom inset (drawn on the half point, so
// that it lands on whole pixels at scales 2 and 3), the Next button 20 points below it.
constexpr CGFloat kFooterHeight = 80;
constexpr CGFloat kNextWidth = 260, kNextHeight = 40, kNextFromBottom = 60;

CGFloat finiteOrZero(CGFloat value) { return std::isfinite(value) ? value : 0; }

}  // namespace

StartScreenLayout startScreenLayout(CGSize size, UIEdgeInsets insets) {
  const CGFloat W = finiteOrZero(size.width), H = finiteOrZero(size.height);
  const CGFloat top = finiteOrZero(insets.top), bottom = finiteOrZero(insets.bottom);
  const CGFloat half = (H - (kBarHeight + kFooterShare) - top - bottom) / 2;
  const CGFloat carousel = std::max<CGFloat>(0, half - kSectionChrome);
  const CGFloat selectX = W - kSideMargin - kSelectWidth;
  const CGFloat selectY = (kTitleHeight - kSelectHeight) / 2;
  const CGFloat wide = W - 2 * kSideMargin;
  StartScreenLayout layout;
  // Each section from its top: the title row, the Select button in it, the carousel under it.
  const auto section = [&](CGFloat sectionTop, CGRect& select, CGRect& title, CGRect& items) {
    select = CGRectMake(selectX, sectionTop + selectY, kSelectWidth, kSelectHeight);
    title = CGRectMake(kSideMargin, sectionTop, wide, kTitleHeight);
    items = CGRectMake(kSideMargin, sectionTop + kTitleHeight, wide, carousel);
  };
  section(top + kBarHeight, layout.yourFacesSelect, layout.yourFacesTitle, layout.yourFaces);
  section(top + kBarHeight + half, layout.templatesSelect, layout.templatesTitle, layout.templates);
  layout.sectionRule = CGRectMake(kRuleInset, top + kBarHeight + half - kRuleAboveSection,
                                  W - 2 * kRuleInset, kRuleHeight);
  layout.footerRule = CGRectMake(0, H - kFooterHeight - bottom - 0.5, W, 1);
  layout.next =
      CGRectMake(W / 2 - kNextWidth / 2, H - kNextFromBottom - bottom, kNextWidth, kNextHeight);
  return layout;
}
