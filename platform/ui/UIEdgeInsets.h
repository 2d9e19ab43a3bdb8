#pragma once
// The insets live with the images (a stretchable image's caps are insets); views include them
// from here as before.
#include "platform/graphics/UIEdgeInsets.h"
