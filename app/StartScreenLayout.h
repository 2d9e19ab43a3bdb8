#pragma once
// The start screen's layout as a value: the frames of its views from the screen's size and its
// safe-area insets (top and bottom; the screen is portrait only), so that it is checked without
// building a view. Two sections share the height the bar and the footer leave: the user's faces
// above the templates, each a title row with its Select button at the right and a carousel
// under it, a dashed rule between them; the footer holds a dark rule and the Next button.

#include <cstdint>

#include "platform/graphics/CGGeometry.h"
#include "platform/ui/UIEdgeInsets.h"

// The tags of the two carousels: a stored face's Edit says which catalogue it belongs to.
inline constexpr std::int64_t kYourFacesCarouselTag = 101;
inline constexpr std::int64_t kTemplatesCarouselTag = 102;

struct StartScreenLayout {
  CGRect yourFacesSelect, yourFacesTitle, yourFaces;
  CGRect sectionRule;
  CGRect templatesSelect, templatesTitle, templates;
  CGRect footerRule, next;
};

// The frames for a screen of `size` points with `insets` (left and right are not read).
// Sizes or insets that are not finite count as 0, and a screen too short for its sections
// gives carousels of no height rather than negative ones.
StartScreenLayout startScreenLayout(CGSize size, UIEdgeInsets insets);
