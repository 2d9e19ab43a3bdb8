// JPEG through libjpeg-turbo; the EXIF orientation through libexif. libjpeg reports fatal
// errors through longjmp, so the functions that call it keep only trivially destructible
// locals between setjmp and the last libjpeg call.

// clang-format off
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs size_t and FILE first
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <libexif/exif-data.h>
// clang-format on

#include "platform/graphics/detail/ImageCodecs.h"

namespace platform_detail {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
};

void onError(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, err->message);
  std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr info, int level) {
  // Warnings are otherwise silent; a premature end of data means the picture is incomplete,
  // which we refuse rather than hand out a half-grey image.
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
    reinterpret_cast<ErrorManager*>(info->err)->truncated = true;
}

int exifOrientation(j_decompress_ptr info) {
  for (jpeg_saved_marker_ptr m = info->marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6) continue;
    if (std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    ExifData* exif = exif_data_new_from_data(m->data, m->data_length);
    if (!exif) continue;
    int orientation = 1;
    ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data &&
        entry->size >= 2) {
      const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
      if (value >= 1 && value <= 8) orientation = value;
    }
    exif_data_unref(exif);
    return orientation;
  }
  return 1;
}

}  // namespace

namespace {

enum class DecodeFailure { none, corrupt, truncated, tooLarge, bufferTooLarge, noMemory };

// Everything the decoder touches between setjmp and the last libjpeg call lives here, in
// plain C types, so a longjmp out of libjpeg neither skips a destructor nor clobbers a local.
struct DecodeState {
  jpeg_decompress_struct info;
  ErrorManager err;
  std::uint8_t* pixels;
  std::uint8_t* cmykRow;
  int width, height, orientation;
  int minWidth, minHeight;  // 0: full size; else the smallest 1/8..8/8 scale still covering it
  long memoryLimit;         // for libjpeg's whole-image buffers
  std::int64_t bufferedBytes;
  DecodeFailure failure;
};

// Picks the smallest DCT scale whose output still covers minWidth x minHeight and sets the
// output size; the full size when both are 0.
void chooseScale(jpeg_decompress_struct& info, int minWidth, int minHeight) {
  if (minWidth <= 0 && minHeight <= 0) return;
  // The DCT scales in eighths: the smallest that still covers the wanted size costs a
  // fraction of a full decode (1/8 reads only the DC coefficients).
  info.scale_num = 8;
  info.scale_denom = 8;
  for (unsigned num = 1; num < 8; ++num) {
    const std::int64_t w = (static_cast<std::int64_t>(info.image_width) * num + 7) / 8;
    const std::int64_t h = (static_cast<std::int64_t>(info.image_height) * num + 7) / 8;
    if (w >= minWidth && h >= minHeight) {
      info.scale_num = num;
      break;
    }
  }
  jpeg_calc_output_dimensions(&info);
}

// The whole-image coefficient buffers libjpeg keeps for a file it cannot decode in one pass
// (progressive, or components in separate scans), whatever the output scale; 0 otherwise.
// Valid once the header has been read.
std::int64_t bufferedCoefficientBytes(const jpeg_decompress_struct& info) {
  if (!info.progressive_mode && info.comps_in_scan >= info.num_components) return 0;
  std::int64_t bytes = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    // Rows are padded to the sampling factor, as libjpeg allocates them.
    const std::int64_t rows =
        (static_cast<std::int64_t>(component.height_in_blocks) + component.v_samp_factor - 1) /
        component.v_samp_factor * component.v_samp_factor;
    bytes += static_cast<std::int64_t>(component.width_in_blocks) * rows *
             static_cast<std::int64_t>(sizeof(JBLOCK));
  }
  return bytes;
}

