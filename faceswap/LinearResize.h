#pragma once
// An enlargement of a four-channel 8-bit picture by bilinear interpolation, giving exactly the
// bytes of OpenCV's cv::resize with INTER_LINEAR (its fixed-point weights and its rounding of
// each row's two products), with the output rows shared among all cores in small chunks and
// the rows' sums kept in 16 bits: the blended face region is pasted back this way, in under
// half the time of OpenCV's few large stripes.

#include <opencv2/core.hpp>

// dst, already allocated (it may be a view into a larger picture), receives src resized to
// dst's size as cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR) makes it (a copy when
// the sizes agree). CV_8UC4 pictures made larger (or kept) on both axes take the fast path;
// anything else is handed to cv::resize, which may then give dst new memory. dst must not share
// memory with src.
void resizeLinearUp(const cv::Mat& src, cv::Mat& dst);
