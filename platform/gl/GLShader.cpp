/*
 * Turns a vertex and a fragment source into one linked GL program, with failures shown as a 0
 * result. Each stage goes through compileShader; loadShaderProgram then attaches both, fixes the
 * attribute locations and links. The shader objects are temporary and are deleted on every way
 * out, so the caller has just the returned program name to look after.
 */
#include "platform/gl/GLShader.h"

#include <cstdio>

#include "platform/gl/GLES.h"
#include "platform/gl/detail/CurrentContext.h"

namespace {

// A longer log is cut: GL writes at most 1023 characters and a terminating null.
constexpr GLsizei kLogSize = 1024;

// A compiled shader, or 0 after printing its log with `label` ("VS" or "FS"); a shader that
// failed is deleted here.
GLuint compileShader(GLenum stage, const char* source, const char* label) {
  GLuint shader = glCreateShader(stage);
  if (shader == 0) {
    std::printf("%s shader error:%s\n", label, "could not create the shader");
    std::fflush(stdout);
    return 0;
  }
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled) return shader;
  char log[kLogSize] = {};
  glGetShaderInfoLog(shader, kLogSize, nullptr, log);
  log[kLogSize - 1] = '\0';
  std::printf("%s shader error:%s\n", label, log);
  std::fflush(stdout);
  glDeleteShader(shader);
  return 0;
}

}  // namespace

std::uint32_t loadShaderProgram(const char* vertexSource, const char* fragmentSource,
                                const char* const* names, const std::uint32_t* indices, int count,
                                int bindVertex) {
  if (!vertexSource || !fragmentSource || !glContextIsCurrent()) return 0;
  const GLuint vertexShader = compileShader(GL_VERTEX_SHADER, vertexSource, "VS");
  if (vertexShader == 0) return 0;
  const GLuint fragmentShader = compileShader(GL_FRAGMENT_SHADER, fragmentSource, "FS");
  if (fragmentShader == 0) {
    // The vertex shader has already compiled by now, so it has to be released before giving up.
    glDeleteShader(vertexShader);
    return 0;
  }
  const GLuint program = glCreateProgram();
  if (program == 0) {
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    return 0;
  }
  glAttachShader(program, vertexShader);
  glAttachShader(program, fragmentShader);
  // Attribute locations take effect at link time, so these binds have to come before
  // glLinkProgram.
  if (bindVertex) glBindAttribLocation(program, 0, "g_vVertex");
  // A null array skips the loop, and a null entry is passed over, which leaves the location of
  // that attribute to the linker.
  for (int i = 0; names && indices && i < count; ++i)
    if (names[i]) glBindAttribLocation(program, indices[i], names[i]);
  glLinkProgram(program);

  GLint logLength = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
  if (logLength > 0) {
    char log[kLogSize] = {};
    glGetProgramInfoLog(program, kLogSize, nullptr, log);
    log[kLogSize - 1] = '\0';
    std::printf("LINK log:%s\n", log);
    std::fflush(stdout);
  }
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  // The program keeps what it needs from the shaders once linked.
  glDeleteShader(vertexShader);
  glDeleteShader(fragmentShader);
  if (!linked) {
    glDeleteProgram(program);
    return 0;
  }
  return program;
}
