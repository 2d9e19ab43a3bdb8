#pragma once
// The colour poured through an image's shape: the colour wherever the image has coverage,
// transparent elsewhere; same point size and scale as the image.

#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIImage.h"

UIImagePtr PQF_createTintedImage(const UIImagePtr& image, const UIColorPtr& color);
