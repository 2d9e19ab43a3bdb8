/*
 * Draws textured rectangles with small OpenGL ES 2 programs that copy, mask, convert between RGB
 * and YUV, cross-fade or transform. A create function builds a record of a program and its uniform
 * locations, the matching draw sets its state from that record and issues one four-vertex strip,
 * and the free function releases it. Copy, mask, luma and chroma draw into the frame buffer the
 * caller has bound; fade, YUV and transform own one and return its texture. The YUV converter
 * wraps a YUV program and remakes it when the size changes. The GL context must be current for
 * these calls.
 */
#include "platform/gl/GLPrograms.h"

#include "platform/gl/GLES.h"
#include "platform/gl/GLShader.h"
#include "platform/gl/detail/TextureSampling.h"

namespace {

// GLSL ES 1.00 throughout: the contexts may be newer, but nothing here needs more.

const char* const kCopyVertex = R"(
attribute vec4 g_vVertex;
varying vec2 g_vVSTexcoord;
void main() {
  gl_Position = vec4(g_vVertex.xy, 0.0, 1.0);
  g_vVSTexcoord = g_vVertex.zw;
}
)";

const char* const kCopyFragment = R"(
precision highp float;
uniform sampler2D g_sImageTexture;
varying vec2 g_vVSTexcoord;
void main() {
  gl_FragColor = texture2D(g_sImageTexture, g_vVSTexcoord);
}
)";

// The mask has coordinates of its own because it covers its own rectangle, which need not match
// the image's.
const char* const kMaskVertex = R"(
attribute vec4 g_vVertex;
attribute vec4 g_vVertex2;
varying vec2 g_vVSTexcoord;
varying vec2 g_vVSTexcoord2;
void main() {
  gl_Position = vec4(g_vVertex.xy, 0.0, 1.0);
  g_vVSTexcoord = g_vVertex.zw;
  g_vVSTexcoord2 = g_vVertex2.xy;
}
)";

// Mask alpha below 0.5 is cut to nothing, while higher values are kept as they are: 0.4 gives
// transparent black, 0.8 gives the colour times 0.8 with alpha 0.8. The result is premultiplied,
// as blend mode 3 expects, and the image's own alpha is ignored.
const char* const kMaskFragment = R"(
precision highp float;
uniform sampler2D g_sImageTexture;
uniform sampler2D g_sMaskTexture;
varying vec2 g_vVSTexcoord;
varying vec2 g_vVSTexcoord2;
void main() {
  float m = texture2D(g_sMaskTexture, g_vVSTexcoord2).a;
  if (m < 0.5) m = 0.0;
  gl_FragColor = vec4(texture2D(g_sImageTexture, g_vVSTexcoord).rgb * m, m);
}
)";

// Video-range luma: black gives 0.0627 (16 of 255) and white 0.257 + 0.504 + 0.098 + 0.0627 =
// 0.9217 (235 of 255). The alpha uniform scales all four channels, so it darkens as well as fades.
const char* const kLumaFragment = R"(
precision highp float;
uniform sampler2D g_sImageTexture;
uniform float alpha;
varying vec2 g_vVSTexcoord;
void main() {
  vec4 source = texture2D(g_sImageTexture, g_vVSTexcoord);
  float y = dot(source.rgb, vec3(0.257, 0.504, 0.098)) + 0.0627;
  gl_FragColor = vec4(y, y, y, source.a) * alpha;
}
)";

// U goes to red and V to green, the channels kYuvFragment reads them from. Each row of weights
// sums to zero, so any grey gives exactly 0.5 in both.
const char* const kChromaFragment = R"(
precision highp float;
uniform sampler2D g_sImageTexture;
uniform float alpha;
varying vec2 g_vVSTexcoord;
void main() {
  vec4 s = texture2D(g_sImageTexture, g_vVSTexcoord);
  float u = -0.148 * s.r - 0.291 * s.g + 0.439 * s.b + 0.5;
  float v = 0.439 * s.r - 0.368 * s.g - 0.071 * s.b + 0.5;
  gl_FragColor = vec4(u, v, 0.0, s.a) * alpha;
}
)";

const char* const kFadeVertex = R"(
attribute vec4 g_vVertex;
attribute vec4 inputTextureCoordinate;
varying vec2 coord;
void main() {
  gl_Position = vec4(g_vVertex.xy, 0.0, 1.0);
  coord = inputTextureCoordinate.xy;
}
)";

