// Every kind of source the decoder accepts comes out as 8-bit RGBA with the right pixels and
// orientation; lying or broken headers give a null image, never a crash or a huge allocation.

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIImage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Colour = std::array<int, 4>;

// Reads one pixel of the raw grid, four bytes in RGBA order, as ints so that failures print
// numbers. The orientation flag plays no part and x and y are not checked, so callers stay inside
// the raw width and height.
Colour pixel(const UIImagePtr& image, int x, int y) {
  const std::uint8_t* p = image->CGImage()->row(static_cast<std::size_t>(y)) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// --- PNG writer for exact fixtures -------------------------------------------------------

void appendToVector(png_structp png, png_bytep data, png_size_t length) {
  // The io pointer is the &out that writePNG hands to png_set_write_fn, so it must point to a live
  // Bytes for the whole write.
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Rows hold bytes as PNG packs them, not pixels: two 1-bit pixels share one byte, two 16-bit RGB
// pixels take twelve. libpng sees only row.data(), so each row must be long enough for the width,
// and there must be h rows.
Bytes writePNG(int w, int h, int colourType, int bitDepth, const std::vector<Bytes>& rows,
               const std::vector<png_color>& palette = {}, const Bytes& transparency = {}) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here. The result is then empty, which the PNG test
  // asserts against before it decodes.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendToVector, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), bitDepth,
               colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette and transparency must be set before png_write_info, which writes the chunks that
  // stand ahead of the pixels. Transparency holds one alpha per palette entry from index 0, and
  // entries past its end are opaque, so {0} hides index 0 alone.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!transparency.empty())
    png_set_tRNS(png, info, transparency.data(), static_cast<int>(transparency.size()), nullptr);
  png_write_info(png, info);
  for (const Bytes& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(ImageSources, PNGKindsComeOutAsRGBA) {
  struct Case {
    const char* name;
    Bytes png;
    std::vector<Colour> expected;  // 2 x 1 pixels, premultiplied
    bool opaque;
  };
  // Sub-byte pixels fill a byte from its high bits: 0x40 is 0 then 1, and 0x60 is indices 1 then
  // 2. The 16-bit samples give the same byte whether the decoder drops the low byte or rescales:
  // 0x1234 becomes 0x12 either way. A pixel with alpha 0 expects zero colour because the output is
  // premultiplied, even where the file stores grey 200.
  const std::vector<Case> cases = {
      {"grey 8-bit",
       writePNG(2, 1, PNG_COLOR_TYPE_GRAY, 8, {{0x20, 0xE0}}),
       {{0x20, 0x20, 0x20, 255}, {0xE0, 0xE0, 0xE0, 255}},
       true},
      {"grey 1-bit",
       writePNG(2, 1, PNG_COLOR_TYPE_GRAY, 1, {{0x40}}),
       {{0, 0, 0, 255}, {255, 255, 255, 255}},
       true},
      {"grey + alpha",
       writePNG(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{200, 255, 200, 0}}),
       {{200, 200, 200, 255}, {0, 0, 0, 0}},
       false},
      {"RGB 16-bit",
       writePNG(2, 1, PNG_COLOR_TYPE_RGB, 16,
                {{0x12, 0x34, 0x80, 0x80, 0xFF, 0xFF, 0, 0, 0x40, 0x40, 0xC0, 0xC0}}),
       {{0x12, 0x80, 0xFF, 255}, {0, 0x40, 0xC0, 255}},
       true},
      {"grey 16-bit",
       writePNG(2, 1, PNG_COLOR_TYPE_GRAY, 16, {{0x80, 0x80, 0x10, 0x10}}),
       {{0x80, 0x80, 0x80, 255}, {0x10, 0x10, 0x10, 255}},
       true},
      {"RGBA 16-bit",
       writePNG(2, 1, PNG_COLOR_TYPE_RGBA, 16,
                {{0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}}),
       {{255, 0, 0, 255}, {0, 0, 0, 0}},
       false},
      {"indexed with transparency",
       writePNG(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {{1, 0}}, {{10, 20, 30}, {200, 100, 50}}, {0}),
       {{200, 100, 50, 255}, {0, 0, 0, 0}},
       false},
      {"indexed 2-bit",
       writePNG(2, 1, PNG_COLOR_TYPE_PALETTE, 2, {{0x60}}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}),
       {{4, 5, 6, 255}, {7, 8, 9, 255}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixture that failed to write stops here, so it is not mistaken for a decoder error.
    ASSERT_FALSE(c.png.empty());
    const UIImagePtr image = UIImage::imageWithData(c.png);
    ASSERT_TRUE(image) << UIImageLastError();
    EXPECT_EQ(image->CGImage()->isOpaque(), c.opaque);
    EXPECT_EQ(pixel(image, 0, 0), c.expected[0]);
    EXPECT_EQ(pixel(image, 1, 0), c.expected[1]);
  }
}

// --- JPEG fixtures -------------------------------------------------------------------------

// An EXIF block holding only the orientation tag, in either byte order.
Bytes exifSegment(int orientation, bool bigEndian) {
  // The TIFF part is built on its own because its offsets count from its own first byte, not from
  // the start of the segment.
  Bytes tiff;
  // Orientation tag 0x0112 comes out as 01 12 in big-endian order and 12 01 in little-endian.
  auto u16 = [&](int v) {
    if (bigEndian)
      tiff.insert(tiff.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    else
      tiff.insert(tiff.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  };
  // The halves must be ordered as well as the bytes inside them, so the choice of order is made
  // here and again in u16.
  auto u32 = [&](std::uint32_t v) {
    if (bigEndian) {
      u16(static_cast<int>(v >> 16));
      u16(static_cast<int>(v & 0xFFFF));
    } else {
      u16(static_cast<int>(v & 0xFFFF));
      u16(static_cast<int>(v >> 16));
    }
  };
  const std::uint8_t mark = bigEndian ? 'M' : 'I';
  tiff.insert(tiff.end(), {mark, mark});
  u16(42);
  // The first directory starts at offset 8, straight after the two order marks, the 42 and this
  // offset itself.
  u32(8);
  u16(1);       // one entry
  u16(0x0112);  // Orientation
  u16(3);       // SHORT
  u32(1);
  // A single SHORT sits in the first two bytes of the four-byte value field in both byte orders,
  // so the padding follows it. Writing the value with u32 would misplace it in big-endian data.
  u16(orientation);
  u16(0);
  u32(0);  // no next IFD
  Bytes segment = {0xFF, 0xE1};
  // The length counts its own two bytes and the six of the Exif header but not the marker: with 26
  // TIFF bytes it is 34, stored as 00 22.
  const std::size_t length = 2 + 6 + tiff.size();
  // JPEG lengths are high byte first even when the TIFF part is little-endian.
  segment.push_back(static_cast<std::uint8_t>(length >> 8));
  segment.push_back(static_cast<std::uint8_t>(length));
  segment.insert(segment.end(), {'E', 'x', 'i', 'f', 0, 0});
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  return segment;
}

// Puts the segment right behind the two-byte start marker, ahead of everything the encoder wrote.
// The input must hold at least those two bytes.
Bytes withExif(const Bytes& jpeg, int orientation, bool bigEndian) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  const Bytes segment = exifSegment(orientation, bigEndian);
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Upright 3 x 2 grid of flat colours, each cell 16 x 16 pixels, stored as a camera with the
// EXIF orientation would store it.
const Colour kCells[6] = {{230, 30, 30, 255},  {30, 200, 30, 255},  {30, 30, 220, 255},
                          {220, 220, 40, 255}, {40, 210, 210, 255}, {200, 40, 200, 255}};

// Walks the upright 48 x 32 picture and writes each pixel to column c, row r of the stored grid.
// Values 5 to 8 swap the axes, so that grid is 32 wide and 48 high. With EXIF 6 the upright
// top-left pixel goes to c = 0, r = 47, the stored bottom-left. The flag itself is not set here;
// withExif adds it to the encoded bytes.
UIImagePtr storedGrid(int exif) {
  const int W = 48, H = 32;
  const bool transposed = exif >= 5;
  const int rw = transposed ? H : W, rh = transposed ? W : H;
  Bytes px(static_cast<std::size_t>(rw * rh * 4));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int c = x, r = y;
      switch (exif) {
        case 2:
          c = W - 1 - x;
          break;
        case 3:
          c = W - 1 - x;
          r = H - 1 - y;
          break;
        case 4:
          r = H - 1 - y;
          break;
        case 5:
          c = y;
          r = x;
          break;
        case 6:
          c = y;
          r = W - 1 - x;
          break;
        case 7:
          c = H - 1 - y;
          r = W - 1 - x;
          break;
        case 8:
          c = H - 1 - y;
          r = x;
          break;
        default:
          break;
      }
      // Integer division picks the cell: (20, 17) gives 1 * 3 + 1, cell 4.
      const Colour& colour = kCells[(y / 16) * 3 + x / 16];
      for (int k = 0; k < 4; ++k)
        px[static_cast<std::size_t>((r * rw + c) * 4 + k)] = static_cast<std::uint8_t>(colour[k]);
    }
  return UIImage::imageWithRGBA(px.data(), rw, rh);
}

TEST(ImageSources, JPEGCarriesItsEXIFOrientation) {
  // Indexed by the EXIF value itself. Entry 0 only fills the place of a value the loop doesn't
  // use.
  static const UIImageOrientation expected[9] = {
      UIImageOrientationUp,           UIImageOrientationUp,
      UIImageOrientationUpMirrored,   UIImageOrientationDown,
      UIImageOrientationDownMirrored, UIImageOrientationLeftMirrored,
      UIImageOrientationRight,        UIImageOrientationRightMirrored,
      UIImageOrientationLeft};
  for (int exif = 1; exif <= 8; ++exif) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(testing::Message() << "EXIF " << exif << (bigEndian ? " MM" : " II"));
      const Bytes jpeg =
          withExif(UIImageJPEGRepresentation(storedGrid(exif), 0.95), exif, bigEndian);
      const UIImagePtr image = UIImage::imageWithData(jpeg);
      ASSERT_TRUE(image) << UIImageLastError();
      EXPECT_EQ(image->imageOrientation(), expected[exif]);
      // The size is that of the upright picture, also for values 5 to 8 where the stored grid is
      // 32 x 48.
      EXPECT_EQ(image->size().width, 48);
      EXPECT_EQ(image->size().height, 32);
      // Re-encoding writes the upright picture, so it decodes upright without EXIF.
      const UIImagePtr upright = UIImage::imageWithData(UIImageJPEGRepresentation(image, 0.95));
      ASSERT_TRUE(upright);
      // The raw width shows that the pixels themselves were turned, not just flagged again.
      ASSERT_EQ(upright->CGImage()->width(), 48u);
      for (int cell = 0; cell < 6; ++cell) {
        // Samples the centre of each cell, away from the edges where JPEG mixes neighbouring
        // colours: cell 4 is read at (24, 24). The tolerance covers two lossy encodings, and alpha
        // is left out of the comparison.
        const Colour got = pixel(upright, (cell % 3) * 16 + 8, (cell / 3) * 16 + 8);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], kCells[cell][k], 12) << "cell " << cell;
      }
    }
  }
}

