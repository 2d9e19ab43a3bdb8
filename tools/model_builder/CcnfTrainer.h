#pragma once

// CCNF patch experts: per landmark a few neurons (a correlation template through a scaled
// logistic) whose outputs are summed and mixed across the search window by a sigma matrix built
// from the betas of two edge terms (similarity between neighbouring positions, sparsity between
// distant ones).

#include <array>
#include <opencv2/core.hpp>
#include <vector>

#include "tests/support/PatchWriters.h"
#include "tools/model_builder/DetectorGeometry.h"
#include "tools/model_builder/PatchExpertTrainer.h"
#include "tools/model_builder/TrainingFaces.h"

namespace model_builder {

struct CcnfSettings {
  int neurons = 3;           // per expert
  int epochs = 40;           // passes of the gradient descent over an expert's samples
  double l2 = 1e-4;          // weight decay on the templates
  int areasPerFace = 2;      // jittered training areas around each labelled point
  bool fitBetas = true;      // edge weights chosen on held-out response maps; else both 0
  int windowEpochs = 0;      // then passes over whole windows, the map read as a distribution
  int probeStep = 1;         // for comparisons: only every probeStep-th landmark of the first view
  double targetWidth = 1.0;  // reference px: the training target is a Gaussian this wide
  double driftWeight = 0;    // the betas minimise capture distance + this x drift from the truth
};

struct CcnfScaleFile {
  ModelWriters::CcnfPatchScale scale;
  std::vector<int> windowSizes;                       // every window the fit may use
  std::vector<std::vector<cv::Mat>> sigmaComponents;  // per window size
};

struct CcnfScaleReport {
  int trainingSamples = 0;  // per landmark of the first view
  // Held-out faces, first view: one mean-shift step of the fit's kernel from every position of
  // the window around the truth; mean distance to the truth before and after, reference px.
  double startDistance = 0;
  double shiftedDistance = 0;
  double drift = 0;          // held-out: how far one step moves a point started on the truth
  double peakWithin1px = 0;  // held-out share of maps whose peak lies within 1 px of the truth
  double meanBetaSimilarity = 0, meanBetaSparsity = 0;
  std::vector<int> facesPerView;
  std::vector<std::array<double, 3>> signedDrift;  // (landmark, mean x, mean y) of that step
};

// The two sigma components of a ws x ws window: the Laplacian of the 4-neighbour grid
// (similarity: neighbours should score alike) and the signless Laplacian of the pairs further
// apart than a quarter of the window (sparsity: two distant positions should not both score).
std::vector<cv::Mat> CcnfSigmaComponents(int ws);

// The kernel the fit's mean shift uses at a patch scaling with the default detector settings.
double MeanShiftSigma(double patchScaling);

// Held-out quality of response maps centred on the truth (ws x ws each): mean distance from the
// truth after one mean-shift step from every window position, and the share peaking within 1 px.
struct ShiftQuality {
  double start = 0, shifted = 0, within1 = 0;
  double drift = 0;               // distance from the truth after one step started on it
  double driftX = 0, driftY = 0;  // the same step's mean signed offset
};
ShiftQuality MeanShiftQuality(const std::vector<cv::Mat>& maps, double sigma);

// Trains the CCNF experts of one patch scaling for every view (yaw centres in degrees) and
// landmark. Faces come in mirror pairs; the held-out pairs (HeldOut) choose the betas and feed
// the report. `window` is the fit's window at this scale.
CcnfScaleFile TrainCcnfScale(const std::vector<LabelledFace>& faces,
                             const std::vector<ShapeFit>& fits, const LandmarkDetector::PDM& pdm,
                             double patchScaling, int window, int threads, unsigned seed,
                             const CcnfSettings& settings,
                             const std::vector<double>& viewYawsDegrees, CcnfScaleReport& report);

// Faces with the shape model's fit to each one's labels.
struct FittedFaces {
  const std::vector<LabelledFace>& faces;
  const std::vector<ShapeFit>& fits;
};

// The betas (and confidences) of trained CCNF experts chosen again on the held-out maps by
// `settings`, their neurons kept: the edge weights' objective tried without retraining. Answers
// the held-out figures of the new choice.
CcnfScaleReport RechooseCcnfBetas(ModelWriters::CcnfPatchScale& scale, FittedFaces data,
                                  const LandmarkDetector::PDM& pdm, int window, int threads,
                                  const CcnfSettings& settings);

// CCNF experts holding an SVR scale's intensity templates, one neuron each, with no edge terms:
// the map is the intensity expert's own, so a model whose other scales are CCNF keeps this
// scale's capture. The gradient experts are dropped (a neuron reads intensity only).
CcnfScaleFile CcnfFromSvrScale(const ModelWriters::SvrPatchScale& svr);

// Same report for an SVR scale, so the two kinds are compared on the same held-out maps.
// Only every `step`-th landmark is measured.
CcnfScaleReport MeasureSvrScale(
    const std::vector<LabelledFace>& faces, const std::vector<ShapeFit>& fits,
    const LandmarkDetector::PDM& pdm,
    const std::vector<std::vector<LandmarkDetector::SVRPatchExpertGroup>>& experts,
    const std::vector<cv::Vec3d>& viewCentres, double patchScaling, int window, int threads,
    int step = 1);

// Refines trained SVR groups on whole training windows (their experts' product read as a
// distribution over the window, the truth given the most mass), `epochs` passes. With step > 1
// only every step-th landmark of the first view is refined (for comparisons).
void RefineSvrScale(ModelWriters::SvrPatchScale& scale, const std::vector<LabelledFace>& faces,
                    const std::vector<ShapeFit>& fits, const LandmarkDetector::PDM& pdm, int window,
                    int threads, unsigned seed, int epochs, double targetWidth, int step = 1);

}  // namespace model_builder
