#include "overlay/engine/RVLExtCompositor.h"

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "overlay/engine/RVLExtInstruction.h"
#include "overlay/engine/RVLExtObj.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLES.h"
#include "platform/gl/GLPrograms.h"
#include "platform/gl/GLTextures.h"
#include "platform/gl/PlaneTextures.h"

namespace {

// Y and Cb/Cr of the blank frame: black at Y 0, no colour.
constexpr std::uint8_t kBlankLuma = 0;
constexpr std::uint8_t kBlankChroma = 128;

// A serial queue: tasks run one at a time, in order, on one thread of its own, started with
// the first task. The label names the thread for debuggers.
class CompositorSerialQueue {
 public:
  explicit CompositorSerialQueue(const char* label) : label_(label) {}
  ~CompositorSerialQueue() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (!thread_.joinable()) return;
    // A task that drops the last reference to its compositor cannot wait for itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  CompositorSerialQueue(const CompositorSerialQueue&) = delete;
  CompositorSerialQueue& operator=(const CompositorSerialQueue&) = delete;

  void async(std::function<void()> task) {
    std::lock_guard<std::mutex> hold(lock_);
    tasks_.push_back(std::move(task));
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { run(); });
      // Thread names are at most 15 characters: the label's end tells the two queues apart.
      const std::string label = label_;
      pthread_setname_np(thread_.native_handle(),
                         label.substr(label.size() > 15 ? label.size() - 15 : 0).c_str());
    }
    wake_.notify_one();
  }

  // Runs the task on the queue and waits for it; on the queue's own thread it runs at once.
  void sync(const std::function<void()>& task) {
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
      task();
      return;
    }
    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool done = false;
    async([&] {
      task();
      std::lock_guard<std::mutex> hold(doneLock);
      done = true;
      doneChanged.notify_all();
    });
    std::unique_lock<std::mutex> hold(doneLock);
    doneChanged.wait(hold, [&] { return done; });
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [&] { return stopping_ || !tasks_.empty(); });
        // Queued work still runs when stopping, so every request gets its answer.
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  const char* label_;
  std::mutex lock_;  // guards tasks_, stopping_, thread_
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// The affine render transform as the converters' 4 x 4 matrix, column by column, applied to
// the row (x, y, 1, 0) of each clip-space corner.
std::array<float, 16> renderMatrix(const CGAffineTransform& t) {
  return {static_cast<float>(t.a),
          static_cast<float>(t.c),
          static_cast<float>(t.tx),
          0.0f,
          static_cast<float>(t.b),
          static_cast<float>(t.d),
          static_cast<float>(t.ty),
          0.0f,
          0.0f,
          0.0f,
          1.0f,
          0.0f,
          0.0f,
          0.0f,
          0.0f,
          1.0f};
}

TextureDrawInfo wholePicture(std::uint32_t texture) {
  TextureDrawInfo info;
  info.texture = texture;
  info.texWidth = info.texHeight = 1;
  info.viewWidth = info.viewHeight = 1;
  info.srcW = info.srcH = 1;
  info.dstW = info.dstH = 1;
  info.mode = 4;
  return info;
}

void fillBlank(CVPixelBuffer& buffer) {
  for (std::size_t plane = 0; plane < buffer.planeCount(); ++plane) {
    const std::uint8_t value = plane == 0 ? kBlankLuma : kBlankChroma;
    const std::size_t bytes =
        static_cast<std::size_t>(buffer.widthOfPlane(plane)) * (plane == 0 ? 1 : 2);
    for (int y = 0; y < buffer.heightOfPlane(plane); ++y) {
      std::memset(buffer.baseAddressOfPlane(plane) + buffer.bytesPerRowOfPlane(plane) * y, value,
                  bytes);
    }
  }
}

bool isNV12(const CVPixelBuffer& buffer) {
  return buffer.pixelFormat() == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange &&
         buffer.planeCount() == 2;
}

}  // namespace

// The rendering queue is declared last so that it stops first: its tasks read the render
// context through the other queue.
struct RVLExtCompositor::Queues {
  CompositorSerialQueue renderContext{"rvlextcompositor.rendercontextqueue"};
  CompositorSerialQueue rendering{"rvlextcompositor.renderingqueue"};
};

