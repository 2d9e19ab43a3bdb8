#include "ui/TintedImage.h"

#include "faceswap/ImageOperations.h"

UIImagePtr PQF_createTintedImage(const UIImagePtr& image, const UIColorPtr& color) {
  if (!image || !color) return nullptr;
  // The same drawing as the image operations' colour fill through a shape.
  return imageWithColor(image, color);
}
