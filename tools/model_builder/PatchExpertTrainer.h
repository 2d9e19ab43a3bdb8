#pragma once

#include <vector>

#include "tests/support/PatchWriters.h"
#include "tools/model_builder/DetectorGeometry.h"
#include "tools/model_builder/TrainingFaces.h"

namespace model_builder {

struct PatchScaleReport {
  double patchScaling = 0;
  int window = 0;
  int trainingSamples = 0;
  double peakWithin1px = 0;   // held-out share of landmarks whose response peaks within 1 px
  double meanPeakOffset = 0;  // held-out mean distance of the peak from the truth, reference px
  double floorRatio = 0;      // held-out mean of a window's mean response over its peak response
  std::vector<int> facesPerView;  // faces near each view's yaw (when there are several views)
};

// Trains one intensity expert (and optionally a gradient expert) per landmark and view (yaw centres
// in degrees; the first is reported) at one patch scaling.
// `fits` are the shape-model fits to each face's labels. Faces are taken in mirror pairs
// (2k, 2k + 1); pairs with k % 5 == 4 are held out for calibration and the report.
ModelWriters::SvrPatchScale TrainSvrScale(const std::vector<LabelledFace>& faces,
                                          const std::vector<ShapeFit>& fits,
                                          const LandmarkDetector::PDM& pdm, double patchScaling,
                                          int window, int threads, unsigned seed, double c,
                                          bool gradientExperts, bool precisionExperts,
                                          const std::vector<double>& viewYawsDegrees,
                                          PatchScaleReport& report);

// Views split the faces by the yaw of their shape fit: each view's experts learn from the
// faces within 20 degrees of its centre (all faces when fewer than 600 are that near).
std::vector<std::vector<char>> ViewMembership(const std::vector<LabelledFace>& faces,
                                              const std::vector<ShapeFit>& fits,
                                              const std::vector<double>& viewYawsDegrees,
                                              PatchScaleReport& report);

// How many jittered areas around each labelled point train an expert (2 unless set).
void SetAreasPerFace(int areas);

// Extra negatives per training area, 2 to 4 reference pixels towards the face's centre (0 unless
// set).
void SetInwardNegatives(int count);

// Side of the experts' square patches in reference pixels (odd; 11 unless set).
void SetPatchSize(int side);

// Hard negatives where fits drift: for each set of fits and face f, `fitted[set][f]` (2n x 1, or
// empty) is where a fit put its points; each training area adds `copies` negatives at that point's
// offset from the label when it lies 2 to 9 reference pixels off. Null or 0 copies: none.
void SetDriftNegatives(const std::vector<std::vector<cv::Mat>>* fitted, int copies);

}  // namespace model_builder
