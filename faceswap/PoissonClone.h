#pragma once
// The normal seamless clone with OpenCV's steps around the solve (guidance from the face inside
// the mask eroded by three pixels, from the base elsewhere; the base's values on the domain's
// outermost ring; results truncated to bytes) and the same Poisson system, solved another way:
// every other row is eliminated first, and every other of the rest (small grids excepted), the
// remaining rows go into the sine basis (FFTW, through Bluestein's chirp on lengths FFTW is slow
// on), each column is then an exact tridiagonal solve, the eliminated rows follow from their
// neighbours, and the lowest modes are moved onto the float eigenvalues OpenCV divides by, so that
// the result stays OpenCV's to the truncation of nearly whole values. Rows, column blocks and the
// three channels are spread over the cores.

#include <opencv2/core.hpp>

// base and face: CV_8UC4 of one size (the first three channels are solved, the fourth is
// ignored); mask: CV_8UC1 of that size, non-zero inside the face (its outermost ring counts as
// clear, as in OpenCV's clone); domain: the solve rectangle, at
// least 3 x 3, lying inside the matrices. out receives base's colours with an opaque alpha,
// the domain's inside replaced by the solution. Throws cv::Exception on OpenCV errors.
void poissonNormalClone(const cv::Mat& base, const cv::Mat& face, const cv::Mat& mask,
                        const cv::Rect& domain, cv::Mat& out);

// Which gradients guide the solve inside the eroded mask: the face's (normal clone), or per
// pixel and channel the face's or the base's pair as OpenCV's mixed clone picks them.
enum class CloneGuidance { Normal, Mixed };
// The clone of poissonNormalClone with the given guidance.
void poissonClone(const cv::Mat& base, const cv::Mat& face, const cv::Mat& mask,
                  const cv::Rect& domain, cv::Mat& out, CloneGuidance guidance);
