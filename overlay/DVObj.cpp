/*
 * Derives the edited video from the source on demand and wraps it with the crop keys into an item,
 * which replaces the old one only after every step has succeeded.
 */
#include "overlay/DVObj.h"

#include "app/picker/SpeedComposition.h"
#include "overlay/engine/TimelineBuilders.h"
#include "overlay/engine/VideoItem.h"

DVObj::DVObj(AVAssetPtr source) : ass(std::move(source)) {}

AVAssetPtr DVObj::recreateAss() const {
  AVAssetPtr edited = ass;
  // The end alone switches the trim on: a start set while et is 0 has no effect.
  if (et != 0) edited = makeTrimmedComposition(edited, edited, static_cast<int>(mode), st, et);
  // The trim may have returned null. Keeping 2 to 6 s at rate 2 leaves 2 s.
  if (rate != 0 && edited) edited = makeSpeedComposition(edited, rate);
  return edited;
}

bool DVObj::recreateItem(std::string* why) {
  if (!ass) {
    if (why) *why = "no video";
    return false;
  }
  std::string reason;
  if (!isUsableKeyList(car, &reason)) {
    if (why) *why = "crop keys: " + reason;
    return false;
  }
  VideoItemPtr rebuilt = makeCropVideoItem(recreateAss(), car, &reason);
  if (!rebuilt) {
    if (why) *why = reason;
    return false;
  }
  item = std::move(rebuilt);
  return true;
}