// GL side of the compositor: the plane programs, a luma and a chroma plane target of the
// output size, and each track's two source plane textures, all kept from frame to frame and
// made again only when a size changes. Used on the rendering queue, with the GL lock held.
struct RVLExtCompositor::Renderer {
  CGAffineTransform renderTransform = CGAffineTransformIdentity;
  LumaProgram* s_copy = nullptr;
  ChromaProgram* s_uvcopy = nullptr;
  CopyProgram* planeCopy = nullptr;  // plane to plane, for effects that only move a source
  PlaneTarget* lumaTarget = nullptr;
  PlaneTarget* chromaTarget = nullptr;
  std::array<std::array<std::uint32_t, 2>, kTIDMaxTracks> sourceTextures{};

  ~Renderer() {
    LumaProgram* luma = s_copy;
    ChromaProgram* chroma = s_uvcopy;
    CopyProgram* copy = planeCopy;
    PlaneTarget* lumaPlane = lumaTarget;
    PlaneTarget* chromaPlane = chromaTarget;
    auto textures = sourceTextures;
    if (!luma && !chroma && !copy && !lumaPlane && !chromaPlane) return;
    runWithGLLockOrDefer([=] {
      freeLumaProgram(luma);
      freeChromaProgram(chroma);
      freeCopyProgram(copy);
      freePlaneTarget(lumaPlane);
      freePlaneTarget(chromaPlane);
      for (const auto& pair : textures) {
        for (std::uint32_t texture : pair) {
          if (texture != 0) deleteTexture(texture);
        }
      }
    });
  }

  // With the GL lock held.
  bool setUp(std::string* error) {
    if (!planeTexturesAvailable()) {
      *error = "this OpenGL ES has no one- and two-channel textures to draw video planes into";
      return false;
    }
    if (s_copy == nullptr) s_copy = createLumaProgram();
    if (s_uvcopy == nullptr) s_uvcopy = createChromaProgram();
    if (planeCopy == nullptr) planeCopy = createCopyProgram();
    if (s_copy == nullptr || s_uvcopy == nullptr || planeCopy == nullptr || s_copy->program == 0 ||
        s_uvcopy->program == 0 || planeCopy->program == 0) {
      *error = "the video plane programs could not be built";
      return false;
    }
    return true;
  }

  // Plane targets of the output's plane sizes; false (with the reason) when one is not a
  // complete frame buffer.
  bool targetsFor(const CVPixelBuffer& output, std::string* error) {
    const auto fit = [](PlaneTarget*& target, int width, int height, int channels) {
      if (target != nullptr && target->width == static_cast<std::uint32_t>(width) &&
          target->height == static_cast<std::uint32_t>(height)) {
        return;
      }
      freePlaneTarget(target);
      target = createPlaneTarget(static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(height), channels);
    };
    fit(lumaTarget, output.widthOfPlane(0), output.heightOfPlane(0), kLumaPlaneChannels);
    fit(chromaTarget, output.widthOfPlane(1), output.heightOfPlane(1), kChromaPlaneChannels);
    if (lumaTarget == nullptr || chromaTarget == nullptr) {
      std::printf("Failed to make complete framebuffer object %x\n",
                  static_cast<unsigned>(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT));
      *error = "the output frame's planes could not be drawn into (incomplete frame buffer)";
      return false;
    }
    return true;
  }

  // Source track `i`'s planes uploaded into its two plane textures; false when they cannot be.
  bool uploadSource(int i, const CVPixelBuffer& source) {
    auto& textures = sourceTextures[static_cast<std::size_t>(i)];
    for (std::uint32_t& texture : textures) {
      if (texture == 0) texture = createTexture();
    }
    if (!isNV12(source) ||
        !uploadPlaneTexture(textures[0], source.widthOfPlane(0), source.heightOfPlane(0),
                            kLumaPlaneChannels, source.baseAddressOfPlane(0),
                            source.bytesPerRowOfPlane(0)) ||
        !uploadPlaneTexture(textures[1], source.widthOfPlane(1), source.heightOfPlane(1),
                            kChromaPlaneChannels, source.baseAddressOfPlane(1),
                            source.bytesPerRowOfPlane(1))) {
      std::printf("Error at creating the planes of source track %d\n", i);
      return false;
    }
    return true;
  }

