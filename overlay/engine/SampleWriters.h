#pragma once
// Writes the current work of the overlay editor as a sample in the format the sample list
// reads: a description "exp<n>.plist" (mode and key lists) and the thumbnails of its two sides,
// plus the picture file of a picture side. The sides' videos and the result are not written
// here (the sample maker writes those).
//
// The folder is a developer setting; the sample maker points it at the bundle it builds.

#include <string>
#include <vector>

#include "overlay/engine/CropItem.h"
#include "overlay/engine/VideoItem.h"
#include "platform/graphics/UIImage.h"

// Where the writers put their files: set with setSampleExportFolder, else
// $FACESWAP_SAMPLE_EXPORT, else "samples" in the documents folder.
std::string sampleExportFolder();
void setSampleExportFolder(const std::string& folder);

// Thumbnails are taken this far into a video: the side's cropped, upright frame there.
inline constexpr float kSampleThumbnailSeconds = 0.1f;

// Mode 0 as sample n (1 by default): "frontAr", "backAr", "posAr", "type" "0"; the two
// videos' thumbnails. False when a file could not be written (the rest is still written).
bool writeSampleVideoVideo(const VideoItemPtr& foreground, const VideoItemPtr& background,
                           const std::vector<CropItem>& placement, int n = 1);
// Mode 1 as sample n (2 by default): "frontAr", "posAr", "type" "1"; the foreground's
// thumbnail, the picture as thumbnail (quality 0.8) and as "file<n>_b.jpg" (0.85).
bool writeSampleVideoImage(const VideoItemPtr& foreground, const UIImagePtr& background,
                           const std::vector<CropItem>& placement, int n = 2);
// Mode 2 as sample n (2 by default): "backAr", "posAr", "type" "2"; the picture as thumbnail
// and as "file<n>_f.jpg", the background's thumbnail.
bool writeSampleImageVideo(const UIImagePtr& foreground, const VideoItemPtr& background,
                           const std::vector<CropItem>& placement, int n = 2);