void convertCMYKRow(const std::uint8_t* cmyk, std::uint8_t* row, int width, bool inverted) {
  for (int x = 0; x < width; ++x) {
    unsigned c = cmyk[4 * x], m = cmyk[4 * x + 1], y = cmyk[4 * x + 2], k = cmyk[4 * x + 3];
    // Adobe writes CMYK inverted; others do not.
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    row[4 * x] = static_cast<std::uint8_t>((c * k + 127) / 255);
    row[4 * x + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    row[4 * x + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    row[4 * x + 3] = 255;
  }
}

// Returns with s.failure set; on success s.pixels holds width x height RGBA pixels.
void decompress(DecodeState& s, const std::uint8_t* bytes, std::size_t length) {
  if (setjmp(s.err.jump)) {
    std::free(s.pixels);
    s.pixels = nullptr;
    s.failure = DecodeFailure::corrupt;
    return;
  }
  jpeg_create_decompress(&s.info);
  s.info.mem->max_memory_to_use = s.memoryLimit;
  jpeg_mem_src(&s.info, bytes, static_cast<unsigned long>(length));
  jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&s.info, TRUE);
  s.orientation = exifOrientation(&s.info);
  s.width = static_cast<int>(s.info.image_width);
  s.height = static_cast<int>(s.info.image_height);
  if (s.minWidth > 0 || s.minHeight > 0) {
    chooseScale(s.info, s.minWidth, s.minHeight);
    s.width = static_cast<int>(s.info.output_width);
    s.height = static_cast<int>(s.info.output_height);
  }
  if (!imageSizeAcceptable(s.width, s.height)) {
    s.failure = DecodeFailure::tooLarge;
    return;
  }
  // Refused before libjpeg allocates, rather than by its own check part-way in.
  s.bufferedBytes = bufferedCoefficientBytes(s.info);
  if (s.bufferedBytes > s.memoryLimit) {
    s.failure = DecodeFailure::bufferTooLarge;
    return;
  }
  const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
  s.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&s.info);
  const std::size_t rowBytes = static_cast<std::size_t>(s.width) * 4;
  s.pixels = static_cast<std::uint8_t*>(std::malloc(rowBytes * static_cast<std::size_t>(s.height)));
  if (cmyk) s.cmykRow = static_cast<std::uint8_t*>(std::malloc(rowBytes));
  if (!s.pixels || (cmyk && !s.cmykRow)) {
    std::free(s.pixels);
    s.pixels = nullptr;
    s.failure = DecodeFailure::noMemory;
    return;
  }
  const bool inverted = s.info.saw_Adobe_marker;
  while (s.info.output_scanline < s.info.output_height && !s.err.truncated) {
    std::uint8_t* row = s.pixels + static_cast<std::size_t>(s.info.output_scanline) * rowBytes;
    JSAMPROW target = cmyk ? s.cmykRow : row;
    if (jpeg_read_scanlines(&s.info, &target, 1) != 1) break;
    if (cmyk) convertCMYKRow(s.cmykRow, row, s.width, inverted);
  }
  if (s.info.output_scanline < s.info.output_height || s.err.truncated) {
    std::free(s.pixels);
    s.pixels = nullptr;
    s.failure = DecodeFailure::truncated;
    return;
  }
  jpeg_finish_decompress(&s.info);
  s.failure = DecodeFailure::none;
}

}  // namespace

DecodedImage decodeJPEG(const std::uint8_t* bytes, std::size_t length, std::string& error) {
  return decodeJPEGScaled(bytes, length, 0, 0, error);
}

namespace {

struct CostState {
  jpeg_decompress_struct info;
  ErrorManager err;
  JPEGDecodeCost cost;
};

bool measure(CostState& s, const std::uint8_t* bytes, std::size_t length, int minWidth,
             int minHeight) {
  if (setjmp(s.err.jump)) return false;
  jpeg_create_decompress(&s.info);
  jpeg_mem_src(&s.info, bytes, static_cast<unsigned long>(length));
  jpeg_read_header(&s.info, TRUE);
  chooseScale(s.info, minWidth, minHeight);
  if (minWidth <= 0 && minHeight <= 0) jpeg_calc_output_dimensions(&s.info);
  s.cost.width = s.info.output_width;
  s.cost.height = s.info.output_height;
  s.cost.bufferedBytes = bufferedCoefficientBytes(s.info);
  return true;
}

}  // namespace

std::optional<JPEGDecodeCost> jpegDecodeCost(const std::uint8_t* bytes, std::size_t length,
                                             int minWidth, int minHeight) {
  CostState s;
  std::memset(&s.info, 0, sizeof s.info);
  std::memset(&s.err, 0, sizeof s.err);
  s.info.err = jpeg_std_error(&s.err.base);
  s.err.base.error_exit = onError;
  s.err.base.emit_message = onMessage;
  const bool ok = measure(s, bytes, length, minWidth, minHeight);
  jpeg_destroy_decompress(&s.info);
  if (!ok) return std::nullopt;
  return s.cost;
}