  // The RGB texture of source track `i`: its planes uploaded, converted by the track's own
  // converter. 0 when the planes cannot be uploaded.
  std::uint32_t convertSource(int i, const CVPixelBuffer& source, YuvConverter* converter) {
    if (!uploadSource(i, source)) return 0;
    const auto& textures = sourceTextures[static_cast<std::size_t>(i)];
    const std::array<float, 16> matrix = renderMatrix(renderTransform);
    return yuvConverterDraw(converter, textures[0], textures[1], source.widthOfPlane(0),
                            source.heightOfPlane(0), matrix.data());
  }

  // Clears one plane of the output (black, no colour), lets `draw` draw into it and reads it
  // back: false when its frame buffer is incomplete.
  template <class Draw>
  bool drawPlane(PlaneTarget* target, bool luma, CVPixelBuffer& output, std::size_t plane,
                 const Draw& draw) {
    bindPlaneTarget(target);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      std::printf("Failed to make complete framebuffer object %x\n", static_cast<unsigned>(status));
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      return false;
    }
    glDisable(GL_BLEND);
    if (luma) {
      glClearColor(0, 0, 0, 1);
    } else {
      glClearColor(0.5f, 0.5f, 0.5f, 1);
    }
    glClear(GL_COLOR_BUFFER_BIT);
    draw();
    return readPlaneTarget(target, output.baseAddressOfPlane(plane),
                           output.bytesPerRowOfPlane(plane));
  }

  // Draws `picture` into one plane of the output: false when its frame buffer is incomplete.
  bool drawPicturePlane(PlaneTarget* target, bool luma, std::uint32_t picture,
                        CVPixelBuffer& output, std::size_t plane) {
    return drawPlane(target, luma, output, plane, [&] {
      if (picture == 0) return;
      if (luma) {
        drawLumaProgram(s_copy, wholePicture(picture), 1.0f);
      } else {
        drawChromaProgram(s_uvcopy, wholePicture(picture), 1.0f);
      }
    });
  }

  // The output planes copied straight from source track 0's planes through the effect's
  // corners: each output plane samples the source plane of its kind once a pixel, with the
  // same linear filters and edge clamping as the RGB path. Blank when the planes cannot be
  // uploaded.
  bool drawMovedSource(CVPixelBuffer& output, const CVPixelBuffer& source, const float* corners) {
    const bool uploaded = uploadSource(0, source);
    const auto& textures = sourceTextures[0];
    for (std::size_t plane = 0; plane < 2; ++plane) {
      const bool luma = plane == 0;
      if (!drawPlane(luma ? lumaTarget : chromaTarget, luma, output, plane, [&] {
            if (uploaded) drawCopyProgramMapped(planeCopy, textures[plane], corners);
          })) {
        return false;
      }
    }
    return true;
  }

  // One frame; the caller has checked that the first source exists. With the GL lock held by
  // the caller's guard, so every way out releases it.
  bool renderPixelBuffer(CVPixelBuffer& output,
                         const std::array<CVPixelBufferRef, kTIDMaxTracks>& sources,
                         const RVLExtInstruction& instruction, float tt, std::string* error) {
    if (!setUp(error) || !targetsFor(output, error)) return false;
    TID* track = instruction.getTID();
    const RVLExtObjPtr& effect = instruction.obj();
    std::array<float, 8> corners{};
    bool drawn = false;
    if (effect && CGAffineTransformIsIdentity(renderTransform) &&
        effect->sourceCorners(tt, corners.data())) {
      // Started all the same: the effect's frame buffer serves the frame grabber.
      instruction.updatesize(output.widthOfPlane(0), output.heightOfPlane(0));
      drawn = drawMovedSource(output, *sources[0], corners.data());
    } else {
      std::array<std::uint32_t, kTIDMaxTracks> textures{};
      for (int i = 0; i < track->tracknum; ++i) {
        if (sources[static_cast<std::size_t>(i)]) {
          textures[static_cast<std::size_t>(i)] =
              convertSource(i, *sources[static_cast<std::size_t>(i)], track->p[i]);
        }
      }
      instruction.updatesize(output.widthOfPlane(0), output.heightOfPlane(0));
      const std::uint32_t picture =
          effect ? effect->render(textures.data(), track->tracknum, tt) : 0;
      drawn = drawPicturePlane(lumaTarget, true, picture, output, 0) &&
              drawPicturePlane(chromaTarget, false, picture, output, 1);
    }
    if (!drawn) {
      *error = "the output frame could not be drawn (incomplete frame buffer)";
      return false;
    }
    glFlush();
    return true;
  }
};

