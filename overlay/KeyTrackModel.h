#pragma once
// A track of key rectangles edited over time with an on-screen rectangle, without any view:
// the overlay editor's placement of the foreground on the background, and the video crop
// screen's crop of its video. The mapping between image units (background or source pixels)
// and screen points, the default key, the rectangle at a time, the storing of an edit and the
// Prev, Next and Delete Key tools. The screens are glue over it: they move their rectangle
// view to `currentRectInView()` and report the rectangle's frame back.
//
// A time is on a key when it is less than 0.1 s from it (in single precision), so a key is
// easy to hit again while scrubbing; the rendering side interpolates the same list through
// cropItemAtTime.

#include <string>
#include <vector>

#include "overlay/engine/CropItem.h"
#include "platform/graphics/CGGeometry.h"

// Keys this close in time are one key while editing.
inline constexpr double kPlacementKeyTolerance = 0.1;

class KeyTrackModel {
 public:
  // The two screens differ only in how a resize places keys: the placement keys truncate the
  // new origin to whole pixels, the crop keys keep it exact.
  enum class Kind { Placement, Crop };
  explicit KeyTrackModel(Kind kind = Kind::Placement) : kind_(kind) {}

  // The background image's size (the units of every key) and the preview area on screen. A
  // zero image side counts as 1; a zero preview side as the rectangle (0, 0, 1, 1).
  void setImageSize(CGSize backgroundSize) { isc_ = backgroundSize; }
  void setPreviewArea(CGRect previewArea) { prc_ = previewArea; }
  CGSize imageSize() const { return isc_; }

  // The rectangle the background occupies in the preview area when fitted whole and centred.
  CGRect fittedImageRect() const;
  // Image units to view points and back. The way back is clamped to the image.
  CGRect viewRectForImageRect(CGRect imageRect) const;
  CGRect imageRectForViewRect(CGRect viewRect) const;

  // The centred default key for a foreground of `foregroundSize` over a background of
  // `backgroundSize`: half the background's width wide when the foreground is the wider in
  // aspect, else half its height high, keeping the foreground's aspect. A side of zero or a
  // number that is not finite counts as the render size's aspect (`fallbackAspect`), never as
  // a NaN key. `given` keys (a sample's placement list) replace it when there is at least one
  // and every one lies inside the background; otherwise the default key stays. The key size
  // starts as the given keys' first, else as the whole background.
  void setupDefaultKey(CGSize foregroundSize, CGSize backgroundSize,
                       const std::vector<CropItem>& given = {}, float fallbackAspect = 16.0f / 9);
  // The foreground's width over height used by the on-screen rectangle.
  float foregroundAspect() const { return aspect_; }
  // The crop screen's start: the video's own keys, or one key of the whole picture at 0 when
  // it has none; the key size starts as the first key's.
  void setupCropTrack(const std::vector<CropItem>& keys, CGSize pictureSize);

  // The placement at time t (seconds): a key within the tolerance as it is, else the origin
  // interpolated between the keys around t (truncated) with the current key size.
  void showTime(double t);
  const CropItem& current() const { return kitem_; }
  bool onKey() const { return iskey_; }
  CGRect currentRectInView() const { return viewRectForImageRect(kitem_.rc); }

  // The rectangle view's frame after an edit; `resized` when its size changed, which resizes
  // every key about its own centre (kept inside the image). The edit overwrites the key within
  // the tolerance or adds one, keeping the list sorted.
  void rectangleEdited(CGRect viewFrame, bool resized);

  // The times the key tools go to from the current time `curtm`: Prev Key, Next Key (with one
  // key: `totaldur` - 0.1 s, never before 0, where a second key can be set). Delete Key removes the
  // key the current time is on, unless it is the first; false when nothing was removed.
  float previousKeyTime(float curtm) const;
  float nextKeyTime(float curtm, float totaldur) const;
  bool deleteCurrentKey();

  // The crop screen's Aspect: the track starts again from this one key, whose size every
  // interpolated rectangle then takes.
  void restartTrack(const CropItem& key);
  // After a trim or a speed change only the first key stays, its time and rectangle as they
  // were (the others' times no longer mean anything on the new timeline).
  void keepFirstKeyOnly();

  const std::vector<CropItem>& keys() const { return car_; }
  CGSize keySize() const { return rcsize_; }

 private:
  // Index of the first key within the tolerance of t; keys().size() when none.
  std::size_t keyIndexNear(double t) const;
  // Index of the first key at or after t; keys().size() when none.
  std::size_t firstKeyFrom(double t) const;
  // The key's rectangle given the key size about its centre, kept inside the image.
  void fitKeySize(CropItem& key) const;
  CGSize safeImageSize() const;

  std::vector<CropItem> car_;
  CropItem kitem_;
  bool iskey_ = false;
  CGSize rcsize_{};
  CGSize isc_{};
  CGRect prc_{};
  float aspect_ = 1;
  Kind kind_;
};

// The crop screen's play-time text "mm:ss.t" from tenths of a second, minutes not wrapped at
// the hour (61.25 s: "01:01.2"; 3600 s: "60:00.0"); negative or no number reads as 0.
std::string cropTimeText(double seconds);
