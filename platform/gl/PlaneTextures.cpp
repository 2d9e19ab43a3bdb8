/*
 * Handles textures of one or two byte channels: planes are uploaded from memory, and off-screen
 * targets are drawn into and read back. Upload and creation both check the extension, the size and
 * the channel count before touching a texture, and report failure as false or null. A target is
 * made, bound for drawing, read back through an RGBA copy and finally freed; reading it leaves
 * frame buffer 0 bound, so bind the target again before drawing more.
 */
#include "platform/gl/PlaneTextures.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/gl/GLES.h"
#include "platform/gl/detail/CurrentContext.h"
#include "platform/gl/detail/TextureSampling.h"

namespace {

// The extension string is a list separated by spaces. Padding both the list and the name with
// spaces matches whole words, so GL_EXT_foo is not found where the list has just GL_EXT_foo_bar. A
// null string counts as no extensions.
bool hasExtension(const char* name) {
  const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (all == nullptr) return false;
  const std::string list = std::string(" ") + all + " ";
  return list.find(std::string(" ") + name + " ") != std::string::npos;
}

bool validPlane(std::int64_t width, std::int64_t height, int channels) {
  return (channels == kLumaPlaneChannels || channels == kChromaPlaneChannels) &&
         validTextureSize(width, height);
}

// Serves as both internal format and pixel format, which GL ES 2.0 requires to match. Any count
// other than 1 gives two channels, so validPlane has to come first.
GLenum formatOf(int channels) { return channels == 1 ? GL_RED_EXT : GL_RG_EXT; }

}  // namespace

bool planeTexturesAvailable() {
  // Tested before the static below, so that a call made without a context cannot store a false
  // answer for the rest of the process.
  if (!glContextIsCurrent()) return false;
  // Looked up once: every context of the process comes from the same driver.
  static const bool available = hasExtension("GL_EXT_texture_rg");
  return available;
}

bool uploadPlaneTexture(std::uint32_t texture, int width, int height, int channels,
                        const std::uint8_t* data, std::size_t bytesPerRow) {
  if (!planeTexturesAvailable() || !validPlane(width, height, channels) || data == nullptr) {
    return false;
  }
  const std::size_t packed = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  if (bytesPerRow < packed) return false;
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  static const bool rowLength = hasExtension("GL_EXT_unpack_subimage");
  // The stride picks one of three routes. For width 100 and two channels, packed is 200: a stride
  // of 200 uploads directly; 256 becomes a row length of 128 pixels, if the extension is there;
  // 257 is no whole number of pixels, so the rows are repacked.
  if (bytesPerRow == packed) {
    glTexImage2D(GL_TEXTURE_2D, 0, formatOf(channels), width, height, 0, formatOf(channels),
                 GL_UNSIGNED_BYTE, data);
  } else if (rowLength && bytesPerRow % static_cast<std::size_t>(channels) == 0) {
    // Strided rows straight from the frame, as the decoder pads them.
    glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, static_cast<GLint>(bytesPerRow) / channels);
    glTexImage2D(GL_TEXTURE_2D, 0, formatOf(channels), width, height, 0, formatOf(channels),
                 GL_UNSIGNED_BYTE, data);
    // Row length is context state; left set, it would make later uploads step through their rows
    // wrongly.
    glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, 0);
  } else {
    std::vector<std::uint8_t> rows(packed * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      std::memcpy(rows.data() + packed * static_cast<std::size_t>(y),
                  data + bytesPerRow * static_cast<std::size_t>(y), packed);
    }
    glTexImage2D(GL_TEXTURE_2D, 0, formatOf(channels), width, height, 0, formatOf(channels),
                 GL_UNSIGNED_BYTE, rows.data());
  }
  setLinearClampSampling();
  return glGetError() == GL_NO_ERROR;
}

PlaneTarget* createPlaneTarget(std::uint32_t width, std::uint32_t height, int channels) {
  if (!planeTexturesAvailable() || !validPlane(width, height, channels)) return nullptr;
  auto* target = new PlaneTarget{width, height, channels, 0, 0};
  GLuint texture = 0, framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Null data reserves storage with undefined contents, which the clear below sets to zero.
  glTexImage2D(GL_TEXTURE_2D, 0, formatOf(channels), static_cast<GLsizei>(width),
               static_cast<GLsizei>(height), 0, formatOf(channels), GL_UNSIGNED_BYTE, nullptr);
  setLinearClampSampling();
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // Both names go into the record before the check, so that freePlaneTarget can release them on
  // failure.
  target->texture = texture;
  target->framebuffer = framebuffer;
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    freePlaneTarget(target);
    return nullptr;
  }
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return target;
}

void bindPlaneTarget(const PlaneTarget* target) {
  if (target == nullptr) return;
  glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
  glViewport(0, 0, static_cast<GLsizei>(target->width), static_cast<GLsizei>(target->height));
}

bool readPlaneTarget(const PlaneTarget* target, std::uint8_t* data, std::size_t bytesPerRow) {
  if (target == nullptr || data == nullptr) return false;
  const std::size_t width = target->width, height = target->height;
  const std::size_t channels = static_cast<std::size_t>(target->channels);
  if (bytesPerRow < width * channels) return false;
  glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // RGBA bytes are the one read-back every implementation must offer; the plane's channels
  // are the first one or two of each pixel.
  std::vector<std::uint8_t> rgba(width * height * 4);
  glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
               GL_UNSIGNED_BYTE, rgba.data());
  // Unbound before the error check, so success and failure leave the same binding.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (glGetError() != GL_NO_ERROR) return false;
  // Output row 0 is GL's bottom row, as nothing is flipped. Padding bytes after the pixels of each
  // output row are left untouched.
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = rgba.data() + y * width * 4;
    std::uint8_t* out = data + y * bytesPerRow;
    if (channels == 1) {
      for (std::size_t x = 0; x < width; ++x) out[x] = in[4 * x];
    } else {
      // For x = 3, RGBA bytes 12 and 13 go to output bytes 6 and 7; blue and alpha are dropped.
      for (std::size_t x = 0; x < width; ++x) {
        out[2 * x] = in[4 * x];
        out[2 * x + 1] = in[4 * x + 1];
      }
    }
  }
  return true;
}

void freePlaneTarget(PlaneTarget* target) {
  if (target == nullptr) return;
  GLuint texture = target->texture, framebuffer = target->framebuffer;
  if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
  if (texture != 0) glDeleteTextures(1, &texture);
  delete target;
}
