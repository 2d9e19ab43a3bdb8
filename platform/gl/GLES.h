#pragma once
// The OpenGL ES 2 declarations with the extensions this layer relies on (BGRA textures and
// read-back, the minimum and maximum blend equations), for code that issues GL calls of its
// own between lockGLContext and unlockGLContext.

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
