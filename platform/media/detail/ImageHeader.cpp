/*
 * Finds a picture's size, format, orientation and capture time from its leading bytes and markers,
 * without decoding pixels. The first 26 bytes decide the kind: PNG and GIF keep their size at
 * fixed offsets there, while JPEG needs a walk from marker to marker, with libexif reading the
 * Exif segment met on the way. Whatever cannot be read leaves the header's defaults in place, so
 * callers get a result rather than an error.
 */
#include "platform/media/detail/ImageHeader.h"

#include <libexif/exif-data.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/foundation/FileSystem.h"

namespace photo_library_detail {
namespace {

// Returns an int so that the end of the file, a negative value, stays distinct from the byte 0xFF.
int readByte(std::FILE* file) { return std::fgetc(file); }

bool readBigEndian16(std::FILE* file, unsigned& value) {
  const int hi = readByte(file), lo = readByte(file);
  if (hi < 0 || lo < 0) return false;
  value = static_cast<unsigned>(hi) << 8 | static_cast<unsigned>(lo);
  return true;
}

// Expects the segment with its leading "Exif" mark. The entries belong to `exif`, so they are used
// only before the unref at the end. Format and size are checked first because a damaged file can
// declare a tag with another type or too little data.
void readExif(const std::vector<unsigned char>& segment, ImageHeader& header) {
  ExifData* exif = exif_data_new_from_data(segment.data(), static_cast<unsigned>(segment.size()));
  if (!exif) return;
  const ExifByteOrder order = exif_data_get_byte_order(exif);
  ExifEntry* orientation = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (orientation && orientation->format == EXIF_FORMAT_SHORT && orientation->components >= 1 &&
      orientation->data && orientation->size >= 2) {
    const int value = exif_get_short(orientation->data, order);
    if (value >= 1 && value <= 8) header.exifOrientation = value;
  }
  ExifEntry* date = exif_content_get_entry(exif->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL);
  if (date && date->format == EXIF_FORMAT_ASCII && date->data && date->size > 0) {
    // Built from the stored size, as the data need not end in a NUL; the next line drops the
    // terminator when there is one.
    std::string text(reinterpret_cast<const char*>(date->data), date->size);
    text = text.substr(0, text.find('\0'));
    header.dateTimeOriginal = parseExifDateTime(text);
  }
  exif_data_unref(exif);
}

// Starts just after the two-byte start-of-image marker and stops at the frame header, so only Exif
// data placed before the frame is seen.
void readJPEG(std::FILE* file, ImageHeader& header) {
  // A bounded walk: a damaged file with endless markers gives up instead of spinning.
  for (int markers = 0; markers < 4096; ++markers) {
    int byte = readByte(file);
    if (byte != 0xFF) return;
    int marker;
    // Any number of 0xFF fill bytes may precede the marker code.
    do marker = readByte(file);
    while (marker == 0xFF);
    if (marker < 0 || marker == 0xD9 || marker == 0xDA) return;
    // These markers stand alone, with no length field to read.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    unsigned length;
    if (!readBigEndian16(file, length) || length < 2) return;
    // The range C0 to CF holds the frame headers, except C4 (Huffman tables), C8 (reserved) and CC
    // (arithmetic coding conditioning).
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      unsigned height, width;
      // The frame starts with a sample precision byte, then gives the height before the width.
      if (readByte(file) < 0 || !readBigEndian16(file, height) || !readBigEndian16(file, width))
        return;
      header.width = width;
      header.height = height;
      header.format = PictureFormat::jpeg;
      return;
    }
    if (marker == 0xE1 && !header.dateTimeOriginal) {
      // The length counts its own two bytes, already read. Reading the rest leaves the file at the
      // next marker, so no seek is needed.
      std::vector<unsigned char> segment(length - 2);
      if (std::fread(segment.data(), 1, segment.size(), file) != segment.size()) return;
      if (segment.size() > 6 && std::memcmp(segment.data(), "Exif\0\0", 6) == 0)
        readExif(segment, header);
      continue;
    }
    if (std::fseek(file, static_cast<long>(length) - 2, SEEK_CUR) != 0) return;
  }
}

// The top byte is widened before the shift, so sizes of 2^31 and above stay positive.
std::int64_t bigEndian32(const unsigned char* p) {
  return static_cast<std::int64_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

}  // namespace

std::optional<double> parseExifDateTime(const std::string& text) {
  int year, month, day, hour, minute, second;
  char tail;
  // Exactly six conversions must succeed: text after the seconds fills `tail` and makes seven. An
  // unset date such as "0000:00:00 00:00:00" scans, but fails the year check below.
  if (std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute,
                  &second, &tail) != 6)
    return std::nullopt;
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60 || hour < 0 || minute < 0 || second < 0)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // The text names no time zone, so it is taken as local time, and -1 lets mktime work out whether
  // daylight saving applied.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(t);
}

bool hasPictureExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  // A leading dot alone marks a hidden file, so ".jpg" has no extension.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif";
}

ImageHeader readImageHeader(const std::string& path) {
  ImageHeader header;
  std::string error;
  // The file may have become a pipe since the scan listed it: opened as the reader opens.
  FileHandle file = openRegularFile(path, error);
  if (!file) return header;
  unsigned char start[26] = {};
  const std::size_t got = std::fread(start, 1, sizeof start, file.get());
  if (got >= 2 && start[0] == 0xFF && start[1] == 0xD8) {
    // The probe read past the marker, so the walk goes back to offset 2.
    if (std::fseek(file.get(), 2, SEEK_SET) == 0) readJPEG(file.get(), header);
  } else if (got >= 24 && std::memcmp(start, "\x89PNG\r\n\x1a\n", 8) == 0 &&
             std::memcmp(start + 12, "IHDR", 4) == 0) {
    header.format = PictureFormat::png;
    header.width = bigEndian32(start + 16);
    header.height = bigEndian32(start + 20);
  } else if (got >= 10 &&
             (std::memcmp(start, "GIF87a", 6) == 0 || std::memcmp(start, "GIF89a", 6) == 0)) {
    header.format = PictureFormat::gif;
    // GIF stores its sizes low byte first: 0x40 0x01 is 64 + 256 = 320.
    header.width = start[6] | start[7] << 8;
    header.height = start[8] | start[9] << 8;
  }
  return header;
}

}  // namespace photo_library_detail
