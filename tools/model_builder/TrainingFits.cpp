/*
 * Runs an existing landmark model over a sample of the labelled faces and measures how far its
 * fits land from the labels. The model is loaded once and copied for each chunk of work; the
 * parallel pass only stores fits, and a serial pass afterwards scores them and fills the report.
 */
#include "tools/model_builder/TrainingFits.h"

#include <cmath>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/DetectorParameters.h"
#include "LandmarkDetector/src/LandmarkFitting.h"
#include "tools/model_builder/ParallelFor.h"

namespace model_builder {

double NormalisedError(const cv::Mat& fitted, const cv::Mat& labels) {
  const int n = labels.rows / 2;
  double sum = 0;
  for (int i = 0; i < n; ++i)
    sum += std::hypot(fitted.at<double>(i) - labels.at<double>(i),
                      fitted.at<double>(i + n) - labels.at<double>(i + n));
  // Dividing by the eye-corner distance removes image scale: a mean error of 3 pixels with corners
  // 60 apart gives 0.05. The two corners must not coincide.
  const double iod = std::hypot(labels.at<double>(36) - labels.at<double>(45),
                                labels.at<double>(36 + n) - labels.at<double>(45 + n));
  return sum / n / iod;
}

std::vector<cv::Mat> FitTrainingFaces(const std::vector<LabelledFace>& faces,
                                      const std::string& mainModelPath,
                                      const std::string& cascadePath, int step, int threads,
                                      TrainingFitReport& report) {
  std::vector<cv::Mat> fitted(faces.size());
  // Chars rather than vector<bool>, whose packed bits would make workers writing neighbouring
  // faces race.
  std::vector<char> boxed(faces.size(), 0);
  LandmarkDetector::CLNFModel loaded;
  loaded.modelPath = mainModelPath;
  loaded.cascadePath = cascadePath;
  if (!LandmarkDetector::LoadLandmarkModel(loaded)) return fitted;
  const int chunks = threads * 4;
  ParallelFor(chunks, threads, [&](int chunk) {
    LandmarkDetector::CLNFModel model(loaded);
    LandmarkDetector::DetectorParameters params;
    params.SetDefaults();
    params.tryFiveRotations = true;
    params.validateDetections = false;
    params.faceDetectorLocation = cascadePath;
    // Chunks interleave: with step 2 and 8 chunks, chunk 1 takes faces 2, 18, 34 and so on. A step
    // of zero would never advance.
    for (size_t f = static_cast<size_t>(chunk) * step; f < faces.size();
         f += static_cast<size_t>(chunks) * step) {
      const cv::Mat_<uchar> grey = faces[f].grey;
      bool ok = LandmarkDetector::FitStillImage(grey, cv::Mat_<float>(), model, params);
      boxed[f] = ok;
      if (!ok) {
        const cv::Mat& l = faces[f].landmarks;
        const int n = l.rows / 2;
        double x0, x1, y0, y1;
        cv::minMaxLoc(l.rowRange(0, n), &x0, &x1);
        cv::minMaxLoc(l.rowRange(n, 2 * n), &y0, &y1);
        LandmarkDetector::FitLandmarksInBox(
            grey, cv::Mat_<float>(), cv::Rect_<double>(x0, y0, x1 - x0, y1 - y0), model, params);
      }
      // The clone is needed because the next face in this chunk reuses the same model.
      fitted[f] = model.landmarks2D.clone();
    }
  });
  double sum = 0;
  int fails = 0;
  for (size_t f = 0; f < faces.size(); ++f) {
    if (fitted[f].empty() || fitted[f].rows != faces[f].landmarks.rows) {
      fitted[f].release();
      continue;
    }
    // Counts add to what the report already holds and the mean divides by that count, so the
    // report must arrive zeroed.
    ++report.fitted;
    report.boxed += boxed[f];
    const double e = NormalisedError(fitted[f], faces[f].landmarks);
    sum += e;
    fails += e > 0.08;
  }
  if (report.fitted) {
    report.meanError = sum / report.fitted;
    report.failShare = static_cast<double>(fails) / report.fitted;
  }
  return fitted;
}

}  // namespace model_builder
