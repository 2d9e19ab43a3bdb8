#pragma once
// The process-wide pair of OpenGL ES 2 contexts and the one lock every GL user takes.
//
// The contexts render off-screen only (into frame buffers); they need no window and no
// display server. A context can be current on one thread at a time, so every user of the
// primary context, the main thread included, brackets its GL calls with lockGLContext and
// unlockGLContext. The lock is not recursive: never take it while holding it.

#include <string>

// The platform's rendering context, opaque to callers.
class EAGLContext;

// Creates the primary context and a second one sharing its objects, once per process; later
// calls keep the first pair and return the first outcome. False when GL is not available
// (no EGL display, no suitable configuration, no context): the reason is printed to standard
// error once and kept in glContextError(), and every GL helper then returns null or 0.
bool createGLContexts();
// Why the contexts could not be made; empty when they were (or were not attempted yet).
const std::string& glContextError();

// Locks the GL mutex and makes the primary context current on the calling thread; returns
// the primary context, or null when there is no GL (the mutex is locked all the same, so
// calls still pair).
EAGLContext* lockGLContext();
// Releases the primary context from the calling thread (so another thread can make it
// current), then unlocks the mutex.
void unlockGLContext();
// Whether the calling thread holds the GL lock now. Code that may run either way (a release
// that frees GL objects) asks instead of taking the lock a second time.
bool glContextLockedByThisThread();
// The primary context, without locking; null before createGLContexts or without GL.
EAGLContext* sharedGLContext();
