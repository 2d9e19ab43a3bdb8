#pragma once
// The similarity (shift, turn, uniform scale) that lays one face onto another, fixed by one
// pair of points in each: usable to map points and, y flipped, as a drawing transform.

#include "platform/graphics/CGGeometry.h"

struct FaceAlign {
  float centre1X = 0, centre1Y = 0;  // midpoint of the base pair
  float length1 = 0;                 // distance between the base pair
  float angle1 = 0;                  // direction of the base pair
  float centre2X = 0, centre2Y = 0;  // midpoint of the face pair
  float length2 = 0;
  float angle2 = 0;
  float scale = 0;     // length1 / length2
  float rotation = 0;  // angle1 - angle2, radians
};

// a, b: the base pair; c, d: the face pair.
void computeFaceAlign(FaceAlign& out, float ax, float ay, float bx, float by, float cx, float cy,
                      float dx, float dy);

// True when the alignment maps points to finite places: a face pair of two distinct points
// and finite inputs.
bool faceAlignIsUsable(const FaceAlign& align);

// Maps a point of the face image (y down) into the base image; the face pair lands on the
// base pair.
void faceAlignMapPoint(const FaceAlign& align, float x, float y, float& outX, float& outY);

// The same mapping for drawing surfaces with y up: face image heights h2, base h1.
CGAffineTransform faceAlignTransform(const FaceAlign& align, float baseHeight, float faceHeight);
