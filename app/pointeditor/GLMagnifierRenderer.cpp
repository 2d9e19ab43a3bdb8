// The magnifier drawn with GL on the shared primary context: the photo with the copy program,
// the magnified photo through the circle mask with the mask program, into an off-screen frame
// buffer that is read back as the view's image. Every GL step holds the process-wide GL lock,
// taken once per step and never while already held.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/pointeditor/MagnifierRenderer.h"
#include "faceswap/ImageOperations.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLES.h"
#include "platform/gl/GLPrograms.h"
#include "platform/gl/GLTextures.h"

namespace {

// Holds the GL lock for one step.
class GLLock {
 public:
  GLLock() : context_(lockGLContext()) {}
  ~GLLock() { unlockGLContext(); }
  GLLock(const GLLock&) = delete;
  GLLock& operator=(const GLLock&) = delete;
  bool hasContext() const { return context_ != nullptr; }

 private:
  EAGLContext* context_;
};

class GLMagnifierRenderer : public MagnifierRenderer {
 public:
  // False when GL cannot draw here (no context or a program did not build).
  bool start(int textureSideLimit) {
    GLLock lock;
    if (!lock.hasContext()) return false;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    maxTextureSize_ = maxSize;
    maxFrameSide_ = maxSize;
    std::printf("max texture size=%d\n", maxSize);
    if (textureSideLimit > 0 && textureSideLimit < maxTextureSize_) {
      maxTextureSize_ = textureSideLimit;
    }
    pc_ = createCopyProgram();
    bc_ = createMaskProgram();
    return pc_ && bc_ && pc_->program != 0 && bc_->program != 0 && maxSize > 0;
  }

  ~GLMagnifierRenderer() override { release(); }

  void setPhoto(const UIImagePtr& photo) override {
    // The texture holds the raw pixel grid: the photo is turned upright first, and a photo
    // larger than GL can hold is scaled down to fit (the view shows it the same size).
    UIImagePtr upright = photo ? fixOrientation(photo) : nullptr;
    if (upright && maxTextureSize_ > 0) upright = limitSize(upright, maxTextureSize_);
    GLLock lock;
    if (!lock.hasContext()) return;
    if (image_) deleteTexture(image_);
    image_ = upright ? textureFromImage(upright, 1) : 0;
    ++serial_;
  }
  bool hasPhoto() const override { return image_ != 0; }
  bool hasMask() const override { return mask_ != 0; }
  void setMask(const UIImagePtr& mask) override {
    UIImagePtr upright = mask ? fixOrientation(mask) : nullptr;
    GLLock lock;
    if (!lock.hasContext()) return;
    if (mask_) deleteTexture(mask_);
    mask_ = upright ? textureFromImage(upright, 0) : 0;
  }

  UIImagePtr render(const MagnifierFrame& f) override {
    if (!fits(f)) return nullptr;
    GLLock lock;
    if (!lock.hasContext() || !target(&fbo_, f.width, f.height)) return nullptr;
    draw(f, fbo_, 0, 0, f.rctype == 1);
    return imageFromFrameBuffer(fbo_, 1);
  }

  bool renderLayers(const MagnifierFrame& f, Layers* layers) override {
    layers->lens = nullptr;
    if (!fits(f)) return false;
    GLLock lock;
    if (!lock.hasContext()) return false;
    const BaseKey key{f.width, f.height, f.contentScale, f.rc0, f.rc0src, f.rc0isnull, serial_};
    if (!base_ || !(key == baseKey_)) {
      if (!target(&fbo_, f.width, f.height)) return false;
      draw(f, fbo_, 0, 0, false);
      base_ = imageFromFrameBuffer(fbo_, 1);
      baseKey_ = key;
    }
    layers->base = base_;
    if (f.rctype != 1 || !mask_ || !image_) return base_ != nullptr;
    // The circle's square in whole frame pixels (GL's y up), kept inside the frame.
    const CGRect m = magnifierPixelRect(f.rc2, f.contentScale, f.height);
    const int x0 = std::max(0, static_cast<int>(std::floor(m.origin.x)));
    const int y0 = std::max(0, static_cast<int>(std::floor(m.origin.y)));
    const int x1 = std::min(f.width, static_cast<int>(std::ceil(m.origin.x + m.size.width)));
    const int y1 = std::min(f.height, static_cast<int>(std::ceil(m.origin.y + m.size.height)));
    if (x1 <= x0 || y1 <= y0) return base_ != nullptr;
    if (!target(&lensFbo_, x1 - x0, y1 - y0)) return base_ != nullptr;
    draw(f, lensFbo_, x0, y0, true);
    layers->lens = imageFromFrameBuffer(lensFbo_, 1);
    layers->lensPixels = CGRectMake(x0, f.height - y1, x1 - x0, y1 - y0);
    return base_ != nullptr;
  }

  void release() override {
    if (!pc_ && !bc_ && !fbo_ && !lensFbo_ && !image_ && !mask_) return;
    GLLock lock;
    if (lock.hasContext()) {
      if (image_) deleteTexture(image_);
      if (mask_) deleteTexture(mask_);
      freeCopyProgram(pc_);
      freeMaskProgram(bc_);
      freeFrameBuffer(fbo_);
      freeFrameBuffer(lensFbo_);
    }
    image_ = mask_ = 0;
    lensFbo_ = nullptr;
    base_ = nullptr;
    ++serial_;
    pc_ = nullptr;
    bc_ = nullptr;
    fbo_ = nullptr;
  }

