/*
 * Holds two faces and makes the swap of either onto the other on request, keeping the costly part.
 * Adding a face by detection, from a stored object or as an image with points ends in
 * clearResults; the next doTrans1 or doTrans2 then finds its cache empty, builds both outlines,
 * runs the transfer and fills the cache. Later requests for the same direction and eyebrow flag
 * start from that cache.
 */
#include "faceswap/Swapvex.h"

#include <cstring>

#include "faceswap/FaceOutline.h"
#include "faceswap/ImageOperations.h"

Swapvex::Swapvex(LandmarkDetection detector) : detector_(std::move(detector)) {}

// Both directions use both faces, so a change on either side makes all four images stale. The
// colour offsets can stay: doTrans writes a slot anew before it fills an empty cache.
void Swapvex::clearResults() {
  resultimg1_.reset();
  resultimg2_.reset();
  resultimg1b_.reset();
  resultimg2b_.reset();
}

bool Swapvex::addFace(const UIImagePtr& image, UIImagePtr& faceimg, mm& facepos) {
  if (!image || !detector_) return false;
  UIImagePtr prepared = limitSize(fixOrientation(image), 2048);
  if (!prepared) return false;
  const std::optional<mm> found = detector_(prepared);
  if (!found) return false;
  // The landmarks were found in the prepared picture, so that one is stored, not the caller's
  // image. Nothing is assigned before detection has succeeded.
  faceimg = std::move(prepared);
  clearResults();
  std::memcpy(&facepos, &*found, sizeof(mm));
  return true;
}

bool Swapvex::addFace1(const UIImagePtr& image) { return addFace(image, faceimg1_, facepos1_); }
bool Swapvex::addFace2(const UIImagePtr& image) { return addFace(image, faceimg2_, facepos2_); }

void Swapvex::setFace1(const UIImagePtr& image, const mm* points) {
  faceimg1_ = image;
  if (points)
    std::memcpy(&facepos1_, points, sizeof(mm));
  else
    std::memset(&facepos1_, 0, sizeof(mm));
  clearResults();
}

void Swapvex::setFace2(const UIImagePtr& image, const mm* points) {
  faceimg2_ = image;
  if (points)
    std::memcpy(&facepos2_, points, sizeof(mm));
  else
    std::memset(&facepos2_, 0, sizeof(mm));
  clearResults();
}

void Swapvex::addCar1(const CarObjPtr& car) {
  if (!car) return setFace1(nullptr, nullptr);
  const mm pos = car->pos();
  setFace1(car->image(), &pos);
}

void Swapvex::addCar2(const CarObjPtr& car) {
  if (!car) return setFace2(nullptr, nullptr);
  const mm pos = car->pos();
  setFace2(car->image(), &pos);
}

CarObjPtr Swapvex::getcarobj1() const {
  auto car = std::make_shared<CarObj>();
  car->setImage(faceimg1_);
  car->setPos(facepos1_);
  return car;
}

CarObjPtr Swapvex::getcarobj2() const {
  auto car = std::make_shared<CarObj>();
  car->setImage(faceimg2_);
  car->setPos(facepos2_);
  return car;
}

// cache and slot must belong to the same direction and eyebrow flag, because a filled cache is
// returned without a look at the other arguments.
UIImagePtr Swapvex::doTrans(bool fix, bool brow, const UIImagePtr& baseImage, const mm& basePoints,
                            const UIImagePtr& faceImage, const mm& facePoints, UIImagePtr& cache,
                            rgbfix& slot) {
  if (!cache) {
    // A side that was never set, or set without a face, has nothing to swap.
    if (!baseImage || !faceImage || basePoints.np < 68 || facePoints.np < 68) {
      // Reset so that the report of an earlier transfer does not seem to explain this refusal.
      lastReport_ = {};
      lastReport_.message = "both sides need an image and 68 landmarks";
      return nullptr;
    }
    mm baseOutline{}, faceOutline{};
    buildFaceOutline(basePoints, baseOutline, brow);
    buildFaceOutline(facePoints, faceOutline, brow);
    ++transfersRun_;
    // Measured into a local: slot and cache change together, and a failed transfer leaves the
    // cache empty for the next request to try again.
    rgbfix measured{};
    UIImagePtr result = transferFace(baseImage, baseOutline, faceImage, faceOutline, 0, 16,
                                     measured, &lastReport_, options_);
    if (!result) return nullptr;
    // The warped base without the face is no swap: shown, it would pass for one. It is the
    // result only when blending was not asked for.
    if (options_.blendFace && lastReport_.status != TransferStatus::Blended) return nullptr;
    slot = measured;
    cache = std::move(result);
  }
  // The cache itself stays uncorrected, so repeated requests do not add the offset twice.
  if (fix) return applyColorFix(cache, slot);
  return cache;
}

UIImagePtr Swapvex::doTrans1(bool fix, bool brow) {
  return doTrans(fix, brow, faceimg1_, facepos1_, faceimg2_, facepos2_,
                 brow ? resultimg1b_ : resultimg1_, brow ? facefix1b_ : facefix1_);
}

UIImagePtr Swapvex::doTrans2(bool fix, bool brow) {
  return doTrans(fix, brow, faceimg2_, facepos2_, faceimg1_, facepos1_,
                 brow ? resultimg2b_ : resultimg2_, brow ? facefix2b_ : facefix2_);
}
