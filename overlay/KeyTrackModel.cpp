/*
 * Keeps a time-ordered list of rectangles in image units and works out the rectangle for a moment.
 * A setup call fills the list and the shared key size; showTime then puts the rectangle for a time
 * into kitem_ and notes in iskey_ whether a stored key supplied it. rectangleEdited turns a screen
 * frame back into image units and stores it at kitem_'s time, so showTime has to run for the new
 * time before an edit is reported. The key tools read the same pair to find their place in the
 * list.
 */
#include "overlay/KeyTrackModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

float asFloat(double v) { return static_cast<float>(v); }

// The limit itself is outside: keys at 1.0 and 1.1 differ by 0.10000002 in single precision and
// stay two keys, while 1.0 and 1.05 count as one.
bool nearTime(double a, double b) {
  return static_cast<double>(std::fabs(asFloat(a) - asFloat(b))) < kPlacementKeyTolerance;
}

bool usableSize(CGSize s) {
  return std::isfinite(s.width) && std::isfinite(s.height) && s.width > 0 && s.height > 0;
}

}  // namespace

// One bad side replaces both: 0 x 500 becomes 1 x 1. The mappings divide by these sides, so
// neither may be zero.
CGSize KeyTrackModel::safeImageSize() const {
  if (!usableSize(isc_)) return CGSize{1, 1};
  return isc_;
}

CGRect KeyTrackModel::fittedImageRect() const {
  const CGSize image = safeImageSize();
  CGRect area = prc_;
  // Written as a negated test so that a NaN side is caught too; the area's origin is replaced
  // along with its size.
  if (!(area.size.width > 0) || !(area.size.height > 0)) area = CGRectMake(0, 0, 1, 1);
  float width, height;
  // The tighter direction fills the area and the other is centred: a 1920 x 1080 image in a 300 x
  // 300 area becomes 300 x 168.75, placed 65.625 down.
  if (area.size.width / area.size.height <= image.width / image.height) {
    width = asFloat(area.size.width);
    height = asFloat(width * image.height / image.width);
  } else {
    height = asFloat(area.size.height);
    width = asFloat(height * image.width / image.height);
  }
  return CGRectMake(area.origin.x + (area.size.width - width) / 2,
                    area.origin.y + (area.size.height - height) / 2, width, height);
}

CGRect KeyTrackModel::viewRectForImageRect(CGRect imageRect) const {
  const CGRect r = fittedImageRect();
  const CGSize image = safeImageSize();
  const float x = asFloat(imageRect.origin.x), y = asFloat(imageRect.origin.y);
  const float w = asFloat(imageRect.size.width), h = asFloat(imageRect.size.height);
  const float left = asFloat(r.origin.x + r.size.width * x / image.width);
  const float top = asFloat(r.origin.y + r.size.height * y / image.height);
  const float right = asFloat(r.origin.x + r.size.width * (x + w) / image.width);
  const float bottom = asFloat(r.origin.y + r.size.height * (y + h) / image.height);
  return CGRectMake(left, top, right - left, bottom - top);
}

// Each edge is clamped by itself, so a frame hanging over the image is cut, not shifted. With a
// 1000-pixel width shown on 250 points from x = 0, a frame at -10 and 60 wide gives left 0 and
// right 200.
CGRect KeyTrackModel::imageRectForViewRect(CGRect f) const {
  const CGRect r = fittedImageRect();
  const CGSize image = safeImageSize();
  const float left =
      std::max(asFloat((f.origin.x - r.origin.x) * image.width / r.size.width), 0.0f);
  const float top =
      std::max(asFloat((f.origin.y - r.origin.y) * image.height / r.size.height), 0.0f);
  const float right =
      std::min(asFloat((f.origin.x + f.size.width - r.origin.x) * image.width / r.size.width),
               asFloat(image.width));
  const float bottom =
      std::min(asFloat((f.origin.y + f.size.height - r.origin.y) * image.height / r.size.height),
               asFloat(image.height));
  return CGRectMake(left, top, right - left, bottom - top);
}

