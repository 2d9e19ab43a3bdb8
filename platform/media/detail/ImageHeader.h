#pragma once
// Private to the photo library: what a picture file's first bytes say, without decoding it.

#include <cstdint>
#include <optional>
#include <string>

namespace photo_library_detail {

enum class PictureFormat { unknown, jpeg, png, gif };

struct ImageHeader {
  PictureFormat format = PictureFormat::unknown;
  std::int64_t width = 0;  // as stored, before the EXIF orientation
  std::int64_t height = 0;
  int exifOrientation = 1;
  std::optional<double> dateTimeOriginal;  // seconds since 1970, local time as written
};

// Reads only the headers (for JPEG, the markers up to the frame header, skipping segment
// bodies other than EXIF). A file that cannot be read or parsed gives format unknown and size 0.
ImageHeader readImageHeader(const std::string& path);
// "YYYY:MM:DD HH:MM:SS" in local time; nothing for anything else.
std::optional<double> parseExifDateTime(const std::string& text);

// Whether a file name has a picture extension the library lists (.jpg .jpeg .png .gif).
bool hasPictureExtension(const std::string& name);

}  // namespace photo_library_detail
