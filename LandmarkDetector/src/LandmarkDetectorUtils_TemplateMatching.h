#pragma once
// Template matching through the DFT with caller-held caches. The fit correlates the same
// templates (patch-expert and neuron weights, network kernels) against a new area of
// interest for every landmark, so the template spectra live with their owners and the
// image-side transforms and integral images are shared between the templates of one area.

#include <map>
#include <opencv2/core.hpp>

namespace LandmarkDetector {

// Forward spectra of one template, keyed by the transform width they were computed for.
using TemplateSpectra = std::map<int, cv::Mat>;

// Cross-correlation of `templ` over `image` into `correlation`, which the caller has
// allocated as CV_32F of the valid-correlation size. Fills `imageSpectrum` when empty and
// adds the template's spectrum to `templateSpectra` when its transform width is missing.
// Returns false (leaving the outputs as they were) when the inputs break the preconditions.
bool CrossCorrelateDFT(const cv::Mat& image, cv::Mat& imageSpectrum, const cv::Mat& templ,
                       TemplateSpectra& templateSpectra, cv::Mat& correlation);

// Scores of `templ` over `image` with one of OpenCV's six template-matching methods
// (cv::TM_SQDIFF .. cv::TM_CCOEFF_NORMED), normalised from integral images as
// cv::matchTemplate does. `result` is allocated when empty, otherwise used at its size.
// The image-side caches belong to one image; the spectra to one template. Returns false
// on bad input (empty or non-CV_32F matrices, a template larger than the image, a result
// of the wrong size, an unknown method).
bool MatchTemplateCached(const cv::Mat& image, cv::Mat& imageSpectrum, cv::Mat& integralImage,
                         cv::Mat& squaredIntegralImage, const cv::Mat& templ,
                         TemplateSpectra& templateSpectra, cv::Mat& result, int method);

// The same scores with the correlation summed directly, in double, instead of through the
// transforms: for the patch experts' small templates over small windows several times cheaper.
// The sums differ from the transforms' only by rounding (about 1e-13 of their size) before they
// are rounded to float. Same preconditions and image-side caches as above.
bool MatchTemplateDirect(const cv::Mat& image, cv::Mat& integralImage,
                         cv::Mat& squaredIntegralImage, const cv::Mat& templ, cv::Mat& result,
                         int method);

// The raw correlation, summed directly, into `correlation` (CV_32F of the valid size, which the
// caller has checked).
void CrossCorrelateDirect(const cv::Mat& image, const cv::Mat& templ, cv::Mat& correlation);

// The integral image of a CV_32F image in double into `sum`, and of its squares into `squared`
// when given, as cv::integral computes them (each row's running sum added to the row above),
// reusing the outputs' memory when they have the size already.
void IntegralsInDouble(const cv::Mat& image, cv::Mat& sum, cv::Mat* squared);

// Products a direct match may sum before the transforms are the cheaper way.
inline constexpr double kDirectMatchLimit = 120000;

// Whether MatchTemplateDirect is the cheaper way for a template of `templ` over `image`.
bool DirectMatchIsCheaper(cv::Size image, cv::Size templ);

}  // namespace LandmarkDetector
