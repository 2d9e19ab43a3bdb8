#pragma once
// The photo editor's record of applied edits, and the edited image made from it. The editor
// never edits an image in place: every result is drawn from the unedited photo through all
// recorded commands composed into one transform, so no edit is resampled twice. Animated
// pictures are edited frame by frame with the same transform and keep their duration.
//
// The history also keeps a redo list (a copy of the list at the last recorded command);
// nothing in the editor offers undo or redo yet.

#include <memory>
#include <vector>

#include "overlay/photoedit/PhotoEditCmd.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIImage.h"

// Fits `size` into `area` keeping its aspect, centred; width and height in single precision.
// An area with a zero side is taken as (0, 0, 1, 1) and a size with a zero (or non-finite)
// side as 1 x 1, so the result is always finite.
CGRect photoEditFitRect(CGSize size, CGRect area);

class PhotoEditCmdHistory {
 public:
  // An output side never exceeds the largest bitmap side the platform makes.
  static constexpr double kMaxOutputSide = 32767;

  // Null records nothing. Otherwise appended; the redo list becomes a copy of the list.
  void doCmd(PhotoEditCmdPtr cmd);
  // The removed newest command, or null when there is none; the redo list keeps it.
  PhotoEditCmdPtr undo();
  // The command put back from the redo list, or null when there is none.
  PhotoEditCmdPtr redo();
  bool canUndo() const { return !cmdlist_.empty(); }
  bool canRedo() const { return cmdlist_.size() < cmdhist_.size(); }
  void clear();
  const std::vector<PhotoEditCmdPtr>& cmdlist() const { return cmdlist_; }
  const std::vector<PhotoEditCmdPtr>& cmdhist() const { return cmdhist_; }

  // The newest command whose kind shares a bit with `mask`, or null.
  PhotoEditCmdPtr lastCmdofType(int mask) const;

  // The edited image. Animated pictures (more than one frame) are edited frame by frame and
  // keep their duration; one frame or none goes through applyCmd2. An empty list returns the
  // very input object. Null for a null input, or when a frame cannot be drawn (an output too
  // large for memory, a transform that is not finite).
  UIImagePtr applycmd(const UIImagePtr& image) const;
  // One still image through every command, drawn once. `image` must be upright (the editor
  // hands it its upright copy); its size is the size the first command was made on.
  UIImagePtr applyCmd2(const UIImagePtr& image) const;

  // The output size for an input of `inputSize`: the newest crop or rotate command's rectangle
  // size, or the input's; each side truncated to whole pixels and kept within 1 to 32767; a
  // side that is not a finite number gives 1.
  CGSize outputSize(CGSize inputSize) const;
  // All commands composed in the bitmap's y-up space: a point of the source passes through the
  // oldest command first.
  CGAffineTransform composedTransform() const;

  // The preview rectangle `getrc` fits into; nothing sets it, so it stays empty.
  CGRect prc() const { return prc_; }
  void setPrc(CGRect prc) { prc_ = prc; }
  CGRect getrc(CGSize size) const { return photoEditFitRect(size, prc_); }

 private:
  std::vector<PhotoEditCmdPtr> cmdlist_;
  std::vector<PhotoEditCmdPtr> cmdhist_;
  CGRect prc_ = CGRectZero;
};
