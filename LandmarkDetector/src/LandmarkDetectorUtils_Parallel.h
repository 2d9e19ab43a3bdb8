#pragma once
// Loops whose iterations run side by side on the process's shared task pool.

#include <functional>

namespace LandmarkDetector {

// Runs body(begin, end) over pieces of [first, last) of at least `grain` iterations, side by side
// where threads are free, and returns when all are done. Unlike OpenCV's parallel loops, which
// run a loop started inside another one on a single thread, these nest: the landmark responses
// inside each of the side-by-side start orientations still spread over the idle cores. Runs the
// whole range on the calling thread when OpenCV is set to one thread (cv::setNumThreads(1)), so
// that a plain fit stays plain. The body must catch its own exceptions.
void ParallelLoop(int first, int last, int grain, const std::function<void(int, int)>& body);

}  // namespace LandmarkDetector