 private:
  bool fits(const MagnifierFrame& f) const {
    return f.width > 0 && f.height > 0 && f.width <= maxFrameSide_ && f.height <= maxFrameSide_;
  }

  // Makes `*fbo` a frame buffer of that size (kept while the size holds).
  static bool target(FrameBufferObject** fbo, int width, int height) {
    if (*fbo && (*fbo)->width == static_cast<std::uint32_t>(width) &&
        (*fbo)->height == static_cast<std::uint32_t>(height)) {
      return true;
    }
    freeFrameBuffer(*fbo);
    *fbo = createFrameBuffer(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (!*fbo) {
      std::printf("failed to make complete framebuffer object %x\n",
                  static_cast<unsigned>(glCheckFramebufferStatus(GL_FRAMEBUFFER)));
      return false;
    }
    return true;
  }

  // Draws the frame into `fbo`, which holds the frame's pixels from (ox, oy) (GL's y up): white,
  // the photo unless rc0isnull, and with `magnifier` the magnified photo through the mask.
  void draw(const MagnifierFrame& f, FrameBufferObject* fbo, int ox, int oy, bool magnifier) {
    bindFrameBuffer(fbo);
    glDisable(GL_BLEND);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!image_) return;
    auto shifted = [&](CGRect points) {
      CGRect r = magnifierPixelRect(points, f.contentScale, f.height);
      r.origin.x -= ox;
      r.origin.y -= oy;
      return r;
    };
    TextureDrawInfo info;
    info.framebuffer = fbo->framebuffer;
    info.texture = image_;
    info.texWidth = 1;
    info.texHeight = 1;
    info.viewWidth = static_cast<std::int32_t>(fbo->width);
    info.viewHeight = static_cast<std::int32_t>(fbo->height);
    if (!f.rc0isnull) {
      info.srcX = static_cast<float>(f.rc0src.origin.x);
      info.srcY = static_cast<float>(1 - f.rc0src.origin.y - f.rc0src.size.height);
      info.srcW = static_cast<float>(f.rc0src.size.width);
      info.srcH = static_cast<float>(f.rc0src.size.height);
      setDestination(info, shifted(f.rc0));
      info.mode = 4;
      drawCopyProgram(pc_, info);
    }
    if (!magnifier || !mask_) return;
    // The draws leave frame buffer 0 bound.
    bindFrameBuffer(fbo);
    info.srcX = 0;
    info.srcY = 0;
    info.srcW = 1;
    info.srcH = 1;
    setDestination(info, shifted(f.rc1));
    info.mode = 3;
    info.maskTexture = mask_;
    const CGRect m = shifted(f.rc2);
    info.maskX = static_cast<float>(m.origin.x);
    info.maskY = static_cast<float>(m.origin.y);
    info.maskW = static_cast<float>(m.size.width);
    info.maskH = static_cast<float>(m.size.height);
    // The mask is clear beyond its square, so nothing outside it can change: the scissor
    // spares the fragments of the rest of the (much larger) magnified photo.
    glEnable(GL_SCISSOR_TEST);
    glScissor(static_cast<GLint>(std::floor(m.origin.x)),
              static_cast<GLint>(std::floor(m.origin.y)),
              static_cast<GLsizei>(std::ceil(m.size.width)) + 1,
              static_cast<GLsizei>(std::ceil(m.size.height)) + 1);
    drawMaskProgram(bc_, info);
    glDisable(GL_SCISSOR_TEST);
  }

  static void setDestination(TextureDrawInfo& info, CGRect pixels) {
    info.dstX = static_cast<float>(pixels.origin.x);
    info.dstY = static_cast<float>(pixels.origin.y);
    info.dstW = static_cast<float>(pixels.size.width);
    info.dstH = static_cast<float>(pixels.size.height);
  }

  // What the kept photo layer was drawn from.
  struct BaseKey {
    int width = 0, height = 0;
    float contentScale = 0;
    CGRect rc0{}, rc0src{};
    int rc0isnull = 0;
    unsigned serial = 0;
    bool operator==(const BaseKey& o) const {
      return width == o.width && height == o.height && contentScale == o.contentScale &&
             CGRectEqualToRect(rc0, o.rc0) && CGRectEqualToRect(rc0src, o.rc0src) &&
             rc0isnull == o.rc0isnull && serial == o.serial;
    }
  };

  int maxTextureSize_ = 0;  // the photo's limit
  int maxFrameSide_ = 0;    // GL's own limit, for the frame buffer
  std::uint32_t image_ = 0;
  std::uint32_t mask_ = 0;
  CopyProgram* pc_ = nullptr;
  MaskProgram* bc_ = nullptr;
  FrameBufferObject* fbo_ = nullptr;
  FrameBufferObject* lensFbo_ = nullptr;
  UIImagePtr base_;
  BaseKey baseKey_;
  unsigned serial_ = 0;  // counts photo changes
};

}  // namespace

std::unique_ptr<MagnifierRenderer> makeGLMagnifierRenderer(int textureSideLimit) {
  if (!createGLContexts()) return nullptr;
  auto renderer = std::make_unique<GLMagnifierRenderer>();
  if (!renderer->start(textureSideLimit)) return nullptr;
  return renderer;
}

std::unique_ptr<MagnifierRenderer> makeMagnifierRenderer() {
  if (auto gl = makeGLMagnifierRenderer()) return gl;
  std::printf("EAGL initialize error!\n");
  return makeSoftwareMagnifierRenderer();
}
