#pragma once
// Sums of products of floats, held in double: the fit's normal equations.

#include <opencv2/core.hpp>

namespace LandmarkDetector {

// Whether this machine runs the four-double vector code (AVX2 with fused multiply-add) that
// the sums here and the direct template correlation pick when they can. Their results have the
// same bits either way.
bool WideDoubleVectors();

// The sum over k of a[k] * b[k] in double. Every product of two floats is exact in double; the
// sums run in eight fixed interleaved partial sums, so the result has the same bits whichever
// vector width the machine offers, and DotInDouble(a, b) == DotInDouble(b, a).
double DotInDouble(const float* a, const float* b, int n);

// out(i, j) = DotInDouble(row i of a, row j of b) over their common width (both CV_32F, as
// many columns each). With `symmetric` (a and b the same rows) only half is summed and mirrored,
// which gives the same values.
void RowProductsInDouble(const cv::Mat_<float>& a, const cv::Mat_<float>& b, bool symmetric,
                         cv::Mat_<double>& out);

}  // namespace LandmarkDetector
