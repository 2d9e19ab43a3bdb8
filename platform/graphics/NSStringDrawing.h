#pragma once
// Styled text measured and drawn the platform's way: a string with one set of attributes
// (our stand-in for an attributes dictionary) laid out in a width, wrapping at word
// boundaries, and drawn into the current UIGraphics context. The context's user space is
// taken to be y-down (top-left origin), as in image contexts and views.

#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIFont.h"
#include "platform/graphics/ViewPainter.h"

struct NSShadow {
  CGSize shadowOffset{0, 0};  // points, y down
  CGFloat shadowBlurRadius = 0;
  UIColorPtr shadowColor;  // null: black at a third
};

struct NSTextAttributes {
  UIFontPtr font;  // null: the system font at 12 points
  NSTextAlignment alignment = NSTextAlignmentNatural;
  UIColorPtr foregroundColor;  // null: black
  bool underline = false;
  // Percent of the font's size: 0 fills only; negative fills and outlines; positive outlines
  // only (the glyphs left empty).
  CGFloat strokeWidth = 0;
  UIColorPtr strokeColor;  // null: the foreground colour
  // Slant of the glyphs: 1 leans them 45 degrees to the right, about each line's baseline.
  CGFloat obliqueness = 0;
  std::optional<NSShadow> shadow;
};

// The size the text takes laid out in `size.width` (0 or less: unbounded) with lines from
// their fragments' origins and the font's leading: origin (0, 0), width the widest line,
// height all lines. Zero for empty text.
CGRect NSStringBoundingRect(const std::string& text, CGSize size, const NSTextAttributes& attrs);

// Draws the text laid out in `rect`'s width (its paragraph alignment placing each line), from
// the rectangle's top, into the current UIGraphics context. The context's alpha applies to the
// text as one group (the outline does not darken where it crosses the fill). Nothing without a
// current context or for empty text.
void NSStringDrawInRect(const std::string& text, CGRect rect, const NSTextAttributes& attrs);

// The finished picture of the last text drawn through it (fill, outline and shadow, before the
// context's alpha), kept so that the same text drawn again in the same place only composites
// it: a caption standing still or fading costs a paint, not a layout, a stroke and a blur.
// Every drawing compares the text, the attributes (by value), the rectangle and the context's
// transform, clip, blend mode and antialiasing with what was kept, and draws afresh on any
// difference. Copies start empty. One thread's at a time.
class CachedTextLayer {
 public:
  CachedTextLayer();
  ~CachedTextLayer();
  CachedTextLayer(const CachedTextLayer&);
  CachedTextLayer& operator=(const CachedTextLayer&);

  // How many times the text was drawn afresh into the kept picture.
  int freshDrawings() const;
  // Drops the kept picture (its memory too).
  void clear();

  struct Kept;

 private:
  friend void NSStringDrawInRect(const std::string&, CGRect, const NSTextAttributes&,
                                 CachedTextLayer&);
  std::unique_ptr<Kept> kept_;
  int freshDrawings_ = 0;
};

// As above, the text's finished picture kept in `layer` and reused while nothing it depends on
// changed. With the context's alpha below 1 the picture is the one drawn without the layer; at
// full alpha it is painted as a whole over the context, which may round a pixel by one level
// differently from drawing its parts one over another.
void NSStringDrawInRect(const std::string& text, CGRect rect, const NSTextAttributes& attrs,
                        CachedTextLayer& layer);
