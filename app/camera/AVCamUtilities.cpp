/*
 * Walks the connections in order and returns the first with a matching port, skipping null
 * entries; callers must check for null.
 */
#include "app/camera/AVCamUtilities.h"

AVCaptureConnectionPtr AVCamUtilities::connectionWithMediaType(
    const std::string& mediaType, const std::vector<AVCaptureConnectionPtr>& connections) {
  for (const auto& connection : connections) {
    if (!connection) continue;
    for (const auto& port : connection->inputPorts()) {
      if (port.mediaType == mediaType) return connection;
    }
  }
  return nullptr;
}
