#pragma once
// One video under edit in the overlay editor: the untouched source asset and the user's edits
// (a trim that keeps or cuts a range, a speed change, crop key frames), and the crop item
// built from them. The source is never changed: every rebuild starts again from it, trim
// first (its times are on the source's time line), then speed.
//
// A value type: copying gives an object that shares the source and the built item (until it
// is rebuilt) and owns its own copy of the keys, so the crop screen edits a copy without
// touching the editor's object. Used on the main thread.

#include <memory>
#include <string>
#include <vector>

#include "overlay/engine/CropItem.h"
#include "platform/media/AVAsset.h"

class VideoItem;

class DVObj {
 public:
  explicit DVObj(AVAssetPtr source);

  float rate = 0;  // speed factor, 2 twice as fast; 0 no speed change
  float st = 0;    // trim start, seconds on the source's time line
  float et = 0;    // trim end, seconds on the source's time line; 0 no trim
  float mode = 0;  // truncated to an integer: 0 keeps [st, et), anything else cuts it out
  AVAssetPtr ass;  // the source video
  std::vector<CropItem> car;        // crop keys on the edited video's time line, sorted by time
  std::shared_ptr<VideoItem> item;  // the crop item of the edited video; null until built

  // The edited video without cropping, for playing on the edit screens: the source itself
  // without trim and speed; null when a keep trim starts at or after the source's end (or
  // the source has no video).
  AVAssetPtr recreateAss() const;
  // Rebuilds `item` from the edited video and the keys. False, leaving `item` as it was (with
  // the reason in `why` when given), without a source or with a key list that is empty, not
  // finite or has a side below 4 pixels. An edited video that is empty (a keep trim past the
  // end) still gives an item, of zero length, which exports refuse.
  bool recreateItem(std::string* why = nullptr);
};

using DVObjPtr = std::shared_ptr<DVObj>;
