/*
 * Builds items that show one layer over another: video over video, video over a picture, or a
 * picture over video. Each builder checks the crop effects of its video sides and the placement
 * keys, makes a composition from the source assets, fills an effect and hands both to layeredItem,
 * which wraps them in a single instruction. A failed check gives a null item, with the reason in
 * why if the caller passed one.
 */
#include "overlay/engine/LayeredItems.h"

#include "overlay/engine/RVLCropObj.h"
#include "overlay/engine/RVLExtCompositor.h"
#include "overlay/engine/RVLI_VObj.h"
#include "overlay/engine/RVLV_IObj.h"
#include "overlay/engine/RVLV_VObj.h"
#include "overlay/engine/TimelineBuilders.h"

namespace {

bool refuse(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

// The crop effect of a side, with its keys usable.
std::shared_ptr<RVLCropObj> cropEffectOf(const VideoItemPtr& item, const char* side,
                                         std::string* why) {
  // The cast of a null pointer gives null, so a missing item, a missing effect and another kind of
  // effect all end in the same refusal.
  auto crop = item ? std::dynamic_pointer_cast<RVLCropObj>(item->effect()) : nullptr;
  std::string reason;
  if (!crop) {
    refuse(why, std::string("the ") + side + " is not a cropped video");
    return nullptr;
  }
  if (!isUsableKeyList(crop->car, &reason)) {
    refuse(why, std::string("the ") + side + " crop keys: " + reason);
    return nullptr;
  }
  return crop;
}

bool usablePlacement(const PlacementKeysPtr& placement, std::string* why) {
  // Judges the keys as they stand now; the builders hand the effect the placement object itself,
  // not this snapshot.
  const auto keys = placement ? placement->snapshot() : PlacementKeys::Snapshot();
  std::string reason;
  if (!keys || !isUsableKeyList(*keys, &reason))
    return refuse(why, "placement keys: " + (keys ? reason : std::string("none")));
  return true;
}

// The item shell: render size, 24 frames a second through the engine's compositor, an empty
// audio mix, and the one instruction over the whole composition with `effect`.
VideoItemPtr layeredItem(AVMutableCompositionPtr composition, CGSize renderSize, const TID& track,
                         RVLExtObjPtr effect, std::string* why) {
  const std::string sizeProblem = layeredRenderSizeProblem(renderSize);
  if (!sizeProblem.empty()) {
    refuse(why, sizeProblem);
    return nullptr;
  }
  auto item = std::make_shared<VideoItem>();
  item->ass = std::move(composition);
  item->audioMix = std::make_shared<AVMutableAudioMix>();
  item->renderSize = renderSize;
  item->videoComposition = AVMutableVideoComposition::videoComposition();
  item->videoComposition->renderSize = renderSize;
  item->videoComposition->frameDuration = CMTimeMake(1, kLayeredItemFrameRate);
  item->videoComposition->customVideoCompositorClass = &RVLExtCompositor::make;
  auto instruction = std::make_shared<RVLExtInstruction>();
  std::string reason;
  if (!instruction->setTrack(track, &reason)) {
    refuse(why, reason);
    return nullptr;
  }
  // The composition was moved into the item above, so its duration must be read from there.
  instruction->create(CMTimeRangeMake(kCMTimeZero, item->ass->duration()));
  // The effect is moved away here, which is why the builders fill its fields before they call
  // layeredItem.
  if (!instruction->setObj(std::move(effect))) {
    refuse(why, "the effect cannot be released safely");
    return nullptr;
  }
  item->videoComposition->instructions = {instruction};
  return item;
}

TID tracksOf(const AVMutableComposition& composition) {
  TID track;
  for (const auto& video : composition.tracksWithMediaType(AVMediaTypeVideo)) {
    // Checked before the write, so ids go to index 0 and 1 at most and further video tracks are
    // ignored.
    if (track.tracknum >= 2) break;
    track.trackid[track.tracknum++] = video->trackID();
  }
  return track;
}

TID firstTrackOf(const AVMutableComposition& composition) {
  TID track = tracksOf(composition);
  if (track.tracknum > 1) {
    track.trackid[1] = 0;
    track.tracknum = 1;
  }
  return track;
}

float secondsOf(const AVAssetPtr& asset) {
  return asset ? static_cast<float>(CMTimeGetSeconds(asset->duration())) : 0;
}

}  // namespace

VideoItemPtr makeVideoOverVideoItem(const VideoItemPtr& foreground, const VideoItemPtr& background,
                                    const PlacementKeysPtr& placement, std::string* why) {
  const auto front = cropEffectOf(foreground, "foreground", why);
  // The background is looked at only when the foreground passed, so why keeps the first reason
  // instead of being overwritten.
  const auto back = front ? cropEffectOf(background, "background", why) : nullptr;
  if (!front || !back || !usablePlacement(placement, why)) return nullptr;
  // The output size follows the background's first crop key, not the foreground's. That key exists
  // because cropEffectOf refuses an empty list.
  const CGSize renderSize = renderSizeOfKeySize(back->car.front().rc.size);
  auto composition = compositionFromTwoAssets(foreground->ass, background->ass);
  const TID track = tracksOf(*composition);
  auto effect = RVLExtObj::make<RVLV_VObj>();
  effect->fcar = front->car;
  effect->fisc = front->isc;
  effect->ftrans = front->trans;
  effect->bcar = back->car;
  effect->bisc = back->isc;
  effect->btrans = back->trans;
  // The first key stands for the rest, as cropItemAtTime interpolates with that key's size.
  effect->frendersize = front->car.front().rc.size;
  effect->croprc_keys = placement;
  effect->forelen = secondsOf(foreground->ass);
  return layeredItem(std::move(composition), renderSize, track, std::move(effect), why);
}

VideoItemPtr makeVideoOverImageItem(const VideoItemPtr& foreground, const UIImagePtr& background,
                                    const PlacementKeysPtr& placement, std::string* why) {
  const auto front = cropEffectOf(foreground, "foreground", why);
  if (!front || !usablePlacement(placement, why)) return nullptr;
  if (!background) {
    refuse(why, "no background picture");
    return nullptr;
  }
  // A still background has no crop keys, so the picture's own size takes the place of a key size.
  const CGSize renderSize = renderSizeOfKeySize(background->size());
  auto composition = compositionFromAsset(foreground->ass);
  // One asset supplies the video here, so a single track id is passed on even if the composition
  // holds more.
  const TID track = firstTrackOf(*composition);
  auto effect = RVLExtObj::make<RVLV_IObj>();
  effect->fcar = front->car;
  effect->fisc = front->isc;
  effect->ftrans = front->trans;
  effect->backIm = background;
  effect->frendersize = front->car.front().rc.size;
  effect->croprc_keys = placement;
  effect->forelen = secondsOf(foreground->ass);
  return layeredItem(std::move(composition), renderSize, track, std::move(effect), why);
}

VideoItemPtr makeImageOverVideoItem(const UIImagePtr& foreground, const VideoItemPtr& background,
                                    const PlacementKeysPtr& placement, std::string* why) {
  const auto back = cropEffectOf(background, "background", why);
  if (!back || !usablePlacement(placement, why)) return nullptr;
  if (!foreground) {
    refuse(why, "no foreground picture");
    return nullptr;
  }
  const CGSize renderSize = renderSizeOfKeySize(back->car.front().rc.size);
  auto composition = compositionFromAsset(background->ass);
  const TID track = firstTrackOf(*composition);
  // A still foreground brings no crop keys and no length, so the effect gets just the background's
  // crop fields, the placement and the picture.
  auto effect = RVLExtObj::make<RVLI_VObj>();
  effect->bcar = back->car;
  effect->bisc = back->isc;
  effect->btrans = back->trans;
  effect->croprc_keys = placement;
  effect->foreIm = foreground;
  return layeredItem(std::move(composition), renderSize, track, std::move(effect), why);
}
