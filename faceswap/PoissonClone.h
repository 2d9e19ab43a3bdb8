#pragma once
// The normal seamless clone, solved as OpenCV solves it (guidance from the face inside the
// mask eroded by three pixels, from the base elsewhere; the base's values on the domain's
// outermost ring; a sine-transform Poisson solve; results truncated to bytes), but with the
// sine transforms taken from FFTW's complex DFTs of the solve's own length, cached per length,
// and the three colour channels and their rows spread over the cores.

#include <opencv2/core.hpp>

// base and face: CV_8UC4 of one size (the first three channels are solved, the fourth is
// ignored); mask: CV_8UC1 of that size, 255 inside the face; domain: the solve rectangle, at
// least 3 x 3, lying inside the matrices. out receives base's colours with an opaque alpha,
// the domain's inside replaced by the solution. Throws cv::Exception on OpenCV errors.
void poissonNormalClone(const cv::Mat& base, const cv::Mat& face, const cv::Mat& mask,
                        const cv::Rect& domain, cv::Mat& out);
