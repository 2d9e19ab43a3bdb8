#pragma once
// The picture and sound of the test movies that make_media writes, and the reading of a frame's
// index back from its pixels, so that a test can tell which source frame an exporter, a frame
// grabber or a player handed it.
//
// A frame is a 4 x 4 grid of colour blocks. The top-left block is always red, so a turned or
// mirrored picture shows which way is up. The other fifteen blocks carry the frame's index,
// bit 0 in the block right of the red one, row by row: a light block is a 1, a dark one a 0.
// Every block has its own hue, light and dark alike, so the picture reads as coloured blocks
// rather than a barcode. The blocks are large and far apart in brightness, so the index
// survives compression, scaling to a quarter of the size and chroma subsampling.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media_fixture {

inline constexpr int kGrid = 4;
inline constexpr int kIndexBits = kGrid * kGrid - 1;
inline constexpr int kMaximumIndex = (1 << kIndexBits) - 1;

// Paints frame `index` (0..kMaximumIndex) into a BGRA picture.
void drawFrame(std::uint8_t* bgra, int width, int height, std::size_t bytesPerRow, int index);

// The index shown by an upright, unmirrored frame in RGBA or BGRA pixels (the bits do not care
// which), read from the middle of each block; -1 when the top-left block is not red, so a
// picture that is not a fixture frame, or one shown turned, is not taken for one.
int readFrameIndex(const std::uint8_t* pixels, int width, int height, std::size_t bytesPerRow,
                   bool bgra);

// `frameCount` frames of a sine tone at `frequency` Hz, amplitude half of full scale, the
// same in every channel, starting at sample `firstSample` (so pieces join without a click).
std::vector<std::int16_t> tone(double frequency, int sampleRate, int channels,
                               std::int64_t firstSample, std::size_t frameCount);

}  // namespace media_fixture
