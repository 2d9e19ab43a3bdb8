#pragma once
// Picture files for the photo-library tests, written in code: JPEGs of a known size with an
// optional EXIF block (orientation, date taken), and a scratch folder that cleans up after
// itself.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/UIImage.h"

namespace media_fixtures {

using Bytes = std::vector<std::uint8_t>;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/photos-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    path_ = ::mkdtemp(name.data()) ? name.data() : "";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& part) const { return path_ + "/" + part; }

 private:
  std::string path_;
};

inline void putShort(Bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void putLong(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An APP1 "Exif" segment (little-endian TIFF) with IFD0 holding the orientation and a pointer
// to an EXIF IFD holding DateTimeOriginal ("YYYY:MM:DD HH:MM:SS").
inline Bytes exifSegment(int orientation, const std::string& dateTaken) {
  Bytes tiff = {'I', 'I', 42, 0};
  putLong(tiff, 8);
  // IFD0 at 8: two entries (orientation, EXIF pointer), then next-IFD 0.
  putShort(tiff, 2);
  putShort(tiff, 0x0112);  // orientation, SHORT, 1
  putShort(tiff, 3);
  putLong(tiff, 1);
  putShort(tiff, static_cast<unsigned>(orientation));
  putShort(tiff, 0);
  const std::uint32_t exifIfd = 8 + 2 + 2 * 12 + 4;
  putShort(tiff, 0x8769);  // EXIF IFD pointer, LONG, 1
  putShort(tiff, 4);
  putLong(tiff, 1);
  putLong(tiff, exifIfd);
  putLong(tiff, 0);
  // EXIF IFD: one entry, DateTimeOriginal, ASCII, 20 bytes at the data offset.
  const std::uint32_t dataOffset = exifIfd + 2 + 12 + 4;
  putShort(tiff, 1);
  putShort(tiff, 0x9003);
  putShort(tiff, 2);
  putLong(tiff, 20);
  putLong(tiff, dataOffset);
  putLong(tiff, 0);
  std::string date = dateTaken;
  date.resize(19, ' ');
  tiff.insert(tiff.end(), date.begin(), date.end());
  tiff.push_back(0);
  const std::size_t length = 2 + 6 + tiff.size();
  Bytes segment(4 + 6 + tiff.size());
  segment[0] = 0xFF;
  segment[1] = 0xE1;
  segment[2] = static_cast<std::uint8_t>(length >> 8);
  segment[3] = static_cast<std::uint8_t>(length & 0xFF);
  const char header[] = "Exif\0";
  std::copy(header, header + 6, segment.begin() + 4);
  std::copy(tiff.begin(), tiff.end(), segment.begin() + 10);
  return segment;
}

// A JPEG of w x h pixels: left half red, right half blue (so orientation shows), with an
// EXIF block when an orientation or a date is given.
inline Bytes jpegBytes(int w, int h, int orientation = 0, const std::string& dateTaken = "") {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = x < w / 2 ? 220 : 20;
      p[1] = 30;
      p[2] = x < w / 2 ? 20 : 220;
      p[3] = 255;
    }
  Bytes jpeg = UIImageJPEGRepresentation(UIImage::imageWithRGBA(rgba.data(), w, h), 0.8);
  if (orientation || !dateTaken.empty()) {
    Bytes exif = exifSegment(orientation ? orientation : 1,
                             dateTaken.empty() ? "2001:02:03 04:05:06" : dateTaken);
    jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
  }
  return jpeg;
}

// A progressive JPEG of w x h flat grey pixels, one DC scan of one bit a block: a few hundred
// kilobytes that a decoder must still hold every coefficient of (432 MB at 12000 x 12000).
inline Bytes progressiveJPEGBytes(int w, int h) {
  Bytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  out.insert(out.end(), 64, 1);
  const auto hi = [](int v) { return static_cast<std::uint8_t>(v >> 8); };
  const auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
  const Bytes frame = {0xFF, 0xC2, 0, 17, 8,    hi(h), lo(h), hi(w), lo(w), 3,
                       1,    0x22, 0, 2,  0x11, 0,     3,     0x11,  0};
  const Bytes table = {0xFF, 0xC4, 0, 20, 0x00, 1, 0, 0, 0, 0, 0,   0,
                       0,    0,    0, 0,  0,    0, 0, 0, 0, 0, 0x00};
  const Bytes scan = {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0x00};
  for (const Bytes* part : {&frame, &table, &scan})
    out.insert(out.end(), part->begin(), part->end());
  const std::uint64_t bits = static_cast<std::uint64_t>((w + 15) / 16) * ((h + 15) / 16) * 6;
  out.resize(out.size() + bits / 8, 0);
  if (bits % 8) out.push_back(static_cast<std::uint8_t>(0xFF >> (bits % 8)));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

inline void writeJPEG(const std::string& path, int w = 64, int h = 48, int orientation = 0,
                      const std::string& dateTaken = "") {
  writeFile(path, jpegBytes(w, h, orientation, dateTaken));
}

inline void setModificationTime(const std::string& path, long seconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace media_fixtures
