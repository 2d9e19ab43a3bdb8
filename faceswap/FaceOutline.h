#pragma once
// Face outlines: the 27-point closed loop along the jaw and back over the brows or eyes, its
// smooth 136-point resampling and the inward pull of its jaw points that shapes the mask.

#include <cstdint>

#include "faceswap/PointSet.h"

// Entries 0..16 copy the jaw; entries 17..26 run back across the top of the face, over the
// brows (eyebrows) or over the raised upper eyelids. Entries past 26 are left alone.
void buildFaceOutline(const mm& face, mm& outline, bool eyebrows);

// Uniform Catmull-Rom resampling: four in-between points per segment. Writes 5n + 1 points
// (closed) or 5n - 4 (open) into out (room for 5n + 1 needed) and returns that count; returns
// 0 and writes nothing when n < 3.
std::int32_t smoothOutline(const float* xs, const float* ys, std::int32_t n, bool closed,
                           float* outX, float* outY);

// Pulls jaw points 0..16 toward the face centre by a quarter of the side heights; the top
// entries stay. Returns the same outline.
mm& shrinkFaceOutline(mm& outline);

// Length of (x, y) computed as the drawing code expects: the squared sum in double, rounded to
// single, then a single-precision root.
double pointLength(double x, double y);
