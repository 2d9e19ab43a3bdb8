#pragma once
// The effect-object contract of the video effects engine. An effect turns the RGBA textures of
// one output frame's source frames into the output picture. Every call of start and render
// comes with the GL lock held and the primary context current: the compositor takes the lock
// once per frame, the frame grabber around its one frame.
//
// Effects own GL objects, so their release must free them with the lock held. A release may
// happen on any thread, including one that holds the lock already (a renderer dropping the
// last reference of an item in the middle of a frame); the lock is not recursive, so such a
// release hands its GL frees to the next holder of the lock instead of deadlocking. That is
// why effects are made with RVLExtObj::make, whose deleter does this, and why engine code
// takes the lock through RVLGLLock, which runs what was handed over.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/gl/GLTextures.h"

class EAGLContext;

class RVLExtObj {
 public:
  virtual ~RVLExtObj() = default;
  RVLExtObj(const RVLExtObj&) = delete;
  RVLExtObj& operator=(const RVLExtObj&) = delete;

  // Makes the GL resources for output frames of width x height pixels. Effects with a started
  // flag ignore a second start, whatever its size.
  virtual void start(int width, int height);
  // One output frame: `textures` are the RGBA textures of the source frames in the
  // instruction's track order (0 for a track with no frame at this time), `txtnum` of them;
  // `tt` is the composition time in seconds. The result holds the picture until the next
  // render or end; 0 when there is none.
  virtual std::uint32_t render(const std::uint32_t* textures, int txtnum, float tt);
  // Frees what start made; the effect may be started again afterwards.
  virtual void end();
  // The frame buffer the frame grabber reads back (for the crop effect the output frame);
  // null when the effect has none or is not started.
  virtual FrameBufferObject* getframe();
  // Only for effects whose output frame is source track 0 cropped, scaled, turned or mirrored,
  // and nothing else: where the output's corners read that source's stored frame at `tt`, as
  // texture coordinates in the order of drawCopyProgramMapped, into `corners`. The compositor
  // then draws the output planes straight from the source planes (no RGB pictures, no render),
  // which costs a fraction of the general path. False (the default): the effect renders.
  virtual bool sourceCorners(float tt, float corners[8]) const;

  // A new effect of type T whose release ends it under the GL lock, or hands that to the next
  // lock holder when the releasing thread holds the lock.
  template <class T, class... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    T* effect = new T(std::forward<Args>(args)...);
    effect->releasesUnderLock_ = true;
    return std::shared_ptr<T>(effect, &RVLExtObj::release);
  }
  // Whether this effect was made by make: only those may be given to an instruction, as only
  // their release frees their GL objects.
  bool releasesUnderLock() const { return releasesUnderLock_; }

 protected:
  RVLExtObj() = default;

 private:
  static void release(RVLExtObj* effect);
  bool releasesUnderLock_ = false;
};

using RVLExtObjPtr = std::shared_ptr<RVLExtObj>;

// Runs `freeGL` with the GL lock held: at once, taking the lock, on a thread that does not
// hold it; otherwise later, by the next RVLGLLock or release that takes the lock (or by the
// current holder's RVLGLLock when it lets go). Never takes the lock twice.
void runWithGLLockOrDefer(std::function<void()> freeGL);

// The GL lock for engine work, as a scope guard: taking it makes the primary context current
// and runs the GL frees that releases left behind; letting go runs those handed over while it
// was held. Must not be taken by a thread that holds the lock.
class RVLGLLock {
 public:
  RVLGLLock();
  ~RVLGLLock();
  RVLGLLock(const RVLGLLock&) = delete;
  RVLGLLock& operator=(const RVLGLLock&) = delete;
  // The primary context; null without GL (the lock is held all the same).
  EAGLContext* context() const { return context_; }

 private:
  EAGLContext* context_ = nullptr;
};

// How many GL frees wait for the next lock holder (for tests).
std::size_t pendingGLReleaseCount();