void KeyTrackModel::setupDefaultKey(CGSize foregroundSize, CGSize backgroundSize,
                                    const std::vector<CropItem>& given, float fallbackAspect) {
  isc_ = backgroundSize;
  const CGSize image = safeImageSize();
  rcsize_ = image;
  // A side or frame that is missing falls back to the render size's shape.
  const float a = usableSize(foregroundSize) ? asFloat(foregroundSize.width / foregroundSize.height)
                  : (std::isfinite(fallbackAspect) && fallbackAspect > 0) ? fallbackAspect
                                                                          : 1.0f;
  const float b = asFloat(image.width / image.height);
  float width, height;
  // Halving the side that binds keeps the other within half of the background as well. A square
  // foreground over 1920 x 1080 takes the else branch: 540 x 540 at (690, 270).
  if (a > b) {
    width = asFloat(image.width / 2);
    height = width / a;
  } else {
    height = asFloat(image.height / 2);
    width = a * height;
  }
  aspect_ = a;
  const float x = asFloat(image.width / 2 - width / 2);
  const float y = asFloat(image.height / 2 - height / 2);
  CropItem key{0, CGRectMake(x, y, width, height)};
  car_ = {key};
  // A given list is taken whole, or not at all: one key outside the background, or no key,
  // means it was not made for this background.
  const CGRect bounds = CGRectMake(0, 0, image.width, image.height);
  // all_of is true for an empty list, hence the separate test.
  const bool allInside =
      !given.empty() && std::all_of(given.begin(), given.end(), [&](const CropItem& k) {
        return std::isfinite(k.tm) && CGRectContainsRect(bounds, k.rc);
      });
  if (allInside) {
    car_ = given;
    // Between given keys the placement takes their size, as the movie draws it; the whole
    // background's size stretched the foreground over the preview until the first edit.
    rcsize_ = given.front().rc.size;
  }
  // The current rectangle is the default key at time 0 even when the given list was taken, until
  // showTime picks from that list.
  kitem_ = key;
  iskey_ = false;
}

// The first match in list order wins, not the closest: with keys at 1.0 and 1.15, time 1.09 finds
// the one at 1.0.
std::size_t KeyTrackModel::keyIndexNear(double t) const {
  for (std::size_t i = 0; i < car_.size(); ++i) {
    if (nearTime(car_[i].tm, t)) return i;
  }
  return car_.size();
}

std::size_t KeyTrackModel::firstKeyFrom(double t) const {
  for (std::size_t i = 0; i < car_.size(); ++i) {
    if (car_[i].tm >= t) return i;
  }
  return car_.size();
}

void KeyTrackModel::showTime(double t) {
  iskey_ = false;
  if (car_.empty()) return;
  const std::size_t near = keyIndexNear(t);
  if (near < car_.size()) {
    // The key's own time is copied, not t, so a following edit overwrites this key.
    kitem_ = car_[near];
    iskey_ = true;
    return;
  }
  const CropItem* prev = nullptr;
  const CropItem* next = nullptr;
  // The list is sorted, so prev ends as the last key before t and next stays the first one after
  // it.
  for (const CropItem& key : car_) {
    if (key.tm < t) prev = &key;
    if (key.tm > t && next == nullptr) next = &key;
  }
  float tprev = 0;
  if (prev == nullptr) {
    // Before the first key, prev and next are the same key, so the origin comes out as that key's
    // whatever the fraction is.
    prev = &car_.front();
  } else {
    tprev = prev->tm;
  }
  if (next == nullptr) {
    // Past the last key its rectangle is held whole, with its own size instead of rcsize_.
    kitem_ = *prev;
    kitem_.tm = asFloat(t);
    return;
  }
  const float d = asFloat(t - tprev);
  const float e = asFloat(next->tm - t);
  // With keys at 0 s and 4 s whose x is 100 and 201, t = 1 gives d = 1, e = 3, f = 0.25 and x =
  // 125.25, truncated to 125.
  const double f = (d + e) > 0 ? static_cast<double>(d) / static_cast<double>(d + e) : 0.0;
  kitem_.tm = asFloat(t);
  kitem_.rc =
      CGRectMake(std::trunc(prev->rc.origin.x + (next->rc.origin.x - prev->rc.origin.x) * f),
                 std::trunc(prev->rc.origin.y + (next->rc.origin.y - prev->rc.origin.y) * f),
                 rcsize_.width, rcsize_.height);
}

void KeyTrackModel::fitKeySize(CropItem& key) const {
  const CGSize image = safeImageSize();
  const float w = asFloat(rcsize_.width), h = asFloat(rcsize_.height);
  const bool truncate = kind_ == Kind::Placement;
  // Works on one axis. Origin 950, side 50, new size 100 and limit 1000 give centre 975 and start
  // 925; the end at 1025 is too far, so the key moves back to 900.
  auto place = [truncate](float origin, float side, float size, float limit) {
    const float centre = origin + side / 2;
    const float start = truncate ? std::trunc(centre - size / 2) : centre - size / 2;
    if (start < 0) return 0.0f;
    if (truncate ? limit < std::trunc(size + start) : start + size > limit) return limit - size;
    return start;
  };
  const float x =
      place(asFloat(key.rc.origin.x), asFloat(key.rc.size.width), w, asFloat(image.width));
  const float y =
      place(asFloat(key.rc.origin.y), asFloat(key.rc.size.height), h, asFloat(image.height));
  key.rc = CGRectMake(x, y, w, h);
}

