/*
 * Keeps a width and a height at a fixed ratio while sliders or step buttons change one of them.
 * Each edit writes one side and calls widthChanged or heightChanged, which limits that side,
 * derives the other and ends in show, where the slider positions are brought up to date. Two free
 * functions choose a starting size and rescale the image.
 */
#include "overlay/photoedit/ResizeDialogModel.h"

#include <algorithm>
#include <cmath>

#include "faceswap/ImageOperations.h"

namespace {

// Halves away from zero, kept inside int whatever the value.
int roundToInt(double v) {
  // Converting a NaN or an infinity to int is undefined, so both become the smallest side.
  if (!std::isfinite(v)) return ResizeDialogModel::kSmallestSide;
  return static_cast<int>(std::clamp(std::round(v), -1e9, 1e9));
}

}  // namespace

ResizeDialogModel::ResizeDialogModel(int width, int height, int forcewh, int keepaspect,
                                     float aspect)
    : width_(width), height_(height), forcewh_(forcewh), aspect_(aspect), switchShownOn_(forcewh) {
  // Dividing as double lets a height of 0 give infinity or NaN instead of trapping; the check
  // below turns either into 1.
  if (!keepaspect) aspect_ = static_cast<float>(static_cast<double>(width_) / height_);
  // A starting side of 0 (or a caller's ratio that is not a positive number) has no ratio to
  // keep: square.
  if (!(aspect_ > 0) || !std::isfinite(aspect_)) aspect_ = 1;
  forcewh_ = 1;
  slider1_ = static_cast<float>(width_) / kLargestSide;
  slider2_ = static_cast<float>(height_) / kLargestSide;
}

void ResizeDialogModel::show() {
  slider2_ = static_cast<float>(height_) / kLargestSide;
  slider1_ = static_cast<float>(width_) / kLargestSide;
}

void ResizeDialogModel::widthChanged() {
  if (width_ <= kSmallestSide - 1) width_ = kSmallestSide;
  if (width_ > kLargestSide) width_ = kLargestSide;
  height_ = roundToInt(width_ / aspect_);
  // When the derived height leaves its range it is pinned to the limit and the width is worked out
  // again from it, so the ratio wins over the width asked for.
  if (height_ <= kSmallestSide - 1) {
    height_ = kSmallestSide;
    width_ = roundToInt(aspect_ * height_);
  } else if (height_ > kLargestSide) {
    height_ = kLargestSide;
    width_ = roundToInt(aspect_ * height_);
  }
  show();
}

void ResizeDialogModel::heightChanged() {
  if (height_ <= kSmallestSide - 1) height_ = kSmallestSide;
  if (height_ > kLargestSide) height_ = kLargestSide;
  width_ = roundToInt(aspect_ * height_);
  if (width_ <= kSmallestSide - 1) {
    width_ = kSmallestSide;
    height_ = roundToInt(width_ / aspect_);
  } else if (width_ > kLargestSide) {
    width_ = kLargestSide;
    height_ = roundToInt(width_ / aspect_);
  }
  show();
}

void ResizeDialogModel::v1change(float value) {
  // A value that is not finite is ignored and the last size stays.
  if (!std::isfinite(value)) return;
  width_ = roundToInt(static_cast<double>(value) * kLargestSide);
  widthChanged();
}

void ResizeDialogModel::v2change(float value) {
  if (!std::isfinite(value)) return;
  height_ = roundToInt(static_cast<double>(value) * kLargestSide);
  heightChanged();
}

void ResizeDialogModel::btnsub1() {
  // A step below the smallest side is put back by widthChanged.
  --width_;
  widthChanged();
}

void ResizeDialogModel::btnadd1() {
  ++width_;
  widthChanged();
}

void ResizeDialogModel::btnsub2() {
  --height_;
  heightChanged();
}

void ResizeDialogModel::btnadd2() {
  ++height_;
  heightChanged();
}

// Shrinks a size so that its longer side equals the limit, keeping the ratio: twice the limit by
// the limit becomes the limit by half of it. Smaller sizes are only rounded. The products are
// computed as double because they could overflow int.
void photoResizeStartSize(double width, double height, int* outWidth, int* outHeight) {
  int w = roundToInt(width), h = roundToInt(height);
  const int largest = ResizeDialogModel::kLargestSide;
  if (w > largest || h > largest) {
    if (w > h) {
      h = roundToInt(static_cast<double>(h) * largest / w);
      w = largest;
    } else {
      w = roundToInt(static_cast<double>(w) * largest / h);
      h = largest;
    }
  }
  *outWidth = w;
  *outHeight = h;
}

// Falls back to the image it was given when a side is not positive or the scaling yields nothing,
// so the result is null only for a null image.
UIImagePtr photoEditRescaled(const UIImagePtr& image, int width, int height) {
  if (!image || width <= 0 || height <= 0) return image;
  UIImagePtr scaled = vImageScaledImage(image, CGSizeMake(width, height));
  return scaled ? scaled : image;
}
