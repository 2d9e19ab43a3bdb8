#pragma once
// Builds a shader program from GLSL ES 1.00 sources. Needs a current GL context.

#include <cstdint>

// Compiles both stages, binds "g_vVertex" to location 0 when `bindVertex` is non-zero and
// then names[i] to indices[i], and links. Returns the program name, or 0 when a stage does
// not compile ("VS shader error:" or "FS shader error:" and the log on standard output), the
// program does not link, or no context is current. A non-empty link log is printed as
// "LINK log:" whether or not the link succeeded. No shader object outlives the call.
std::uint32_t loadShaderProgram(const char* vertexSource, const char* fragmentSource,
                                const char* const* names, const std::uint32_t* indices, int count,
                                int bindVertex);