void KeyTrackModel::rectangleEdited(CGRect viewFrame, bool resized) {
  kitem_.rc = imageRectForViewRect(viewFrame);
  // The size is taken after clamping and becomes the one every interpolated rectangle uses, also
  // after a plain move.
  rcsize_ = kitem_.rc.size;
  if (resized) {
    // This loop also refits the key being edited, so it has to run before the exact rectangle is
    // written below.
    for (CropItem& key : car_) fitKeySize(key);
  }
  const std::size_t near = keyIndexNear(kitem_.tm);
  if (near < car_.size()) {
    car_[near].rc = kitem_.rc;
  } else {
    car_.push_back(kitem_);
    std::stable_sort(car_.begin(), car_.end(),
                     [](const CropItem& a, const CropItem& b) { return a.tm < b.tm; });
  }
  iskey_ = true;
}

float KeyTrackModel::previousKeyTime(float curtm) const {
  const std::size_t n = car_.size();
  if (n == 0) return 0;
  std::size_t target;
  if (iskey_) {
    const std::size_t i = keyIndexNear(kitem_.tm);
    // Raising the index to 1 before subtracting keeps the unsigned value from wrapping, so Prev on
    // the first key stays there.
    target = std::max<std::size_t>(i, 1) - 1;
  } else {
    target = firstKeyFrom(curtm);
  }
  if (target >= n) target = n - 1;
  return car_[target].tm;
}

float KeyTrackModel::nextKeyTime(float curtm, float totaldur) const {
  const std::size_t n = car_.size();
  // With one key the next place to set one is near the end; a composition shorter than the
  // step starts at 0, never before it.
  if (n <= 1) return std::max(0.0f, asFloat(totaldur - 0.1));
  std::size_t target = (iskey_ ? keyIndexNear(kitem_.tm) : firstKeyFrom(curtm)) + 1;
  if (target >= n) target = n - 1;
  return car_[target].tm;
}

bool KeyTrackModel::deleteCurrentKey() {
  if (!iskey_) return false;
  const std::size_t i = keyIndexNear(kitem_.tm);
  // The first key is refused, so deleting can't empty the list. kitem_ and iskey_ keep their
  // values after a removal until showTime runs again.
  if (i == 0 || i >= car_.size()) return false;
  car_.erase(car_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

// The keys are taken in the order given and must already be sorted by time, because the searches
// rely on it. An empty list gets its one key before front() is read.
void KeyTrackModel::setupCropTrack(const std::vector<CropItem>& keys, CGSize pictureSize) {
  isc_ = pictureSize;
  const CGSize image = safeImageSize();
  car_ = keys;
  if (car_.empty()) car_.push_back(CropItem{0, CGRectMake(0, 0, image.width, image.height)});
  // The video's own keys (Edit again after Done) keep their size between them, as the crop
  // draws it.
  rcsize_ = car_.front().rc.size;
  kitem_ = car_.front();
  iskey_ = false;
}

void KeyTrackModel::restartTrack(const CropItem& key) {
  car_ = {key};
  rcsize_ = key.rc.size;
  kitem_ = key;
  iskey_ = false;
}

void KeyTrackModel::keepFirstKeyOnly() {
  // The size test matters for an empty list, where resize(1) would add a blank key.
  if (car_.size() > 1) car_.resize(1);
}

std::string cropTimeText(double seconds) {
  const float tenths =
      std::isfinite(seconds) && seconds > 0 ? std::floor(asFloat(seconds * 10)) : 0.0f;
  // Beyond a day of tenths an int would still hold it, but no clip runs that long.
  const int b = static_cast<int>(std::min(tenths, 864000.0f));
  char text[32];
  // 125.78 s is 1257 tenths: 1257 / 600 = 2 minutes, 125 % 60 = 5 seconds and 7 tenths, giving
  // "02:05.7".
  std::snprintf(text, sizeof text, "%02d:%02d.%01d", b / 600, (b / 10) % 60, b % 10);
  return text;
}
