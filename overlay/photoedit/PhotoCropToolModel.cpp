/*
 * Converts between the displayed image's units and the screen rectangle it is fitted into. A
 * tapped aspect sets the ratio state and, once a rectangle exists, resets that rectangle; a frame
 * from the view replaces it. The command is then made by undoing the fit, so it needs a rectangle
 * first.
 */
#include "overlay/photoedit/PhotoCropToolModel.h"

#include <cmath>
#include <cstdio>

#include "overlay/photoedit/PhotoEditCmdHistory.h"
#include "overlay/photoedit/PhotoRatioTable.h"

PhotoCropToolModel::PhotoCropToolModel(CGRect prc, CGSize isc) : prc_(prc), isc_(isc) {}

CGRect PhotoCropToolModel::getrc() const { return photoEditFitRect(isc_, prc_); }

CGRect PhotoCropToolModel::wholeRect(CGSize screen, CGFloat down, CGFloat bottom) {
  return CGRectMake(0, kTopBarsHeight + down, screen.width,
                    screen.height - kTopBarsHeight - kBarHeight - down - bottom);
}

void PhotoCropToolModel::rectangleAppeared() {
  rectangle_ = getrc();
  // An aspect chosen before this moment could only set the ratio state, so it is chosen again now
  // that there is a rectangle to shrink.
  if (tag_ != kPhotoAspectCustom) choose(tag_);
}

void PhotoCropToolModel::setRectangle(CGRect frame) {
  // A frame with a non-finite number is dropped and the previous rectangle stays, since it would
  // otherwise reach the crop command.
  if (!std::isfinite(frame.origin.x) || !std::isfinite(frame.origin.y) ||
      !std::isfinite(frame.size.width) || !std::isfinite(frame.size.height)) {
    return;
  }
  rectangle_ = frame;
}

CGRect PhotoCropToolModel::barButtonClicked(int tag) {
  std::printf("ptr=%d\n", tag);
  return choose(tag);
}

CGRect PhotoCropToolModel::choose(int tag) {
  tag_ = tag;
  const CGRect r = getrc();
  const CGSize ratio = tag == kPhotoAspectOriginal ? CGSizeMake(static_cast<float>(r.size.width),
                                                                static_cast<float>(r.size.height))
                                                   : photoAspectRatio(tag);
  CGRect chosen = r;
  if (tag != kPhotoAspectCustom) {
    keeping_ = true;
    aspect_ = static_cast<float>(ratio.width / ratio.height);
    chosen = photoLargestRectOfRatio(ratio, r);
  } else {
    keeping_ = false;
    aspect_ = 1;
  }
  if (rectangle_) rectangle_ = chosen;
  return chosen;
}

CGRect PhotoCropToolModel::getcroprc() const {
  const CGRect p = rectangle();
  const CGRect r = getrc();
  const float sw = static_cast<float>(isc_.width), sh = static_cast<float>(isc_.height);
  const float rx = static_cast<float>(r.origin.x), ry = static_cast<float>(r.origin.y);
  const float rw = static_cast<float>(r.size.width), rh = static_cast<float>(r.size.height);
  // An image of 2000 x 1000 shown at (0, 300, 400, 200) with the rectangle at (100, 350, 200, 100)
  // gives corners (500, 250) and (1500, 750), a crop of 1000 x 500.
  const float x0 = (static_cast<float>(p.origin.x) - rx) * sw / rw;
  const float y0 = (static_cast<float>(p.origin.y) - ry) * sh / rh;
  const float x1 = (static_cast<float>(p.origin.x + p.size.width) - rx) * sw / rw;
  const float y1 = (static_cast<float>(p.origin.y + p.size.height) - ry) * sh / rh;
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

PhotoEditCmdPtr PhotoCropToolModel::nowCmd() const {
  if (!rectangle_) return nullptr;
  auto cmd = std::make_shared<PhotoEditCmd>();
  cmd->cmdtype = PhotoEditCmd::kCrop;
  cmd->beforeds = isc_;
  cmd->croprc = getcroprc();
  return cmd;
}
