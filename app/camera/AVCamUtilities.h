#pragma once
// Finding a connection by the media type of its input ports.

#include <string>
#include <vector>

#include "platform/media/AVCaptureSession.h"

class AVCamUtilities {
 public:
  // The first connection, in order, with an input port of the media type; null when none.
  static AVCaptureConnectionPtr connectionWithMediaType(
      const std::string& mediaType, const std::vector<AVCaptureConnectionPtr>& connections);
};
