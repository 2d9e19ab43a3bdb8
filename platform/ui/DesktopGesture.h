#pragma once
// A desktop has one pointer where the phone has fingers. The window host turns the gestures a
// desktop user knows (the wheel, a drag with Ctrl, Shift or the right button) into these, for
// the few views that need a second finger; the views themselves keep their multi-touch logic.

#include "platform/graphics/CGGeometry.h"

struct DesktopGesture {
  enum Kind {
    Zoom,        // one wheel step: pinch by `zoomFactor` about `location`
    ScaleBegan,  // Ctrl + left drag: a second finger that spreads or closes
    ScaleMoved,
    ScaleEnded,
    PanBegan,  // right drag or Shift + left drag: move the content
    PanMoved,
    PanEnded,
  };
  Kind kind = Zoom;
  CGPoint location;       // window points
  double zoomFactor = 1;  // Zoom only
};
