#pragma once
// The swap context: the two faces of a swap and their swapped images. Side 1 is the user's
// face, side 2 the template. Direction 1 puts face 2 onto image 1, direction 2 face 1 onto
// image 2. Each direction and eyebrow flag keeps its result and colour offset until a face
// changes; the Fix is applied afresh to the kept result on every request.
//
// Not locked: callers set faces on one thread and keep a second swap from starting while one
// runs, as the screens do.

#include <functional>
#include <optional>

#include "faceswap/CarObj.h"
#include "faceswap/FaceTransfer.h"
#include "faceswap/LandmarkDetection.h"
#include "faceswap/PointSet.h"
#include "platform/graphics/UIImage.h"

class Swapvex {
 public:
  // `detector` finds the 68 landmarks of a face for addFace1/addFace2 (the application hands
  // in the detector bridge's detectFaceLandmarks); without one, addFace finds no face.
  explicit Swapvex(LandmarkDetection detector = {});

  // Detects the face in the image (straightened, longer side limited to 2048) and makes it
  // side 1 (2). False, changing nothing, when no face is found or there is no detector.
  bool addFace1(const UIImagePtr& image);
  bool addFace2(const UIImagePtr& image);

  // Sets a side from a stored face (its image and points); null clears the side. Drops every
  // kept result.
  void addCar1(const CarObjPtr& car);
  void addCar2(const CarObjPtr& car);
  // A new stored face, without a name, of a side's image and points.
  CarObjPtr getcarobj1() const;
  CarObjPtr getcarobj2() const;

  // The same from an image and its landmarks; null image and no points clear the side.
  void setFace1(const UIImagePtr& image, const mm* points);
  void setFace2(const UIImagePtr& image, const mm* points);

  // The swapped image of direction 1 (2), with or without the eyebrows in the outline; with
  // fix, a new image with the measured colour offset added. Null when the swap cannot be made,
  // also when the face could not be blended (lastReport says why), unless the transfer options
  // ask for the warped base alone.
  UIImagePtr doTrans1(bool fix, bool brow);
  UIImagePtr doTrans2(bool fix, bool brow);

  const UIImagePtr& faceimg1() const { return faceimg1_; }
  const UIImagePtr& faceimg2() const { return faceimg2_; }
  const UIImagePtr& resultimg1() const { return resultimg1_; }
  const UIImagePtr& resultimg1b() const { return resultimg1b_; }
  const UIImagePtr& resultimg2() const { return resultimg2_; }
  const UIImagePtr& resultimg2b() const { return resultimg2b_; }
  void setFaceimg1(UIImagePtr image) { faceimg1_ = std::move(image); }
  void setFaceimg2(UIImagePtr image) { faceimg2_ = std::move(image); }
  void setResultimg1(UIImagePtr image) { resultimg1_ = std::move(image); }
  void setResultimg1b(UIImagePtr image) { resultimg1b_ = std::move(image); }
  void setResultimg2(UIImagePtr image) { resultimg2_ = std::move(image); }
  void setResultimg2b(UIImagePtr image) { resultimg2b_ = std::move(image); }

  const mm& facepos1() const { return facepos1_; }
  const mm& facepos2() const { return facepos2_; }

  // The report of the last transfer that ran, and how many have run: the cost of a request is
  // visible to callers that time or test it.
  const TransferReport& lastReport() const { return lastReport_; }
  int transfersRun() const { return transfersRun_; }

  void setTransferOptions(const TransferOptions& options) { options_ = options; }

 private:
  UIImagePtr doTrans(bool fix, bool brow, const UIImagePtr& baseImage, const mm& basePoints,
                     const UIImagePtr& faceImage, const mm& facePoints, UIImagePtr& cache,
                     rgbfix& slot);
  bool addFace(const UIImagePtr& image, UIImagePtr& faceimg, mm& facepos);
  void clearResults();

  mm facepos1_{};
  mm facepos2_{};
  rgbfix facefix1_{};
  rgbfix facefix2_{};
  rgbfix facefix1b_{};
  rgbfix facefix2b_{};
  UIImagePtr faceimg1_;
  UIImagePtr resultimg1_;
  UIImagePtr resultimg1b_;
  UIImagePtr faceimg2_;
  UIImagePtr resultimg2_;
  UIImagePtr resultimg2b_;

  LandmarkDetection detector_;
  TransferOptions options_;
  TransferReport lastReport_;
  int transfersRun_ = 0;
};
