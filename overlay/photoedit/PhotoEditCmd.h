#pragma once
// One applied edit of the photo editor. Rectangles are in the units of the image the command
// was made on (one pixel each when drawn), origin top-left, y down, as the tools see them; the
// composition turns them into the bitmap's y-up space. Once recorded, a command never changes,
// so the history's lists share them.

#include <memory>

#include "platform/graphics/CGGeometry.h"

struct PhotoEditCmd {
  static constexpr int kCrop = 1;
  static constexpr int kRotate = 2;

  // The kind as bits: 1 crop, 2 rotate (quarter turns, mirrors and straightening).
  int cmdtype = 0;
  // A free transform no tool sets; the composition ignores it.
  CGAffineTransform trans{0, 0, 0, 0, 0, 0};
  // The size of the image the command was made on: the result of all earlier commands.
  CGSize beforeds{0, 0};
  // A rotate command's straightening angle in radians; the composition turns by -angle.
  float angle = 0;
  // Quarter turns to the left (0 to 3), horizontal and vertical mirror (0 or 1).
  int rst = 0;
  int hst = 0;
  int vst = 0;
  // A crop's kept rectangle in the before-image; a rotate's (0, 0, output size).
  CGRect croprc{{0, 0}, {0, 0}};
};

using PhotoEditCmdPtr = std::shared_ptr<const PhotoEditCmd>;
