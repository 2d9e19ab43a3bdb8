// The face transfer on small pictures with arbitrary outlines (collapsed, huge, reversed,
// non-finite, off the picture): a result or a stated reason, never a crash or an OpenCV
// exception escaping.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "faceswap/FaceTransfer.h"

namespace {

UIImagePtr picture(int w, int h, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(seed + i * 7);
  return UIImage::imageWithRGBA(bytes.data(), w, h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two outlines of 27 points (x then y as floats), then the two alignment indices.
  constexpr std::size_t kOutlineBytes = 27 * 2 * sizeof(float);
  if (size < 2 * kOutlineBytes + 2) return 0;
  mm outlines[2]{};
  for (int k = 0; k < 2; ++k) {
    std::memcpy(outlines[k].x, data + k * kOutlineBytes, 27 * sizeof(float));
    std::memcpy(outlines[k].y, data + k * kOutlineBytes + 27 * sizeof(float), 27 * sizeof(float));
    outlines[k].np = 27;
  }
  const int i0 = data[2 * kOutlineBytes] % 30, i1 = data[2 * kOutlineBytes + 1] % 30;
  static const UIImagePtr base = picture(40, 36, 3), face = picture(33, 41, 90);
  rgbfix fix{};
  TransferReport report;
  const UIImagePtr result =
      transferFace(base, outlines[0], face, outlines[1], i0, i1, fix, &report);
  if ((result == nullptr) != (report.status == TransferStatus::NoResult)) std::abort();
  if (report.status != TransferStatus::Blended && report.message.empty()) std::abort();
  if (result && (result->size().width != 40 || result->size().height != 36)) std::abort();
  return 0;
}
