/*
 * Makes pictures and sound whose content can be checked after they have been through other code.
 * drawFrame paints a frame's index into a grid of coloured blocks, and readFrameIndex samples the
 * block centres to recover it. Block 0 is a red marker and block k carries bit k - 1, a numbering
 * the two functions must keep in common.
 */
#include "tools/MediaFixture.h"

#include <cmath>

namespace media_fixture {

namespace {

struct Colour {
  std::uint8_t r, g, b;
};

// Per block, a light and a dark shade of its own hue; light shades sit well above 128 in
// every channel's mean, dark ones well below.
Colour blockColour(int block, bool light) {
  static const Colour lightShades[4] = {
      {255, 230, 150}, {170, 255, 190}, {170, 210, 255}, {255, 180, 240}};
  static const Colour darkShades[4] = {{90, 40, 0}, {0, 80, 30}, {10, 30, 110}, {90, 0, 70}};
  return light ? lightShades[block % 4] : darkShades[(block / 4 + block) % 4];
}

constexpr Colour kMarker{220, 20, 20};

}  // namespace

void drawFrame(std::uint8_t* bgra, int width, int height, std::size_t bytesPerRow, int index) {
  for (int y = 0; y < height; ++y) {
    const int row = std::min(kGrid - 1, y * kGrid / height);
    std::uint8_t* line = bgra + static_cast<std::size_t>(y) * bytesPerRow;
    for (int x = 0; x < width; ++x) {
      const int column = std::min(kGrid - 1, x * kGrid / width);
      const int block = row * kGrid + column;
      Colour colour = kMarker;
      // A set bit gets a light shade: index 5, binary 101, makes blocks 1 and 3 light and block 2
      // dark.
      if (block > 0) colour = blockColour(block, ((index >> (block - 1)) & 1) != 0);
      line[4 * x + 0] = colour.b;
      line[4 * x + 1] = colour.g;
      line[4 * x + 2] = colour.r;
      line[4 * x + 3] = 255;
    }
  }
}

int readFrameIndex(const std::uint8_t* pixels, int width, int height, std::size_t bytesPerRow,
                   bool bgra) {
  if (!pixels || width < kGrid || height < kGrid) return -1;
  auto sample = [&](int block, int& r, int& g, int& b) {
    // Sampling the middle of a block stays clear of its edges, where scaling or compression mixes
    // neighbouring colours.
    const int x = (block % kGrid) * width / kGrid + width / (2 * kGrid);
    const int y = (block / kGrid) * height / kGrid + height / (2 * kGrid);
    const std::uint8_t* p = pixels + static_cast<std::size_t>(y) * bytesPerRow + 4 * x;
    r = bgra ? p[2] : p[0];
    g = p[1];
    b = bgra ? p[0] : p[2];
  };
  int r = 0, g = 0, b = 0;
  sample(0, r, g, b);
  // Without the marker the result is -1, which keeps an unrelated picture apart from frame 0,
  // whose blocks are all dark.
  if (!(r > 150 && g < 100 && b < 100)) return -1;
  int index = 0;
  for (int block = 1; block < kGrid * kGrid; ++block) {
    sample(block, r, g, b);
    // The light shades sum to at least 615 and the dark ones to at most 160, so a threshold of 384
    // tolerates sizeable colour shifts.
    if (r + g + b > 3 * 128) index |= 1 << (block - 1);
  }
  return index;
}

// Passing the running sample number as `firstSample` lets consecutive chunks join without a jump
// in phase. The peak of 16383 is about half the 16-bit range.
std::vector<std::int16_t> tone(double frequency, int sampleRate, int channels,
                               std::int64_t firstSample, std::size_t frameCount) {
  std::vector<std::int16_t> samples(frameCount * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frameCount; ++i) {
    // The phase taken modulo one second keeps the sine's argument small in long tones.
    const double n = static_cast<double>(firstSample + static_cast<std::int64_t>(i));
    const double cycles = std::fmod(frequency * n, static_cast<double>(sampleRate)) / sampleRate;
    const auto value =
        static_cast<std::int16_t>(std::lround(16383.0 * std::sin(2.0 * M_PI * cycles)));
    // Channels are interleaved, and each gets the same value.
    for (int c = 0; c < channels; ++c) samples[i * static_cast<std::size_t>(channels) + c] = value;
  }
  return samples;
}

}  // namespace media_fixture
