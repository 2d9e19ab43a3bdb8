/*
 * Asks EGL for the thread's current context instead of tracking it here.
 */
#include "platform/gl/detail/CurrentContext.h"

#include <EGL/egl.h>

bool glContextIsCurrent() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }
