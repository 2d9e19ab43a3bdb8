#include "platform/gl/GLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

class EAGLContext {
 public:
  EGLContext handle = EGL_NO_CONTEXT;
};

namespace {

struct ContextPair {
  EGLDisplay display = EGL_NO_DISPLAY;
  EAGLContext primary;
  EAGLContext second;
  // Set last, once the pair is complete: threads that never called createGLContexts read the
  // pair through it.
  std::atomic<bool> ready{false};
  std::string error;
};

// Written once under call_once during start-up, read without a lock afterwards.
ContextPair& contexts() {
  static ContextPair pair;
  return pair;
}

std::once_flag createOnce;
// Guards the primary context: whoever holds it has the context current on their thread.
std::mutex glMutex;
// Whether this thread holds glMutex; only the holder writes its own copy.
thread_local bool glMutexHeldHere = false;

std::string eglErrorText(const char* step) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (EGL error 0x%04x)", step,
                static_cast<unsigned>(eglGetError()));
  return text;
}

// Mesa's software device as a display of the device platform. A surfaceless display is one
// per process: every library that asks for it gets the same handle, and one that initialises
// and terminates it (the web engine probes it so when its first view is made) terminates it
// for us too, contexts and all, after which every eglMakeCurrent fails with EGL_BAD_DISPLAY.
// No other library in the process opens the software device's display.
EGLDisplay softwareDeviceDisplay(PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplay) {
  auto queryDevices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto queryDeviceString = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!queryDevices || !queryDeviceString) return EGL_NO_DISPLAY;
  EGLDeviceEXT devices[16];
  EGLint count = 0;
  if (!queryDevices(16, devices, &count)) return EGL_NO_DISPLAY;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = queryDeviceString(devices[i], EGL_EXTENSIONS);
    if (extensions && std::strstr(extensions, "EGL_MESA_device_software"))
      return getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
  }
  return EGL_NO_DISPLAY;
}

std::string makeContexts(ContextPair& pair) {
  // Neither a window system nor a GPU is needed: Mesa's software rasteriser draws, which is
  // what headless machines have, and gives the same pixels everywhere.
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) return "EGL has no eglGetPlatformDisplayEXT";
  EGLDisplay display = softwareDeviceDisplay(getPlatformDisplay);
  // Without device enumeration, the shared surfaceless display is the one left.
  if (display == EGL_NO_DISPLAY)
    display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return eglErrorText("no EGL display: eglGetPlatformDisplayEXT");
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return eglErrorText("no EGL display: eglInitialize");
  pair.display = display;
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return eglErrorText("eglBindAPI(OpenGL ES)");

  // These displays offer no window configurations: asking for pbuffer support is what makes
  // any configuration match at all.
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_ES2_BIT,
                                     EGL_RED_SIZE,
                                     8,
                                     EGL_GREEN_SIZE,
                                     8,
                                     EGL_BLUE_SIZE,
                                     8,
                                     EGL_ALPHA_SIZE,
                                     8,
                                     EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1)
    return "no EGL configuration for OpenGL ES 2 with RGBA 8888";

  const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  pair.primary.handle = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
  if (pair.primary.handle == EGL_NO_CONTEXT) return eglErrorText("eglCreateContext");
  pair.second.handle = eglCreateContext(display, config, pair.primary.handle, contextAttributes);
  if (pair.second.handle == EGL_NO_CONTEXT) {
    std::string error = eglErrorText("eglCreateContext (shared)");
    eglDestroyContext(display, pair.primary.handle);
    pair.primary.handle = EGL_NO_CONTEXT;
    return error;
  }
  return "";
}

}  // namespace

bool createGLContexts() {
  std::call_once(createOnce, [] {
    ContextPair& pair = contexts();
    pair.error = makeContexts(pair);
    pair.ready.store(pair.error.empty(), std::memory_order_release);
    if (!pair.error.empty())
      std::fprintf(stderr, "OpenGL ES is not available (%s); GL drawing is off.\n",
                   pair.error.c_str());
  });
  return contexts().ready.load(std::memory_order_acquire);
}

const std::string& glContextError() { return contexts().error; }

EAGLContext* lockGLContext() {
  glMutex.lock();
  glMutexHeldHere = true;
  ContextPair& pair = contexts();
  if (!pair.ready.load(std::memory_order_acquire)) return nullptr;
  if (!eglMakeCurrent(pair.display, EGL_NO_SURFACE, EGL_NO_SURFACE, pair.primary.handle)) {
    std::fprintf(stderr, "%s\n", eglErrorText("eglMakeCurrent").c_str());
    return nullptr;
  }
  return &pair.primary;
}

void unlockGLContext() {
  ContextPair& pair = contexts();
  // EGL refuses to make a context current on a second thread while it is still current on
  // the first, so the context must leave this thread before the next holder gets the lock.
  if (pair.ready.load(std::memory_order_acquire))
    eglMakeCurrent(pair.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  glMutexHeldHere = false;
  glMutex.unlock();
}

bool glContextLockedByThisThread() { return glMutexHeldHere; }

EAGLContext* sharedGLContext() {
  ContextPair& pair = contexts();
  return pair.ready.load(std::memory_order_acquire) ? &pair.primary : nullptr;
}
