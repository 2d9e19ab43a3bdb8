#pragma once
// The overlay editor's seams filled with the application's screens and engine: the crop screen
// for a video side, the player for the composed item, the exporter and share sheet for Share.

#include "overlay/QelMainController.h"

OverlayEditorServices overlayEditorServices();
