// Feeds arbitrary bytes to the model-file matrix readers and the PDM reader. A reader may
// refuse the input, but must never crash, read out of bounds, allocate beyond what the input
// can fill, or hand back a matrix after reporting failure.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "LandmarkDetector/src/LandmarkDetectorUtils.h"
#include "LandmarkDetector/src/PDM.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The readers explain every refusal on standard output; keep the fuzzer's console readable.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::istringstream stream(bytes);

  if (mode == 2) {
    LandmarkDetector::PDM pdm;
    const bool read = pdm.Read(stream);
    if (read != !pdm.Empty()) __builtin_trap();
    if (read && (pdm.meanShape.rows != 3 * pdm.NumberOfPoints() ||
                 (pdm.NumberOfModes() > 0 && pdm.principalComponents.rows != pdm.meanShape.rows) ||
                 pdm.eigenValues.cols != pdm.NumberOfModes()))
      __builtin_trap();
    return 0;
  }

  // Several matrices in a row, as model files hold them.
  for (int i = 0; i < 4; ++i) {
    cv::Mat matrix;
    bool read;
    if (mode == 0) {
      LandmarkDetector::SkipModelComments(stream);
      read = LandmarkDetector::LoadMatrixText(stream, matrix);
    } else {
      read = LandmarkDetector::LoadMatrixBinary(stream, matrix);
      // Binary data is copied, never invented: it cannot exceed the input.
      if (read && matrix.total() * matrix.elemSize() > bytes.size()) __builtin_trap();
    }
    if (!read) {
      if (!matrix.empty()) __builtin_trap();
      break;
    }
    if (!matrix.empty() && !matrix.isContinuous()) __builtin_trap();
  }
  return 0;
}
