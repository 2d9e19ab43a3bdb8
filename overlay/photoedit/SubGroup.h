#pragma once
// One caption (a line or paragraph of text) drawn into a context of a given render size, styled
// by a caption style record: font, colour, outline, slant, underline, shadow, an optional box
// behind the text and one of nine places. The drawing takes an animation kind and its progress
// so that a caption can fade, slide in from a side, type itself out or zoom. Nothing in the
// editor draws captions yet; the group is complete on its own.
//
// The style record and colour are in namespace `caption`: the platform already has a
// `TextStyle` (a label's text style).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/NSStringDrawing.h"

namespace caption {

struct colorbase {
  float r = 0, g = 0, b = 0;
};

// A fixed record, as stored with a caption.
struct TextStyle {
  std::int32_t alignment = 0;  // the place: see SubGroup's table
  float margin = 0;            // distance from the top or bottom edge, in font sizes
  float fsize = 0;             // the font size is the render width divided by this
  colorbase color;             // text colour, opaque
  std::int32_t isstroke = 0;
  std::int32_t isitaly = 0;
  std::int32_t isunderline = 0;
  std::int32_t ishadow = 0;
  float fshadow = 0;     // shadow blur, percent of the font size
  float shadowoffx = 0;  // shadow offset, percent of the font size
  float shadowoffy = 0;
  float fstroke = 0;  // outline width, percent of the font size
  std::int32_t isbackground = 0;
  colorbase backcolor;
  float backalpha = 0;
  colorbase strokecolor;
  colorbase shadowcolor;
  // How long the caption shows and how it comes and goes; the caller turns these into the kind
  // and progress it draws with.
  float maxdur = 0;
  std::int32_t animateinstyle = 0;
  std::int32_t animateoutstyle = 0;
  float animateindur = 0;
  float animateoutdur = 0;
  char fontname[128] = {};  // UTF-8, NUL-terminated unless it fills all 128 bytes
};

// Animation kinds (the low 8 bits of the kind argument); bit 8 makes typing show the end.
enum CaptionAnimation : int {
  kCaptionFade = 0,
  kCaptionFromLeft = 1,
  kCaptionFromRight = 2,
  kCaptionFromTop = 3,
  kCaptionFromBottom = 4,
  kCaptionTyping = 5,
  kCaptionZoom = 6,
};
inline constexpr int kCaptionTypingFromEnd = 256;

// The font name as stored: at most its 128 bytes, cut at the first NUL and to whole UTF-8
// characters.
std::string captionFontName(const TextStyle& style);

// The style's font at `size` points: the named installed font, else the bold system font.
UIFontPtr captionFont(const TextStyle& style, float size);

// The attributes for a style at a render width: font (size = width / fsize), paragraph
// alignment from the place, colour, and as asked underline, outline (when fstroke > 0; the
// platform's negative width outlines and fills), slant and shadow. `fontSize` receives the
// font's size. Nothing (refused) when fsize is not a positive finite number or the width is
// not positive.
std::optional<NSTextAttributes> textAttributesForStyle(const TextStyle& style, float* fontSize,
                                                       float renderWidth);

// Where a caption goes: the box behind it and the rectangle the text is drawn in.
struct CaptionPlacement {
  CGRect box;
  CGRect text;
};
// For a text block of `textBounds` (from the bounding rectangle) with font size `f`.
CaptionPlacement captionPlacement(int alignment, float margin, CGSize render, float f,
                                  CGRect textBounds, int kind, float ratio);

// The part of `text` typing shows at `ratio`: round(characters x ratio) whole characters from
// the start (or the end), none below one. Invalid UTF-8 bytes count as one character each.
std::string captionTypedText(const std::string& text, float ratio, bool fromEnd);

class SubGroup {
 public:
  // Null (refused) when the style's font-size divisor is not a positive finite number or the
  // render size is not positive.
  static std::shared_ptr<SubGroup> initWithStyle(CGSize renderSize, const TextStyle& style);
  SubGroup(CGSize renderSize, const TextStyle& style, NSTextAttributes attributes, float ftsize);

  // Draws `text` (UTF-8) into `con`, a context whose user space is y-down over the render size,
  // with animation `anitype` at progress `aniratio` (0 to 1). Nothing when the wrap width (the
  // render width less two font sizes) is not positive. A caption that fades or types keeps its
  // finished text (outline and shadow included) from one frame to the next and redraws it only
  // when the shown text, the style, the size or the context's scale changed.
  void drawText(const std::string& text, const CGContextRef& con, int anitype, float aniratio);
  // How many times the kept text was drawn afresh.
  int freshTextDrawings() const { return layer_.freshDrawings(); }

  CGSize renderSize() const { return renderSize_; }
  void setRenderSize(CGSize size) { renderSize_ = size; }
  const TextStyle& style() const { return style_; }
  void setStyle(const TextStyle& style) { style_ = style; }
  const NSTextAttributes& dict() const { return dict_; }
  float ftsize() const { return ftsize_; }

 private:
  CGSize renderSize_;
  TextStyle style_;
  NSTextAttributes dict_;
  float ftsize_;
  CachedTextLayer layer_;
  // The last measured text in the style's own font and its bounds.
  std::string measured_;
  double measuredWrap_ = 0;
  CGRect measuredBounds_ = CGRectZero;
};

}  // namespace caption
