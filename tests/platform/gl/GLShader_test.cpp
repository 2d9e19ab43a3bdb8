#include "platform/gl/GLShader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/gl/GLTestSupport.h"

namespace {

using GLShaderTest = GLTest;

const char* const kVertex =
    "attribute vec4 g_vVertex;\n"
    "attribute vec2 g_vOther;\n"
    "varying vec2 v;\n"
    "void main() { v = g_vOther + g_vVertex.zw; gl_Position = vec4(g_vVertex.xy, 0.0, 1.0); }\n";
const char* const kFragment =
    "precision highp float;\n"
    "varying vec2 v;\n"
    "void main() { gl_FragColor = vec4(v, 0.0, 1.0); }\n";

// Shader objects that exist among the first names GL hands out; failures must not add any.
int liveShaders() {
  int count = 0;
  for (GLuint name = 1; name < 2000; ++name) count += glIsShader(name) ? 1 : 0;
  return count;
}

int countOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

TEST_F(GLShaderTest, BindsTheVertexAttributeAtZeroAndTheNamedOnes) {
  const char* names[] = {"g_vOther"};
  const std::uint32_t indices[] = {1};
  const std::uint32_t program = loadShaderProgram(kVertex, kFragment, names, indices, 1, 1);
  ASSERT_NE(program, 0u);
  EXPECT_EQ(glGetAttribLocation(program, "g_vVertex"), 0);
  EXPECT_EQ(glGetAttribLocation(program, "g_vOther"), 1);
  GLint attached = -1;
  glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(attached, 2);  // flagged for deletion, gone with the program
  glDeleteProgram(program);
}

// Each failure gives 0, prints exactly one line of the expected kind, and leaves no shader
// object behind.
TEST_F(GLShaderTest, FailuresReturnZeroWithOneLogLineAndLeakNoShader) {
  const char* const brokenSyntax = "void main() { gl_Position = vec4(1.0 }\n";
  // Both stages compile, but the fragment stage reads a varying the vertex stage never writes.
  const char* const unmatchedVarying =
      "precision highp float;\nvarying vec3 missing;\n"
      "void main() { gl_FragColor = vec4(missing, 1.0); }\n";
  struct Case {
    const char* vertex;
    const char* fragment;
    const char* line;
  };
  const Case cases[] = {{brokenSyntax, kFragment, "VS shader error:"},
                        {kVertex, brokenSyntax, "FS shader error:"},
                        {kVertex, unmatchedVarying, "LINK log:"}};
  const int before = liveShaders();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing::internal::CaptureStdout();
    const std::uint32_t program = loadShaderProgram(c.vertex, c.fragment, nullptr, nullptr, 0, 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(program, 0u);
    EXPECT_EQ(printed.rfind(c.line, 0), 0u) << printed;
    EXPECT_EQ(countOf(printed, "shader error:") + countOf(printed, "LINK log:"), 1) << printed;
    EXPECT_EQ(liveShaders(), before);
  }
}

}  // namespace