// Encodes a w x h JPEG of one flat CMYK colour. The four bytes go to libjpeg as they are, so the
// caller chooses whether 255 means full ink or none.
Bytes encodeCMYK(int w, int h, const std::uint8_t cmyk[4]) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  // The error manager must be in place before jpeg_create_compress, which can already report
  // errors through it.
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Starting from a null buffer makes libjpeg allocate one itself, and grow it as needed. The
  // caller owns the result.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(w);
  info.image_height = static_cast<JDIMENSION>(h);
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  // The defaults depend on the input colour space, so that is set first. Quality comes after, or
  // the defaults would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  Bytes row(static_cast<std::size_t>(w) * 4);
  for (int x = 0; x < w; ++x) std::memcpy(&row[static_cast<std::size_t>(x) * 4], cmyk, 4);
  while (info.next_scanline < info.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  // Finishing flushes the last bytes and settles buffer and size, so the copy must wait until
  // after it. Destroying the compressor leaves the buffer alone, hence the separate free.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

TEST(ImageSources, CMYKAndGreyJPEGsComeOutAsRGBA) {
  // Adobe's inverted CMYK (libjpeg writes the Adobe marker): no cyan, full magenta and
  // yellow, no black is red.
  const std::uint8_t red[4] = {255, 0, 0, 255};
  const UIImagePtr image = UIImage::imageWithData(encodeCMYK(16, 16, red));
  ASSERT_TRUE(image) << UIImageLastError();
  const Colour p = pixel(image, 8, 8);
  // With inverted inks a channel is its ink byte times the black byte over 255: 255 * 255 / 255 is
  // 255 for red, and 0 for green and blue.
  EXPECT_NEAR(p[0], 255, 4);
  EXPECT_NEAR(p[1], 0, 4);
  EXPECT_NEAR(p[2], 0, 4);
  EXPECT_EQ(p[3], 255);

  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = 8;
  info.image_height = 8;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::uint8_t row[8];
  // A flat 90 survives the default quality of 75 exactly. Shifted by 128 it is -38, the block's DC
  // coefficient is 8 * -38 = -304, and the quantiser step of 8 divides that without remainder.
  // That is why the check below can ask for equality.
  std::memset(row, 90, sizeof row);
  while (info.next_scanline < 8) {
    JSAMPROW r = row;
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  const Bytes grey(buffer, buffer + size);
  std::free(buffer);
  const UIImagePtr greyImage = UIImage::imageWithData(grey);
  ASSERT_TRUE(greyImage) << UIImageLastError();
  EXPECT_EQ(pixel(greyImage, 3, 3), (Colour{90, 90, 90, 255}));
}

// --- GIF fixtures --------------------------------------------------------------------------

int appendGif(GifFileType* gif, const GifByteType* data, int length) {
  // UserData is the first argument of EGifOpen. giflib takes any return value other than the full
  // length as a failed write.
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// A screen of sw x sh with one frame of fw x fh at (left, top); index 2 is transparent; a
// second frame follows that must be ignored.
Bytes writeGIF(int sw, int sh, int left, int top, int fw, int fh, bool interlace,
               const std::function<int(int, int)>& index) {
  // The index function gets frame coordinates, not screen coordinates, and must return 0 to 3, the
  // entries of the colour map.
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, appendGif, &error);
  GifColorType colours[4] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {9, 9, 9}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // The transparency extension belongs to GIF89, and the version is written with the screen
  // descriptor, so it must be chosen before that call.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, sw, sh, 2, 0, map);
  GraphicsControlBlock gcb{};
  gcb.TransparentColor = 2;
  GifByteType ext[4];
  const size_t n = EGifGCBToExtension(&gcb, ext);
  // A graphics control block applies to the image that follows it, so it goes out before the first
  // descriptor. The second frame has none.
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
  EGifPutImageDesc(gif, left, top, fw, fh, interlace, nullptr);
  // Picture rows in the order the file stores them. giflib writes lines as they come, so
  // interlacing has to be done here.
  std::vector<int> order;
  if (interlace) {
    // For 11 rows the passes give 0 8, then 4, then 2 6 10, then 1 3 5 7 9.
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = start[pass]; y < fh; y += step[pass]) order.push_back(y);
  } else {
    for (int y = 0; y < fh; ++y) order.push_back(y);
  }
  std::vector<GifPixelType> line(static_cast<std::size_t>(fw));
  for (int y : order) {
    for (int x = 0; x < fw; ++x)
      line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(index(x, y));
    EGifPutLine(gif, line.data(), fw);
  }
  // The second frame covers the whole screen in index 3, so a decoder that draws it, or picks the
  // last frame, shows (9, 9, 9) everywhere.
  EGifPutImageDesc(gif, 0, 0, sw, sh, false, nullptr);
  std::vector<GifPixelType> other(static_cast<std::size_t>(sw), 3);
  for (int y = 0; y < sh; ++y) EGifPutLine(gif, other.data(), sw);
  // Closing writes the trailer, so the bytes are complete only after this. giflib copied the
  // colour map for the screen, so the map made here is freed separately.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

TEST(ImageSources, GIFFirstFrameOnItsScreen) {
  // 4 x 3 screen; a 2 x 2 frame at (1, 1): red, blue / transparent, red.
  const Bytes data = writeGIF(4, 3, 1, 1, 2, 2, false, [](int x, int y) {
    static const int cells[2][2] = {{0, 1}, {2, 0}};
    return cells[y][x];
  });
  const UIImagePtr image = UIImage::imageWithData(data);
  ASSERT_TRUE(image) << UIImageLastError();
  ASSERT_EQ(image->CGImage()->width(), 4u);
  ASSERT_EQ(image->CGImage()->height(), 3u);
  // Screen pixels outside the frame stay clear instead of taking background index 0, which would
  // be red.
  EXPECT_FALSE(image->CGImage()->isOpaque());
  EXPECT_EQ(pixel(image, 0, 0), (Colour{0, 0, 0, 0}));
  EXPECT_EQ(pixel(image, 1, 1), (Colour{255, 0, 0, 255}));
  EXPECT_EQ(pixel(image, 2, 1), (Colour{0, 0, 255, 255}));
  EXPECT_EQ(pixel(image, 1, 2), (Colour{0, 0, 0, 0}));
  EXPECT_EQ(pixel(image, 2, 2), (Colour{255, 0, 0, 255}));
  EXPECT_EQ(pixel(image, 3, 2), (Colour{0, 0, 0, 0}));

  // Interlaced rows land in picture order.
  const Bytes interlaced = writeGIF(1, 11, 0, 0, 1, 11, true, [](int, int y) { return y % 2; });
  const UIImagePtr column = UIImage::imageWithData(interlaced);
  ASSERT_TRUE(column) << UIImageLastError();
  for (int y = 0; y < 11; ++y)
    EXPECT_EQ(pixel(column, 0, y), (y % 2 ? Colour{0, 0, 255, 255} : Colour{255, 0, 0, 255})) << y;
}

// --- Bad input -----------------------------------------------------------------------------

void putBE32(Bytes& data, std::size_t at, std::uint32_t v) {
  // The high byte comes first: 100000 becomes 00 01 86 A0. The caller makes sure that four bytes
  // exist from `at` on.
  for (int k = 0; k < 4; ++k) data[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

TEST(ImageSources, AbsurdSizesAreRefusedBeforeAllocating) {
  const Bytes small = writePNG(2, 1, PNG_COLOR_TYPE_GRAY, 8, {{1, 2}});
  Bytes png = small;
  // IHDR data starts at byte 16: width, height; its CRC follows the 13 data bytes.
  putBE32(png, 16, 100000);
  putBE32(png, 20, 100000);
  // The CRC covers the four type bytes and 13 data bytes, 17 from byte 12, and is stored at 16 +
  // 13 = 29. Left stale, it would get the file refused for its checksum and the size limit would
  // go untested.
  putBE32(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));

  const UIImagePtr tiny = UIImage::imageWithRGBA(Bytes(16 * 16 * 4, 255).data(), 16, 16);
  Bytes jpeg = UIImageJPEGRepresentation(tiny, 0.5);
  // Looks for the frame header, baseline or progressive. After the marker come two length bytes
  // and one of precision, so height starts at i + 5 and width at i + 7. The loop bound keeps i + 8
  // inside the data.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = jpeg[i + 7] = 0xFD;  // 65000 x 65000
      jpeg[i + 6] = jpeg[i + 8] = 0xE8;
      break;
    }
  }

  Bytes gif = writeGIF(4, 3, 0, 0, 2, 2, false, [](int, int) { return 0; });
  // The screen width and height are the four bytes after the six-byte signature.
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;  // a 65535 x 65535 screen

  for (const Bytes* data : {&png, &jpeg, &gif}) {
    EXPECT_FALSE(UIImage::imageWithData(*data));
    // The message shows that size was the reason, since other damage would also give a null image.
    EXPECT_NE(UIImageLastError().find("larger than"), std::string::npos) << UIImageLastError();
  }
}

TEST(ImageSources, DamagedDataIsRefused) {
  const UIImagePtr tiny = UIImage::imageWithRGBA(Bytes(32 * 32 * 4, 200).data(), 32, 32);
  const Bytes jpeg = UIImageJPEGRepresentation(tiny, 0.9);
  const Bytes gif = writeGIF(8, 8, 0, 0, 8, 8, false, [](int x, int y) { return (x + y) % 2; });
  Bytes png = UIImagePNGRepresentation(tiny);
  png[png.size() / 2] ^= 0x55;  // a CRC or zlib error
  // Cut inside the header, the colour table and the first frame's pixels.
  for (std::size_t keep : {std::size_t{10}, std::size_t{20}, std::size_t{48}}) {
    EXPECT_FALSE(UIImage::imageWithData(
        Bytes(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(std::min(keep, gif.size())))))
        << keep;
  }
  EXPECT_FALSE(UIImage::imageWithData(png));
  // The last 40 bytes include the end marker, so the data stops early.
  EXPECT_FALSE(UIImage::imageWithData(Bytes(jpeg.begin(), jpeg.end() - 40)));
}

}  // namespace