AVVideoCompositingPtr RVLExtCompositor::make() { return std::make_shared<RVLExtCompositor>(); }

RVLExtCompositor::RVLExtCompositor()
    : queues_(std::make_unique<Queues>()), oglRenderer_(std::make_unique<Renderer>()) {}

RVLExtCompositor::~RVLExtCompositor() {
  // The queues finish what is queued (each request gets its answer) before the renderer goes.
  queues_.reset();
  oglRenderer_.reset();
}

void RVLExtCompositor::renderContextChanged(
    const AVVideoCompositionRenderContextPtr& newRenderContext) {
  queues_->renderContext.sync([&] {
    renderContext_ = newRenderContext;
    renderContextDidChange_.store(true);
  });
}

void RVLExtCompositor::startVideoCompositionRequest(
    const AVAsynchronousVideoCompositionRequestPtr& request) {
  queues_->rendering.async([this, request] {
    if (shouldCancelAllRequests_.load()) {
      request->finishCancelledRequest();
      return;
    }
    std::string error;
    CVPixelBufferRef frame = newRenderedPixelBufferForRequest(*request, &error);
    if (frame) {
      request->finishWithComposedVideoFrame(std::move(frame));
    } else {
      request->finishWithError(error.empty() ? std::string("no frame was composed") : error);
    }
  });
}

void RVLExtCompositor::cancelAllPendingVideoCompositionRequests() {
  shouldCancelAllRequests_.store(true);
  queues_->rendering.async([this] { shouldCancelAllRequests_.store(false); });
}

CVPixelBufferRef RVLExtCompositor::newRenderedPixelBufferForRequest(
    const AVAsynchronousVideoCompositionRequest& request, std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  const auto instruction =
      std::dynamic_pointer_cast<const RVLExtInstruction>(request.videoCompositionInstruction());
  std::array<CVPixelBufferRef, kTIDMaxTracks> sources{};
  TID track;
  if (instruction) {
    track = instruction->track();
    for (int i = 0; i < track.tracknum; ++i) {
      sources[static_cast<std::size_t>(i)] = request.sourceFrameByTrackID(track.trackid[i]);
    }
  }
  AVVideoCompositionRenderContextPtr context;
  queues_->renderContext.sync([&] { context = renderContext_; });
  if (!context) context = request.renderContext();
  CVPixelBufferRef output = context ? context->newPixelBuffer() : nullptr;
  if (!output) {
    why = "the render context gave no output buffer";
    return nullptr;
  }
  if (!isNV12(*output)) {
    why = "the output buffer is not a '420v' frame";
    return nullptr;
  }
  const float tt = static_cast<float>(CMTimeGetSeconds(request.compositionTime()));
  if (!instruction || track.tracknum < 1 || !sources[0]) {
    fillBlank(*output);
    return output;
  }
  if (renderContextDidChange_.exchange(false)) {
    oglRenderer_->renderTransform = CGAffineTransformIdentity;
  }
  RVLGLLock lock;
  if (lock.context() == nullptr) {
    why = "OpenGL ES is not available to compose video frames: " + glContextError();
    return nullptr;
  }
  if (!oglRenderer_->renderPixelBuffer(*output, sources, *instruction, tt, &why)) return nullptr;
  return output;
}