// The weights add up to 1: alpha 0.25 shows a quarter of fTexture and three quarters of bTexture,
// and alpha 1 shows fTexture alone.
const char* const kFadeFragment = R"(
precision mediump float;
uniform sampler2D fTexture;
uniform sampler2D bTexture;
uniform highp float alpha;
varying vec2 coord;
void main() {
  gl_FragColor = texture2D(fTexture, coord) * alpha + texture2D(bTexture, coord) * (1.0 - alpha);
}
)";

// The vector stands on the left of the matrix, so each result is its dot product with one matrix
// column, which is four consecutive floats of the uploaded array. With (x, y, 1, 0) as input, the
// third float of a column is the translation and the fourth has no effect. Writing the product the
// other way round would transpose the transform.
const char* const kTransformVertex = R"(
attribute vec4 g_vVertex;
uniform mat4 renderTransform;
varying vec2 texCoordVarying;
void main() {
  vec4 a1 = vec4(g_vVertex.xy, 1.0, 0.0) * renderTransform;
  gl_Position = vec4(a1.x, a1.y, 1.0, 1.0);
  texCoordVarying = g_vVertex.zw;
}
)";

// Undoes the luma and chroma conversions: white arrives as y = 0.9217 - 0.0627 = 0.859 with uv at
// zero, and 1.164 * 0.859 gives 1.0 in each colour channel. The output is always opaque.
const char* const kYuvFragment = R"(
precision highp float;
uniform sampler2D SamplerY;
uniform sampler2D SamplerUV;
varying vec2 texCoordVarying;
void main() {
  float y = texture2D(SamplerY, texCoordVarying).r - 0.0627;
  vec2 uv = texture2D(SamplerUV, texCoordVarying).rg - vec2(0.5, 0.5);
  gl_FragColor = vec4(1.164 * y + 1.596 * uv.y,
                      1.164 * y - 0.813 * uv.y - 0.392 * uv.x,
                      1.164 * y + 2.017 * uv.x,
                      1.0);
}
)";

const char* const kTransformFragment = R"(
precision highp float;
uniform sampler2D SamplerT;
varying vec2 texCoordVarying;
void main() {
  gl_FragColor = texture2D(SamplerT, texCoordVarying);
}
)";

// Pairs the optional second attribute with index 1, the slot where the mask and fade draws supply
// their second array. Without a name the count is 0, so the null entry in names is not counted.
std::uint32_t buildProgram(const char* vertex, const char* fragment,
                           const char* secondAttribute = nullptr) {
  const char* names[] = {secondAttribute};
  const std::uint32_t indices[] = {1};
  return loadShaderProgram(vertex, fragment, names, indices, secondAttribute ? 1 : 0, 1);
}

// Location -1 is what GL itself reports for an unknown uniform, and glUniform calls ignore it
// silently, so a record without a program needs no special case when its locations are looked up.
GLint uniform(std::uint32_t program, const char* name) {
  return program ? glGetUniformLocation(program, name) : -1;
}

// Vertices of the copy-like draws: (x, y, s, t) per corner, one triangle strip.
struct Quad {
  float vertices[16];
};

// Maps destination pixels to clip space and source texels to the 0 to 1 range. In a view 200 wide,
// dstX 50 with dstW 100 gives x from 2 * 50 / 200 - 1 = -0.5 to 2 * 150 / 200 - 1 = 0.5. The view
// and texture sizes are divisors and must not be zero. Corners run bottom left, top left, bottom
// right, top right, the order a strip needs to fill the rectangle; t is not flipped.
Quad quadFor(const TextureDrawInfo& info) {
  const double x0 = 2.0 * info.dstX / info.viewWidth - 1;
  const double x1 = 2.0 * (static_cast<double>(info.dstX) + info.dstW) / info.viewWidth - 1;
  const double y0 = 2.0 * info.dstY / info.viewHeight - 1;
  const double y1 = 2.0 * (static_cast<double>(info.dstY) + info.dstH) / info.viewHeight - 1;
  const double s0 = static_cast<double>(info.srcX) / info.texWidth;
  const double s1 = (static_cast<double>(info.srcX) + info.srcW) / info.texWidth;
  const double t0 = static_cast<double>(info.srcY) / info.texHeight;
  const double t1 = (static_cast<double>(info.srcY) + info.srcH) / info.texHeight;
  const double corners[16] = {x0, y0, s0, t0, x0, y1, s0, t1, x1, y0, s1, t0, x1, y1, s1, t1};
  Quad quad;
  for (int i = 0; i < 16; ++i) quad.vertices[i] = static_cast<float>(corners[i]);
  return quad;
}

