// The heaviest caption style the editor offers, shared by the caption tests and the caption
// benchmark so that both measure and check the same drawing.
#pragma once

#include "overlay/photoedit/SubGroup.h"

namespace testsupport {

// White 64-point text (20 at 1280 wide) centred at the bottom, outlined in red, with a blurred
// shadow and a half-transparent box behind it.
inline caption::TextStyle boxedOutlinedShadowedCaption() {
  caption::TextStyle style;
  style.alignment = 1;
  style.margin = 0.5f;
  style.fsize = 20;
  style.color = {1, 1, 1};
  style.isstroke = 1;
  style.fstroke = 8;
  style.strokecolor = {0.8f, 0.1f, 0.1f};
  style.ishadow = 1;
  style.fshadow = 10;
  style.shadowoffx = 6;
  style.shadowoffy = 6;
  style.isbackground = 1;
  style.backalpha = 0.4f;
  return style;
}

}  // namespace testsupport
