#pragma once

#include <string>
#include <vector>

#include "tools/model_builder/TrainingFaces.h"

namespace model_builder {

// How the detector's converted cascade box compares with the extent of the labelled points.
struct BoxCheckReport {
  int faces = 0;
  int boxed = 0;
  double meanIoU = 0;
  double centreOffsetX = 0, centreOffsetY = 0;  // (box centre - extent centre) / extent size, mean
  double widthRatio = 0, heightRatio = 0;       // box size / extent size, mean
};

BoxCheckReport CheckCascadeBoxes(const std::vector<LabelledFace>& faces,
                                 const std::string& cascadePath, int threads);

}  // namespace model_builder
