#pragma once
// Photos and their points for the command-line tools, taken as the application takes a picked
// photo: read from a regular file of sensible size, decoded, straightened by its orientation
// flag and limited to 2048 pixels on its longer side. Points given with a photo are in the
// pixels of the upright photo as stored and follow it into the limited image.

#include <cstddef>
#include <string>

#include "faceswap/PointSet.h"
#include "platform/graphics/UIImage.h"

// Far beyond any photo's file; a larger file is refused before it is read.
inline constexpr std::size_t kMaxPhotoFileBytes = std::size_t{256} << 20;
// The application's limit on the longer side of a photo it works on.
inline constexpr int kPhotoSideLimit = 2048;

struct PhotoFile {
  UIImagePtr image;  // upright, scale 1, longer side at most kPhotoSideLimit; null on failure
  // Pixels of `image` per pixel of the upright photo as stored, along each axis (the limit
  // rounds the shorter side down to a multiple of 4, so the two may differ slightly).
  double scaleX = 1, scaleY = 1;
  std::string error;  // why there is no image
};

PhotoFile readPhotoFile(const std::string& path);

// Scales points 0 .. np-1, given in pixels of the upright stored photo, into `photo.image`.
// Empty when they then lie near the image (pointsNearImage); otherwise why they cannot
// belong to it, the points left unchanged.
std::string fitPointsToPhoto(mm& points, const PhotoFile& photo);