// Blend state of the copy and masked-copy modes.
void applyMode(std::int32_t mode) {
  switch (mode) {
    // glClear is not confined to the destination rectangle or the viewport, so these modes also
    // wipe what was drawn earlier around it.
    case 0:
    case 10:
      glDisable(GL_BLEND);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      break;
    // Keeps the larger or smaller value per channel. GL ignores the blend factors for these two
    // equations.
    case 1:
    case 2:
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE);
      glBlendEquation(mode == 1 ? GL_MAX_EXT : GL_MIN_EXT);
      break;
    // Source over destination for premultiplied colour: a source alpha of 0.8 keeps 0.2 of what is
    // there.
    case 3:
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glBlendEquation(GL_FUNC_ADD);
      break;
    // Overwrites the destination rectangle and, unlike mode 0, leaves the rest of the frame buffer
    // as it was.
    case 4:
      glDisable(GL_BLEND);
      break;
    // An unknown mode draws with whatever blend state is current.
    default:
      break;
  }
}

// Blend state persists in the context, so the maximum or minimum equation from modes 1 and 2 would
// otherwise carry over into the next draw that enables blending.
void finishBlend() {
  glDisable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
}

// The unit stays active afterwards, so a following glBindTexture or sampling call acts on the unit
// named last.
void bindTexture(GLenum unit, std::uint32_t texture) {
  glActiveTexture(unit);
  glBindTexture(GL_TEXTURE_2D, texture);
}

// The draws that render into a frame buffer of their own sample their inputs with these.
// Luma and chroma differ only in their fragment stage.
void drawColourSpace(std::uint32_t program, GLint imageTexture, GLint alphaLocation,
                     const TextureDrawInfo& info, float alpha) {
  // Nothing is cleared and the frame buffer is neither chosen nor unbound here: the caller binds
  // the target first and finds it still bound afterwards.
  glDisable(GL_BLEND);
  glUseProgram(program);
  bindTexture(GL_TEXTURE0, info.texture);
  glUniform1i(imageTexture, 0);
  glUniform1f(alphaLocation, alpha);
  const Quad quad = quadFor(info);
  // The vertices are read from client memory when glDrawArrays runs, so the array must outlive
  // that call, and no array buffer may be bound or the pointer would be taken as an offset into
  // it.
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, quad.vertices);
  glEnableVertexAttribArray(0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// The whole viewport showing the whole texture, in quadFor's corner order and (x, y, s, t) layout.
const float kFullFrame[16] = {-1, -1, 0, 0, -1, 1, 0, 1, 1, -1, 1, 0, 1, 1, 1, 1};

// The shared steps of the YUV and transform draws around their program-specific part.
void beginOwnFrame(FrameBufferObject* frameBuffer) {
  bindFrameBuffer(frameBuffer);
  glDisable(GL_BLEND);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

// Expects the program, textures and uniforms to be set already, since it draws at once. Unbinding
// the frame buffer before returning lets the caller sample the texture without reading from the
// surface being drawn to. The texture still belongs to the frame buffer, and the next draw
// overwrites it.
std::uint32_t finishOwnFrame(FrameBufferObject* frameBuffer) {
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, kFullFrame);
  glEnableVertexAttribArray(0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_BLEND);
  return frameBuffer->texture;
}

void deleteProgram(std::uint32_t program) {
  if (program) glDeleteProgram(program);
}

}  // namespace

// A record comes back even when the program is 0; its uniform location is then -1. The mask, luma
// and chroma versions behave alike, so a non-null record does not prove that the shaders were
// built.
CopyProgram* createCopyProgram() {
  auto* record = new CopyProgram{};
  record->program = buildProgram(kCopyVertex, kCopyFragment);
  record->imageTexture = uniform(record->program, "g_sImageTexture");
  return record;
}

