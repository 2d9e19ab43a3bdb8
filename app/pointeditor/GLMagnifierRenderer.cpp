// The magnifier drawn with GL on the shared primary context: the photo with the copy program,
// the magnified photo through the circle mask with the mask program, into an off-screen frame
// buffer that is read back as the view's image. Every GL step holds the process-wide GL lock,
// taken once per step and never while already held.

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
    if (f.width <= 0 || f.height <= 0) return nullptr;
    if (f.width > maxFrameSide_ || f.height > maxFrameSide_) return nullptr;
    GLLock lock;
    if (!lock.hasContext()) return nullptr;
    if (!fbo_ || fbo_->width != static_cast<std::uint32_t>(f.width) ||
        fbo_->height != static_cast<std::uint32_t>(f.height)) {
      freeFrameBuffer(fbo_);
      fbo_ = createFrameBuffer(static_cast<std::uint32_t>(f.width),
                               static_cast<std::uint32_t>(f.height));
      if (!fbo_) {
        std::printf("failed to make complete framebuffer object %x\n",
                    static_cast<unsigned>(glCheckFramebufferStatus(GL_FRAMEBUFFER)));
        return nullptr;
      }
    }
    bindFrameBuffer(fbo_);
    glDisable(GL_BLEND);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (image_) {
      TextureDrawInfo info;
      info.framebuffer = fbo_->framebuffer;
      info.texture = image_;
      info.texWidth = 1;
      info.texHeight = 1;
      info.viewWidth = f.width;
      info.viewHeight = f.height;
      if (!f.rc0isnull) {
        info.srcX = static_cast<float>(f.rc0src.origin.x);
        info.srcY = static_cast<float>(1 - f.rc0src.origin.y - f.rc0src.size.height);
        info.srcW = static_cast<float>(f.rc0src.size.width);
        info.srcH = static_cast<float>(f.rc0src.size.height);
        setDestination(info, magnifierPixelRect(f.rc0, f.contentScale, f.height));
        info.mode = 4;
        drawCopyProgram(pc_, info);
      }
      if (f.rctype == 1 && mask_) {
        // The draws leave frame buffer 0 bound.
        bindFrameBuffer(fbo_);
        info.srcX = 0;
        info.srcY = 0;
        info.srcW = 1;
        info.srcH = 1;
        setDestination(info, magnifierPixelRect(f.rc1, f.contentScale, f.height));
        info.mode = 3;
        info.maskTexture = mask_;
        const CGRect m = magnifierPixelRect(f.rc2, f.contentScale, f.height);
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
    }
    return imageFromFrameBuffer(fbo_, 1);
  }

  void release() override {
    if (!pc_ && !bc_ && !fbo_ && !image_ && !mask_) return;
    GLLock lock;
    if (lock.hasContext()) {
      if (image_) deleteTexture(image_);
      if (mask_) deleteTexture(mask_);
      freeCopyProgram(pc_);
      freeMaskProgram(bc_);
      freeFrameBuffer(fbo_);
    }
    image_ = mask_ = 0;
    pc_ = nullptr;
    bc_ = nullptr;
    fbo_ = nullptr;
  }

 private:
  static void setDestination(TextureDrawInfo& info, CGRect pixels) {
    info.dstX = static_cast<float>(pixels.origin.x);
    info.dstY = static_cast<float>(pixels.origin.y);
    info.dstW = static_cast<float>(pixels.size.width);
    info.dstH = static_cast<float>(pixels.size.height);
  }

  int maxTextureSize_ = 0;  // the photo's limit
  int maxFrameSide_ = 0;    // GL's own limit, for the frame buffer
  std::uint32_t image_ = 0;
  std::uint32_t mask_ = 0;
  CopyProgram* pc_ = nullptr;
  MaskProgram* bc_ = nullptr;
  FrameBufferObject* fbo_ = nullptr;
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
