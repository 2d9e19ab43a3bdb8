#pragma once
// How the engine asks for a face's landmarks without depending on the detector: whoever sets
// up the detector (the application, a tool, a test) hands this function to the stored faces
// and the catalogues. ZazuDIDetect's `detectFaceLandmarks` has this shape.

#include <functional>
#include <optional>

#include "faceswap/PointSet.h"
#include "platform/graphics/UIImage.h"

using LandmarkDetection = std::function<std::optional<mm>(const UIImagePtr& image)>;