// The caller binds the target frame buffer before this call and must bind it again for another
// draw, because it ends with frame buffer 0 bound.
void drawCopyProgram(CopyProgram* program, const TextureDrawInfo& info) {
  if (!program) return;
  applyMode(info.mode);
  Quad quad = quadFor(info);
  if (info.mode == 10) {
    // A quarter turn: the source's bottom edge lands on the destination's left edge.
    float* v = quad.vertices;
    // Corners 0 and 3 between them hold all four source limits, and they are copied out before the
    // loop overwrites them.
    const float s0 = v[2], t0 = v[3], s1 = v[14], t1 = v[15];
    // Going up, s falls from s1 to s0; going right, t rises from t0 to t1. A whole texture
    // therefore gets (1,0), (0,0), (1,1), (0,1). Positions stay put, so the destination needs
    // width and height exchanged to keep the picture's proportions.
    const float turned[8] = {s1, t0, s0, t0, s1, t1, s0, t1};
    for (int corner = 0; corner < 4; ++corner) {
      v[corner * 4 + 2] = turned[corner * 2];
      v[corner * 4 + 3] = turned[corner * 2 + 1];
    }
  }
  glUseProgram(program->program);
  bindTexture(GL_TEXTURE0, info.texture);
  glUniform1i(program->imageTexture, 0);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, quad.vertices);
  glEnableVertexAttribArray(0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  finishBlend();
}

// Always fills the viewport; only the sampled area varies. corners holds four (s, t) pairs in the
// order bottom left, top left, bottom right, top right: 0,0, 0,1, 1,0, 1,1 copies upright and 1,0,
// 1,1, 0,0, 0,1 mirrors left to right.
void drawCopyProgramMapped(CopyProgram* program, std::uint32_t texture, const float corners[8]) {
  if (!program || !corners) return;
  glDisable(GL_BLEND);
  float vertices[16];
  for (int corner = 0; corner < 4; ++corner) {
    vertices[corner * 4] = kFullFrame[corner * 4];
    vertices[corner * 4 + 1] = kFullFrame[corner * 4 + 1];
    vertices[corner * 4 + 2] = corners[corner * 2];
    vertices[corner * 4 + 3] = corners[corner * 2 + 1];
  }
  glUseProgram(program->program);
  bindTexture(GL_TEXTURE0, texture);
  glUniform1i(program->imageTexture, 0);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, vertices);
  glEnableVertexAttribArray(0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void freeCopyProgram(CopyProgram* program) {
  if (!program) return;
  deleteProgram(program->program);
  delete program;
}

MaskProgram* createMaskProgram() {
  auto* record = new MaskProgram{};
  record->program = buildProgram(kMaskVertex, kMaskFragment, "g_vVertex2");
  record->imageTexture = uniform(record->program, "g_sImageTexture");
  record->maskTexture = uniform(record->program, "g_sMaskTexture");
  return record;
}

void drawMaskProgram(MaskProgram* program, const TextureDrawInfo& info) {
  if (!program) return;
  // Keeps out mode 10, which applyMode would answer with a clear although no quarter turn happens
  // here. Modes outside the range draw with the blend state already set.
  if (info.mode >= 0 && info.mode <= 4) applyMode(info.mode);
  glUseProgram(program->program);
  bindTexture(GL_TEXTURE0, info.texture);
  glUniform1i(program->imageTexture, 0);
  bindTexture(GL_TEXTURE1, info.maskTexture);
  glUniform1i(program->maskTexture, 1);
  const Quad quad = quadFor(info);
  // Places the image's rectangle inside the mask's: 0 falls on the mask's left or lower edge and 1
  // on the opposite one, so matching rectangles sample the whole mask. Where the image reaches
  // beyond the mask, the coordinates leave that range and the mask texture's wrap mode decides.
  // maskW and maskH must not be zero.
  const float m0 = (info.dstX - info.maskX) / info.maskW;
  const float m1 = (info.dstX + info.dstW - info.maskX) / info.maskW;
  const float n0 = (info.dstY - info.maskY) / info.maskH;
  const float n1 = (info.dstY + info.dstH - info.maskY) / info.maskH;
  const float maskCoordinates[8] = {m0, n0, m0, n1, m1, n0, m1, n1};
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, quad.vertices);
  glEnableVertexAttribArray(0);
  // Two floats per vertex are enough, as kMaskVertex reads only the xy part of this attribute.
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, maskCoordinates);
  glEnableVertexAttribArray(1);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  finishBlend();
}

void freeMaskProgram(MaskProgram* program) {
  if (!program) return;
  deleteProgram(program->program);
  delete program;
}

LumaProgram* createLumaProgram() {
  auto* record = new LumaProgram{};
  record->program = buildProgram(kCopyVertex, kLumaFragment);
  record->imageTexture = uniform(record->program, "g_sImageTexture");
  record->alpha = uniform(record->program, "alpha");
  return record;
}

// Leaves the caller's frame buffer bound, unlike the copy and mask draws.
void drawLumaProgram(LumaProgram* program, const TextureDrawInfo& info, float alpha) {
  if (!program) return;
  drawColourSpace(program->program, program->imageTexture, program->alpha, info, alpha);
}

void freeLumaProgram(LumaProgram* program) {
  if (!program) return;
  deleteProgram(program->program);
  delete program;
}

ChromaProgram* createChromaProgram() {
  auto* record = new ChromaProgram{};
  record->program = buildProgram(kCopyVertex, kChromaFragment);
  record->imageTexture = uniform(record->program, "g_sImageTexture");
  record->alpha = uniform(record->program, "alpha");
  return record;
}

void drawChromaProgram(ChromaProgram* program, const TextureDrawInfo& info, float alpha) {
  if (!program) return;
  drawColourSpace(program->program, program->imageTexture, program->alpha, info, alpha);
}

void freeChromaProgram(ChromaProgram* program) {
  if (!program) return;
  deleteProgram(program->program);
  delete program;
}

FadeProgram* createFadeProgram(std::uint32_t width, std::uint32_t height) {
  // Made before the record, so that a failure can return null with nothing to release. The YUV and
  // transform versions follow the same order.
  FrameBufferObject* frameBuffer = createFrameBuffer(width, height);
  if (!frameBuffer) return nullptr;
  auto* record = new FadeProgram{};
  record->frameBuffer = frameBuffer;
  record->program = buildProgram(kFadeVertex, kFadeFragment, "inputTextureCoordinate");
  record->foreTexture = uniform(record->program, "fTexture");
  record->backTexture = uniform(record->program, "bTexture");
  record->alpha = uniform(record->program, "alpha");
  return record;
}

std::uint32_t drawFadeProgram(FadeProgram* program, std::uint32_t foreTexture,
                              std::uint32_t backTexture, float alpha) {
  if (!program) return 0;
  glUseProgram(program->program);
  // The strip spans all of clip space with blending off, so this draw overwrites its frame and has
  // no need of a clear.
  glDisable(GL_BLEND);
  bindFrameBuffer(program->frameBuffer);
  bindTexture(GL_TEXTURE0, foreTexture);
  glUniform1i(program->foreTexture, 0);
  bindTexture(GL_TEXTURE1, backTexture);
  glUniform1i(program->backTexture, 1);
  glUniform1f(program->alpha, alpha);
  static const float kPositions[8] = {-1, -1, -1, 1, 1, -1, 1, 1};
  static const float kCoordinates[8] = {0, 0, 0, 1, 1, 0, 1, 1};
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kPositions);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, kCoordinates);
  glEnableVertexAttribArray(1);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
  // Unit 1 is released first so that unit 0 is the active one when the draw ends.
  bindTexture(GL_TEXTURE1, 0);
  bindTexture(GL_TEXTURE0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return program->frameBuffer->texture;
}

void freeFadeProgram(FadeProgram* program) {
  if (!program) return;
  if (program->frameBuffer) {
    // Takes the texture name out of the record first, so freeFrameBuffer does not see the texture
    // that drawFadeProgram returned. The YUV and transform versions leave theirs in place.
    program->frameBuffer->texture = 0;
    freeFrameBuffer(program->frameBuffer);
  }
  deleteProgram(program->program);
  delete program;
}

YuvProgram* createYuvProgram(std::uint32_t width, std::uint32_t height) {
  FrameBufferObject* frameBuffer = createFrameBuffer(width, height);
  if (!frameBuffer) return nullptr;
  auto* record = new YuvProgram{};
  record->frameBuffer = frameBuffer;
  record->program = buildProgram(kTransformVertex, kYuvFragment);
  record->samplerY = uniform(record->program, "SamplerY");
  record->samplerUV = uniform(record->program, "SamplerUV");
  record->renderTransform = uniform(record->program, "renderTransform");
  return record;
}

