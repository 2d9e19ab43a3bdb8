#pragma once
// Drawing a fit into an image: the landmarks of a shape or of a whole model with its parts, and
// a box that shows the head pose. Colours are in the image's channel order; points are turned
// into pixels by truncation toward zero.

#include <opencv2/core.hpp>

namespace LandmarkDetector {

class CLNFModel;

// The pixel of a point, truncated toward zero. False for a coordinate that is not finite or
// too far out to be drawn (beyond 2^30 pixels), which callers skip.
bool PixelOfPoint(double x, double y, cv::Point& pixel);

// Draws a 2D shape (2n x 1: x block then y block) by its number of rows:
//  - 132 or more (a face): each visible point (non-zero visibility; a point past the end of
//    `visibilities` counts as invisible) as a green ring of thickness ceil(3 * cols / 640)
//    with a blue one of thickness ceil(cols / 640) on top;
//  - 56 or 57 (a 28-point eye): three closed rings, 0-7, 8-19 (red) and 20-27, one pixel wide;
//  - 12 or 13 (a 6-point eye): one closed blue ring;
//  - anything else: nothing.
// Points whose coordinates are not finite are skipped, with every line that ends at them.
void DrawLandmarkPoints(cv::Mat image, const cv::Mat_<double>& shape, const cv::Mat& visibilities);

// The model's landmarks with the visibilities of its current view at the first patch scale,
// then every part model whose points are not all mapped onto the model's own.
void PaintModelPoints(cv::Mat image, const CLNFModel& model);

// The pose (X, Y, Z, rx, ry, rz) as a cube of edge 200 shape-model units around the head,
// projected with the camera (fx, fy, cx, cy). An edge is drawn when at least one of its ends
// lies inside the image; the thickness is held to 1..32767, the widths lines can have.
void PaintHeadBox(cv::Mat image, const cv::Vec6d& pose, const cv::Scalar& colour, int thickness,
                  float fx, float fy, float cx, float cy);

}  // namespace LandmarkDetector
