#pragma once
// A shrink of a four-channel 8-bit picture by pixel-area averaging, giving exactly the bytes of
// OpenCV's cv::resize with INTER_AREA, but with two output pixels' four channels summed in one
// register (for shrinks by less than two, each column's neighbouring source pixels read in one
// load) and the output rows shared among all cores. OpenCV's own loop for non-integer factors
// is scalar and nearly serial; on a face region just above the blend's size limit it cost more
// than the blend.

#include <opencv2/core.hpp>

// dst becomes src resized to `size` as cv::resize(src, dst, size, 0, 0, cv::INTER_AREA) makes
// it. Shrinks of CV_8UC4 pictures by non-integer factors take the fast path; anything else is
// handed to cv::resize. dst must not share memory with src.
void resizeAreaDown(const cv::Mat& src, cv::Mat& dst, cv::Size size);

// Two pictures of one size shrunk to one size as the call above shrinks each, sharing the
// tables and one parallel loop. Pictures of different sizes are shrunk one after the other.
void resizeAreaDown(const cv::Mat& src1, cv::Mat& dst1, const cv::Mat& src2, cv::Mat& dst2,
                    cv::Size size);
