#include "tools/IdealResponses.h"

#include <cmath>

namespace tools {

bool FitWithIdealResponses(LandmarkDetector::CLNFModel& fit, const cv::Mat_<uchar>& grey,
                           const cv::Mat_<double>& labels, const std::vector<int>& windows,
                           const LandmarkDetector::DetectorParameters& params,
                           const IdealMaps& ideal) {
  const std::vector<double>& mixes = ideal.mixes;
  const double width = ideal.width;
  if (mixes.empty()) return false;
  const int n = fit.NumberOfLandmarks();
  std::vector<cv::Mat> responses(static_cast<size_t>(n));
  cv::Matx22f referenceToImage;
  cv::Matx22d imageToReference;
  const int scales = static_cast<int>(fit.patchExperts.patchScaling.size());
  for (int scale = 0; scale < scales && scale < static_cast<int>(windows.size()); ++scale) {
    const int w = windows[scale];
    if (w == 0 || 0.9 * fit.patchExperts.patchScaling[scale] > fit.poseParams[0]) continue;
    if (!fit.patchExperts.ComputeResponses(responses, referenceToImage, imageToReference, grey,
                                           cv::Mat(), fit.shapeModel, fit.poseParams,
                                           fit.shapeParams, w, scale))
      return false;
    const double mix = scale < static_cast<int>(mixes.size()) ? mixes[scale] : mixes.back();
    cv::Mat_<double> base;
    fit.shapeModel.Landmarks2D(base, fit.shapeParams, fit.poseParams);
    const double centre = (w - 1) / 2.0;
    for (int i = 0; i < n; ++i) {
      if (responses[i].empty()) continue;
      const cv::Vec2d at =
          imageToReference * cv::Vec2d(labels(i) - base(i), labels(i + n) - base(i + n));
      cv::Mat_<float> peaked(w, w);
      for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) {
          const double dx = x - centre - at[0];
          const double dy = y - centre - at[1];
          peaked(y, x) = static_cast<float>(std::exp(-0.5 * (dx * dx + dy * dy) / (width * width)));
        }
      double peak = 0;
      cv::minMaxLoc(responses[i], nullptr, &peak);
      cv::Mat_<float> own = responses[i].clone();
      if (peak > 0) own /= peak;
      responses[i] = static_cast<cv::Mat>(mix * peaked + (1 - mix) * own);
    }
    fit.FitScale(responses, referenceToImage, imageToReference, w, scale, params);
  }
  fit.shapeModel.Landmarks2D(fit.landmarks2D, fit.shapeParams, fit.poseParams);
  return true;
}

}  // namespace tools