std::uint32_t drawYuvProgram(YuvProgram* program, std::uint32_t lumaTexture,
                             std::uint32_t chromaTexture, const float* renderTransform) {
  if (!program || !renderTransform) return 0;
  beginOwnFrame(program->frameBuffer);
  glUseProgram(program->program);
  bindTexture(GL_TEXTURE0, lumaTexture);
  // Takes no texture argument, so it has to follow the bind and come before the next unit is
  // selected.
  setLinearClampSampling();
  glUniform1i(program->samplerY, 0);
  bindTexture(GL_TEXTURE1, chromaTexture);
  setLinearClampSampling();
  glUniform1i(program->samplerUV, 1);
  // Takes 16 floats in the layout kTransformVertex describes: the x terms in the first four and
  // the y terms in the next four. OpenGL ES 2 accepts only GL_FALSE for the transpose argument.
  glUniformMatrix4fv(program->renderTransform, 1, GL_FALSE, renderTransform);
  return finishOwnFrame(program->frameBuffer);
}

void freeYuvProgram(YuvProgram* program) {
  // The converter passes null here before its first draw and after a failed create.
  if (!program) return;
  deleteProgram(program->program);
  freeFrameBuffer(program->frameBuffer);
  delete program;
}

TransformProgram* createTransformProgram(std::uint32_t width, std::uint32_t height) {
  FrameBufferObject* frameBuffer = createFrameBuffer(width, height);
  if (!frameBuffer) return nullptr;
  auto* record = new TransformProgram{};
  record->frameBuffer = frameBuffer;
  record->program = buildProgram(kTransformVertex, kTransformFragment);
  record->samplerT = uniform(record->program, "SamplerT");
  record->renderTransform = uniform(record->program, "renderTransform");
  return record;
}

std::uint32_t drawTransformProgram(TransformProgram* program, std::uint32_t texture,
                                   const CGAffineTransform* transform) {
  if (!program || !transform) return 0;
  beginOwnFrame(program->frameBuffer);
  glUseProgram(program->program);
  bindTexture(GL_TEXTURE0, texture);
  setLinearClampSampling();
  glUniform1i(program->samplerT, 0);
  // A braced float array rejects an implicit narrowing from a wider CGFloat, hence the explicit
  // casts.
  const auto f = [](CGFloat value) { return static_cast<float>(value); };
  // The first four floats give x' = a*x + c*y + tx and the next four y' = b*x + d*y + ty. Units
  // are those of clip space, where the frame is 2 wide: an otherwise identity transform with tx
  // 0.5 moves the left edge from -1 to -0.5, a quarter of the width.
  const float matrix[16] = {f(transform->a),
                            f(transform->c),
                            f(transform->tx),
                            0,
                            f(transform->b),
                            f(transform->d),
                            f(transform->ty),
                            0,
                            0,
                            0,
                            1,
                            0,
                            0,
                            0,
                            0,
                            1};
  glUniformMatrix4fv(program->renderTransform, 1, GL_FALSE, matrix);
  return finishOwnFrame(program->frameBuffer);
}

void freeTransformProgram(TransformProgram* program) {
  if (!program) return;
  deleteProgram(program->program);
  freeFrameBuffer(program->frameBuffer);
  delete program;
}

// Makes no GL call; the program and its frame buffer wait for the first draw, when the size is
// known.
YuvConverter* createYuvConverter() { return new YuvConverter{}; }

std::uint32_t yuvConverterDraw(YuvConverter* converter, std::uint32_t lumaTexture,
                               std::uint32_t chromaTexture, int width, int height,
                               const float* renderTransform) {
  if (!converter) return 0;
  // The program is kept while the size stays the same, since its frame buffer is made for one
  // size. A change from 640 by 480 to 1280 by 720 frees the old one first, so a texture name
  // returned earlier must not be used after that.
  if (!converter->created || width != converter->width || height != converter->height) {
    freeYuvProgram(converter->program);
    converter->program =
        createYuvProgram(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    // A size that could not be made is tried again on the next draw.
    converter->created = converter->program ? 1 : 0;
    converter->width = width;
    converter->height = height;
  }
  // After a failed create the program is null, and drawYuvProgram turns that into a result of 0.
  return drawYuvProgram(converter->program, lumaTexture, chromaTexture, renderTransform);
}

// Also frees the frame buffer behind the last returned texture, so callers must be done with that
// texture first.
void freeYuvConverter(YuvConverter* converter) {
  if (!converter) return;
  freeYuvProgram(converter->program);
  delete converter;
}
