#include "overlay/engine/RVLExtObj.h"

#include <mutex>
#include <vector>

#include "platform/gl/GLContext.h"

namespace {

// GL frees handed over by releases on lock-holding threads; run by the next lock holder.
std::mutex pendingLock;  // guards pendingFrees
std::vector<std::function<void()>>& pendingFrees() {
  static std::vector<std::function<void()>> frees;
  return frees;
}

// With the GL lock held.
void runPendingFrees() {
  for (;;) {
    std::vector<std::function<void()>> frees;
    {
      std::lock_guard<std::mutex> hold(pendingLock);
      frees.swap(pendingFrees());
    }
    if (frees.empty()) return;
    for (auto& freeGL : frees) freeGL();
  }
}

}  // namespace

void RVLExtObj::start(int, int) {}

std::uint32_t RVLExtObj::render(const std::uint32_t*, int, float) { return 0; }

void RVLExtObj::end() {}

FrameBufferObject* RVLExtObj::getframe() { return nullptr; }

bool RVLExtObj::sourceCorners(float, float[8]) const { return false; }

void RVLExtObj::release(RVLExtObj* effect) {
  runWithGLLockOrDefer([effect] {
    effect->end();
    delete effect;
  });
}

void runWithGLLockOrDefer(std::function<void()> freeGL) {
  if (glContextLockedByThisThread()) {
    std::lock_guard<std::mutex> hold(pendingLock);
    pendingFrees().push_back(std::move(freeGL));
    return;
  }
  RVLGLLock lock;
  freeGL();
}

RVLGLLock::RVLGLLock() {
  // Made once per process (start-up does it first in the application; tools and tests may not
  // have); later calls return the first outcome at once.
  createGLContexts();
  context_ = lockGLContext();
  runPendingFrees();
}

RVLGLLock::~RVLGLLock() {
  runPendingFrees();
  unlockGLContext();
}

std::size_t pendingGLReleaseCount() {
  std::lock_guard<std::mutex> hold(pendingLock);
  return pendingFrees().size();
}
