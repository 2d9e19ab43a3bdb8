#pragma once
// The camera provider of a Linux machine: V4L2 capture devices through libv4l2, which converts
// whatever the device sends to RGB.

#include <memory>

#include "platform/media/CameraDevice.h"

namespace media_detail {

std::shared_ptr<CameraDeviceProvider> makeV4L2CameraProvider();

}  // namespace media_detail
