#pragma once
// What another library in the process does to EGL: the web engine, when its first view is
// made, opens the surfaceless platform's display (one per process, the same handle for every
// caller), initialises it to look at it and terminates it again. Whatever shared that display
// loses its contexts.

#include <EGL/egl.h>
#include <EGL/eglext.h>

// Opens, initialises and terminates the process's surfaceless display; false when there is
// none to probe.
inline bool probeAndTerminateSharedSurfacelessDisplay() {
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) return false;
  EGLDisplay display =
      getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return false;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return false;
  return eglTerminate(display) == EGL_TRUE;
}