DecodedImage decodeJPEGScaled(const std::uint8_t* bytes, std::size_t length, int minWidth,
                              int minHeight, std::string& error, std::int64_t memoryLimit) {
  DecodeState s;
  std::memset(&s, 0, sizeof s);
  s.minWidth = minWidth;
  s.minHeight = minHeight;
  // Progressive files keep every coefficient in memory; a lying header must not make that
  // unbounded (libjpeg-turbo has no backing store, so going over is an error).
  s.memoryLimit = static_cast<long>(memoryLimit > 0 ? memoryLimit : kJPEGDefaultMemoryLimit);
  s.info.err = jpeg_std_error(&s.err.base);
  s.err.base.error_exit = onError;
  s.err.base.emit_message = onMessage;
  s.orientation = 1;
  decompress(s, bytes, length);
  jpeg_destroy_decompress(&s.info);
  std::free(s.cmykRow);
  switch (s.failure) {
    case DecodeFailure::none:
      break;
    case DecodeFailure::corrupt:
      error = std::string("JPEG data could not be decoded: ") + s.err.message;
      return {};
    case DecodeFailure::truncated:
      error = "JPEG data is truncated";
      return {};
    case DecodeFailure::tooLarge: {
      error = checkImageSize(s.width, s.height);
      DecodedImage refused;
      refused.tooLarge = true;
      return refused;
    }
    case DecodeFailure::bufferTooLarge: {
      error = "the picture of " + std::to_string(s.info.image_width) + " x " +
              std::to_string(s.info.image_height) + " pixels is stored in a way that needs " +
              std::to_string(s.bufferedBytes >> 20) + " MiB to decode, more than the " +
              std::to_string(s.memoryLimit >> 20) + " MiB it may use";
      DecodedImage refused;
      refused.tooLarge = true;
      return refused;
    }
    case DecodeFailure::noMemory:
      error = "not enough memory to decode the JPEG image";
      return {};
  }
  std::uint8_t* pixels = s.pixels;
  std::shared_ptr<const void> owner(pixels, [](const void* p) { std::free(const_cast<void*>(p)); });
  DecodedImage result;
  result.image =
      std::make_shared<const CGImage>(s.width, s.height, static_cast<std::size_t>(s.width) * 4,
                                      std::move(owner), pixels, kCGImageAlphaNoneSkipLast);
  result.exifOrientation = s.orientation;
  return result;
}

namespace {

struct CompressState {
  jpeg_compress_struct info;
  ErrorManager err;
  unsigned char* buffer;
  unsigned long size;
};

// Kept apart from encodeJPEG so that the std::vector there is never live across a longjmp.
bool compress(CompressState& s, const std::uint8_t* rgba, int width, int height, int quality) {
  if (setjmp(s.err.jump)) {
    jpeg_destroy_compress(&s.info);
    return false;
  }
  jpeg_create_compress(&s.info);
  jpeg_mem_dest(&s.info, &s.buffer, &s.size);
  s.info.image_width = static_cast<JDIMENSION>(width);
  s.info.image_height = static_cast<JDIMENSION>(height);
  s.info.input_components = 4;
  s.info.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&s.info);
  jpeg_set_quality(&s.info, quality, TRUE);
  jpeg_start_compress(&s.info, TRUE);
  while (s.info.next_scanline < s.info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgba + static_cast<std::size_t>(s.info.next_scanline) *
                                                   static_cast<std::size_t>(width) * 4);
    jpeg_write_scanlines(&s.info, &row, 1);
  }
  jpeg_finish_compress(&s.info);
  jpeg_destroy_compress(&s.info);
  return true;
}

}  // namespace

bool encodeJPEG(const std::uint8_t* rgba, int width, int height, int quality,
                std::vector<std::uint8_t>& out) {
  CompressState s;
  std::memset(&s.info, 0, sizeof s.info);
  s.info.err = jpeg_std_error(&s.err.base);
  s.err.base.error_exit = onError;
  s.err.truncated = false;
  s.buffer = nullptr;
  s.size = 0;
  const bool ok = compress(s, rgba, width, height, quality);
  if (ok && s.buffer) out.assign(s.buffer, s.buffer + s.size);
  std::free(s.buffer);
  return ok && !out.empty();
}

}  // namespace platform_detail
