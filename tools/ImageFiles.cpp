#include "tools/ImageFiles.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/foundation/FileSystem.h"

namespace tools {

namespace {

// Far beyond any photo the tools meet; a header claiming more is damaged.
constexpr unsigned kMaxSide = 20000;

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(error->jump, 1);
}

void IgnoreJpegMessage(j_common_ptr) {}

cv::Mat ReadJpeg(std::FILE* file) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  error.manager.output_message = IgnoreJpegMessage;
  // Locals must not change between setjmp and a longjmp back to it, so the pixels live on
  // the heap behind a pointer that stays the same.
  const auto image = std::make_unique<cv::Mat>();
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return cv::Mat();
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_width > kMaxSide || info.output_height > kMaxSide) {
    jpeg_destroy_decompress(&info);
    return cv::Mat();
  }
  image->create(static_cast<int>(info.output_height), static_cast<int>(info.output_width), CV_8UC3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image->ptr<uchar>(static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return *image;
}

cv::Mat ReadPng(std::FILE* file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&png, file)) return cv::Mat();
  if (png.width > kMaxSide || png.height > kMaxSide) {
    png_image_free(&png);
    return cv::Mat();
  }
  png.format = PNG_FORMAT_RGB;
  cv::Mat image(static_cast<int>(png.height), static_cast<int>(png.width), CV_8UC3);
  if (!png_image_finish_read(&png, nullptr, image.data, static_cast<png_int_32>(image.step), nullptr)) {
    png_image_free(&png);
    return cv::Mat();
  }
  return image;
}

}  // namespace

cv::Mat_<uchar> ReadGreyImage(const std::string& path) {
  // Opened as the platform's reader opens files: a pipe or device named like a photo is refused
  // instead of waited on.
  std::string error;
  FileHandle file = openRegularFile(path, error);
  if (!file) return {};
  unsigned char magic[4] = {0, 0, 0, 0};
  const size_t got = std::fread(magic, 1, sizeof magic, file.get());
  std::rewind(file.get());
  cv::Mat colour;
  if (got >= 2 && magic[0] == 0xFF && magic[1] == 0xD8) {
    colour = ReadJpeg(file.get());
  } else if (got == 4 && magic[0] == 0x89 && magic[1] == 'P' && magic[2] == 'N' && magic[3] == 'G') {
    colour = ReadPng(file.get());
  }
  if (colour.empty()) return {};
  cv::Mat_<uchar> grey;
  cv::cvtColor(colour, grey, cv::COLOR_RGB2GRAY);
  return grey;
}

std::vector<std::filesystem::path> LabelledImages(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> images;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::filesystem::path& path = entry.path();
    const std::string extension = path.extension().string();
    if (extension != ".jpg" && extension != ".png") continue;
    std::filesystem::path points = path;
    points.replace_extension(".pts");
    if (std::filesystem::exists(points)) images.push_back(path);
  }
  std::sort(images.begin(), images.end());
  return images;
}

}  // namespace tools
