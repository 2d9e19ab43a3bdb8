/*
 * Keeps the list of applied commands and draws the edited picture from the unedited one.
 * Recording, undo and redo only change the lists; drawing composes the whole list into one
 * transform, takes the output size from the newest crop or rotate, and makes one drawing per
 * frame. The order of the list matters, because each command is measured in the result of those
 * before it.
 */
#include "overlay/photoedit/PhotoEditCmdHistory.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "parallel/ParallelFor.h"
#include "platform/graphics/CGImageTransform.h"

namespace {

double outputSide(double side) {
  if (!std::isfinite(side)) return 1;
  // Truncation comes before the clamp, so 0.4 becomes 0 and then 1, and 1499.7 becomes 1499.
  return std::clamp(std::trunc(side), 1.0, PhotoEditCmdHistory::kMaxOutputSide);
}

void bandsOnAllCores(long count, const std::function<void(long, long)>& fn) {
  parallel::parallelFor(count, 1, fn);
}

}  // namespace

CGRect photoEditFitRect(CGSize size, CGRect area) {
  if (area.size.width == 0 || area.size.height == 0) area = CGRectMake(0, 0, 1, 1);
  auto usable = [](double v) { return v != 0 && std::isfinite(v); };
  if (!usable(size.width) || !usable(size.height)) size = CGSizeMake(1, 1);
  double width, height;
  // The wider shape decides which side fills the area: 2000 x 1000 in an area of 400 x 800 takes
  // the full width, gets height 1000 * 400 / 2000 = 200 and sits 300 below the area's top.
  if (area.size.width / area.size.height > size.width / size.height) {
    height = area.size.height;
    width = static_cast<float>(size.width * area.size.height / size.height);
  } else {
    width = area.size.width;
    height = static_cast<float>(size.height * area.size.width / size.width);
  }
  width = static_cast<float>(width);
  height = static_cast<float>(height);
  return CGRectMake(area.origin.x + (area.size.width - width) / 2,
                    area.origin.y + (area.size.height - height) / 2, width, height);
}

void PhotoEditCmdHistory::doCmd(PhotoEditCmdPtr cmd) {
  if (!cmd) return;
  cmdlist_.push_back(std::move(cmd));
  // Copying the whole list drops commands undone earlier, so they can't be redone after a new
  // edit.
  cmdhist_ = cmdlist_;
}

PhotoEditCmdPtr PhotoEditCmdHistory::undo() {
  if (cmdlist_.empty()) return nullptr;
  PhotoEditCmdPtr last = cmdlist_.back();
  cmdlist_.pop_back();
  return last;
}

PhotoEditCmdPtr PhotoEditCmdHistory::redo() {
  if (!canRedo()) return nullptr;
  // The list is always a leading part of the redo list, so its length is the index of the next
  // command: with three recorded and two undone, it puts back entry 1.
  cmdlist_.push_back(cmdhist_[cmdlist_.size()]);
  return cmdlist_.back();
}

void PhotoEditCmdHistory::clear() {
  cmdlist_.clear();
  cmdhist_.clear();
}

PhotoEditCmdPtr PhotoEditCmdHistory::lastCmdofType(int mask) const {
  for (auto it = cmdlist_.rbegin(); it != cmdlist_.rend(); ++it) {
    if ((*it)->cmdtype & mask) return *it;
  }
  return nullptr;
}

CGSize PhotoEditCmdHistory::outputSize(CGSize inputSize) const {
  CGSize size = inputSize;
  if (PhotoEditCmdPtr last = lastCmdofType(PhotoEditCmd::kCrop | PhotoEditCmd::kRotate)) {
    size = last->croprc.size;
  }
  return CGSizeMake(outputSide(size.width), outputSide(size.height));
}

CGAffineTransform PhotoEditCmdHistory::composedTransform() const {
  // Each command prepends its steps, newest first, so the oldest command acts first.
  CGAffineTransform t = CGAffineTransformIdentity;
  for (auto it = cmdlist_.rbegin(); it != cmdlist_.rend(); ++it) {
    const PhotoEditCmd& cmd = **it;
    if (cmd.cmdtype == PhotoEditCmd::kCrop) {
      // The kept rectangle's bottom-left corner, in the y-up bitmap space, to the origin.
      const float up =
          static_cast<float>(cmd.beforeds.height - (cmd.croprc.origin.y + cmd.croprc.size.height));
      // Only the distance below the kept rectangle counts here: an image 1000 high cropped at y
      // 250 with height 500 has 250 left under it.
      t = CGAffineTransformTranslate(t, -cmd.croprc.origin.x, -up);
    } else if (cmd.cmdtype == PhotoEditCmd::kRotate) {
      // A point passes through these steps from the last call to the first: the before-image's
      // centre goes to the origin, then quarter turns, mirrors and straightening act around it,
      // and the origin goes to the output's centre. Changing the order changes the picture, as
      // mirrors and turns don't commute.
      t = CGAffineTransformTranslate(t, cmd.croprc.size.width / 2, cmd.croprc.size.height / 2);
      t = CGAffineTransformRotate(t, -cmd.angle);
      if (cmd.hst) t = CGAffineTransformScale(t, -1, 1);
      if (cmd.vst) t = CGAffineTransformScale(t, 1, -1);
      t = CGAffineTransformRotate(t, cmd.rst * M_PI / 2);
      t = CGAffineTransformTranslate(t, -cmd.beforeds.width / 2, -cmd.beforeds.height / 2);
    }
  }
  return t;
}

UIImagePtr PhotoEditCmdHistory::applyCmd2(const UIImagePtr& image) const {
  if (!image) return nullptr;
  if (cmdlist_.empty()) return image;
  const CGSize inputSize = image->size();
  const CGSize size = outputSize(inputSize);
  CGImageRef drawn = CGImageCreateByDrawingTransformed(
      image->CGImage(), CGRectMake(0, 0, inputSize.width, inputSize.height), composedTransform(),
      static_cast<std::size_t>(size.width), static_cast<std::size_t>(size.height),
      kCGInterpolationHigh, bandsOnAllCores);
  if (!drawn) return nullptr;
  return UIImage::imageWithCGImage(std::move(drawn), 1, UIImageOrientationUp);
}

UIImagePtr PhotoEditCmdHistory::applycmd(const UIImagePtr& image) const {
  if (!image) return nullptr;
  if (cmdlist_.empty()) return image;
  const std::vector<UIImagePtr>& frames = image->images();
  if (frames.empty() || frames.size() == 1) return applyCmd2(image);
  std::vector<UIImagePtr> edited;
  edited.reserve(frames.size());
  for (const UIImagePtr& frame : frames) {
    UIImagePtr one = applyCmd2(frame);
    // One frame that can't be drawn fails the whole animation, so no shortened one is returned.
    if (!one) return nullptr;
    edited.push_back(std::move(one));
  }
  return UIImage::animatedImageWithImages(std::move(edited), static_cast<float>(image->duration()));
}
