/*
 * Fits the landmark model to response maps rebuilt around labelled points, one scale after
 * another. At each scale the patch experts compute their maps from the current parameters, the
 * chosen maps are blended with a Gaussian placed at the label, and FitScale moves the model. The
 * next scale starts from that result, so the order of scales matters. A point's contour direction
 * can stretch its Gaussian and smooth the experts' own map along the same line.
 */
#include "tools/IdealResponses.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tools {
namespace {

// The 68 points' contours: first and last point, and whether the contour closes on itself.
struct Contour {
  // `last` is inclusive: 36 to 41 is a contour of six points.
  int first, last;
  bool closed;
};
// The ranges cover 0 to 67 without gap or overlap, so a point belongs to exactly one contour.
constexpr std::array<Contour, 9> kContours = {{{0, 16, false},
                                               {17, 21, false},
                                               {22, 26, false},
                                               {27, 30, false},
                                               {31, 35, false},
                                               {36, 41, true},
                                               {42, 47, true},
                                               {48, 59, true},
                                               {60, 67, true}}};

// The map averaged along `direction` (unit, reference pixels) over `reach` pixels each way, read
// bilinearly with the border repeated: what is left is the map's profile across that direction.
cv::Mat_<float> AveragedAlong(const cv::Mat_<float>& map, const cv::Vec2d& direction,
                              double reach) {
  const int w = map.cols, h = map.rows;
  // Samples lie at most half a pixel apart: a reach of 3 gives 6 steps each way, 13 samples in
  // all. A reach of 0 gives one sample, the pixel itself, and the max below then avoids dividing
  // by zero.
  const int steps = static_cast<int>(std::ceil(reach * 2));
  cv::Mat_<float> out(map.size(), 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      int count = 0;
      for (int k = -steps; k <= steps; ++k) {
        const double t = reach * k / std::max(steps, 1);
        const double sx = std::clamp(x + t * direction[0], 0.0, w - 1.0);
        const double sy = std::clamp(y + t * direction[1], 0.0, h - 1.0);
        // Stopping at w - 2 keeps the right neighbour inside the map. On the last column fx
        // becomes 1, which picks that column exactly; a map one column wide uses column 0 for
        // both.
        const int x0 = std::min(static_cast<int>(sx), w - 2 < 0 ? 0 : w - 2);
        const int y0 = std::min(static_cast<int>(sy), h - 2 < 0 ? 0 : h - 2);
        const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const double fx = sx - x0, fy = sy - y0;
        sum += (1 - fy) * ((1 - fx) * map(y0, x0) + fx * map(y0, x1)) +
               fy * ((1 - fx) * map(y1, x0) + fx * map(y1, x1));
        ++count;
      }
      out(y, x) = static_cast<float>(sum / count);
    }
  return out;
}

}  // namespace

cv::Vec2d ContourDirection(const cv::Mat_<double>& labels, int i, int n) {
  for (const Contour& c : kContours) {
    // A contour that reaches past the n labelled points is skipped, which keeps the neighbour
    // lookups within `labels`.
    if (i < c.first || i > c.last || c.last >= n) continue;
    int before = i - 1, after = i + 1;
    // A closed contour wraps: point 36 has neighbours 41 and 37. On an open one the end is
    // clamped, so point 0 uses itself and point 1.
    if (c.closed) {
      if (before < c.first) before = c.last;
      if (after > c.last) after = c.first;
    } else {
      before = std::max(before, c.first);
      after = std::min(after, c.last);
    }
    const cv::Vec2d d(labels(after) - labels(before), labels(after + n) - labels(before + n));
    const double length = cv::norm(d);
    // Neighbours that coincide give a zero vector instead of a division by zero, and the caller
    // then treats the point as having no direction.
    return length > 0 ? d / length : cv::Vec2d(0, 0);
  }
  return {0, 0};
}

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
    // A scale is left out when its window is 0 or when 0.9 of its patch scaling exceeds the first
    // pose parameter: a patch scaling of 0.5 needs at least 0.45 there.
    if (w == 0 || 0.9 * fit.patchExperts.patchScaling[scale] > fit.poseParams[0]) continue;
    if (!fit.patchExperts.ComputeResponses(responses, referenceToImage, imageToReference, grey,
                                           cv::Mat(), fit.shapeModel, fit.poseParams,
                                           fit.shapeParams, w, scale))
      return false;
    const double mix = scale < static_cast<int>(mixes.size()) ? mixes[scale] : mixes.back();
    cv::Mat_<double> base;
    // Recomputed for every scale, because the maps are centred on the landmarks of the current
    // parameters and FitScale has moved those since the last round.
    fit.shapeModel.Landmarks2D(base, fit.shapeParams, fit.poseParams);
    const double centre = (w - 1) / 2.0;
    for (int i = 0; i < n; ++i) {
      if (responses[i].empty()) continue;
      if (!ideal.points.empty() &&
          std::find(ideal.points.begin(), ideal.points.end(), i) == ideal.points.end())
        continue;
      // The label's offset from the current estimate, turned into reference pixels. A label right
      // on the estimate peaks at the centre cell, (5, 5) in an 11-wide window; one beyond the
      // window leaves only the Gaussian's tail in the map.
      const cv::Vec2d at =
          imageToReference * cv::Vec2d(labels(i) - base(i), labels(i + n) - base(i + n));
      cv::Vec2d tangent = imageToReference * ContourDirection(labels, i, n);
      const double tangentLength = cv::norm(tangent);
      const bool elongated = ideal.along > 0 && tangentLength > 0;
      // The mapping into reference space changes the length, and the split into along and across
      // below holds only for a unit vector.
      if (tangentLength > 0) tangent /= tangentLength;
      cv::Mat_<float> peaked(w, w);
      for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) {
          const double dx = x - centre - at[0];
          const double dy = y - centre - at[1];
          double exponent = (dx * dx + dy * dy) / (width * width);
          if (elongated) {
            const double t = dx * tangent[0] + dy * tangent[1];
            // Pythagoras gives the squared distance across the contour. With width 1 and along 3,
            // a cell 3 pixels along the contour scores the same as one 1 pixel across it,
            // exp(-0.5) or about 0.61.
            const double across = dx * dx + dy * dy - t * t;
            exponent = across / (width * width) + t * t / (ideal.along * ideal.along);
          }
          peaked(y, x) = static_cast<float>(std::exp(-0.5 * exponent));
        }
      double peak = 0;
      cv::minMaxLoc(responses[i], nullptr, &peak);
      cv::Mat_<float> own = responses[i].clone();
      if (ideal.ownAlong > 0 && tangentLength > 0) {
        own = AveragedAlong(own, tangent, ideal.ownAlong);
        // Averaging can lower the maximum, so the peak is measured again before the map is scaled
        // to 1, the height of the Gaussian it is mixed with.
        cv::minMaxLoc(own, nullptr, &peak);
      }
      if (peak > 0) own /= peak;
      responses[i] = static_cast<cv::Mat>(mix * peaked + (1 - mix) * own);
    }
    fit.FitScale(responses, referenceToImage, imageToReference, w, scale, params);
  }
  // Brings the stored landmarks in line with the final parameters, even when every scale was
  // skipped.
  fit.shapeModel.Landmarks2D(fit.landmarks2D, fit.shapeParams, fit.poseParams);
  return true;
}

}  // namespace tools
