/*
 * Turns a caption style into text attributes once, then draws captions with them frame by frame.
 * initWithStyle refuses unusable sizes before a group exists; drawText repairs the text, measures
 * it, asks captionPlacement for the two rectangles and draws the box first, the text over it.
 * Margin, shadow and box padding scale with the font size, itself derived from the render width.
 * The last measurement and the kept text layer stay in the group between calls, so drawing changes
 * its state.
 */
#include "overlay/photoedit/SubGroup.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/graphics/UIGraphics.h"

namespace caption {
namespace {

// The length of the UTF-8 character starting at `s[i]`, or 0 when the bytes there are not one.
std::size_t characterLength(const std::string& s, std::size_t i) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // tests below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  std::size_t length;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF)
    length = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    length = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    length = 4;
  else
    return 0;
  // Must come before the continuation bytes are read; the later tests of byte i + 1 rely on it
  // too.
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (c == 0xE0 && byte(i + 1) < 0xA0) return 0;
  if (c == 0xED && byte(i + 1) >= 0xA0) return 0;
  if (c == 0xF0 && byte(i + 1) < 0x90) return 0;
  if (c == 0xF4 && byte(i + 1) >= 0x90) return 0;
  return length;
}

// The text as whole characters: an invalid byte becomes U+FFFD, so the layout never sees a
// broken sequence and every character boundary is one.
std::string validUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = characterLength(text, i);
    if (length == 0) {
      // Only one byte is skipped, so a good character right after a broken one survives: E2 82 41
      // gives two U+FFFD and then "A".
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

// Codes 0 to 2 and 3 to 5 are left, centre and right in two rows. captionPlacement takes the row
// and the box's column from the same codes, so the two must change together.
NSTextAlignment paragraphAlignment(int code) {
  switch (code) {
    case 0:
    case 3:
      return NSTextAlignmentLeft;
    case 2:
    case 5:
      return NSTextAlignmentRight;
    case 1:
    case 4:
    case 6:
      return NSTextAlignmentCenter;
    default:
      return NSTextAlignmentRight;
  }
}

UIColorPtr opaque(const colorbase& c) { return UIColor::colorWithRed(c.r, c.g, c.b, 1); }

}  // namespace

std::string captionFontName(const TextStyle& style) {
  // The bound matters: a name that fills the whole array has no NUL to stop at.
  const std::size_t length = strnlen(style.fontname, sizeof style.fontname);
  const std::string raw(style.fontname, length);
  // Keep whole characters only: a name cut by the record's size loses its broken tail.
  std::size_t end = 0;
  while (end < raw.size()) {
    const std::size_t step = characterLength(raw, end);
    if (step == 0) break;
    end += step;
  }
  return raw.substr(0, end);
}

UIFontPtr captionFont(const TextStyle& style, float size) {
  if (UIFontPtr font = UIFont::installedFontWithName(captionFontName(style), size)) return font;
  return UIFont::boldSystemFontOfSize(size);
}

std::optional<NSTextAttributes> textAttributesForStyle(const TextStyle& style, float* fontSize,
                                                       float renderWidth) {
  // Written as !(x > 0) rather than x <= 0 so that NaN is refused as well.
  if (!(style.fsize > 0) || !std::isfinite(style.fsize) || !(renderWidth > 0) ||
      !std::isfinite(renderWidth)) {
    return std::nullopt;
  }
  NSTextAttributes attrs;
  // A width of 1280 with fsize 20 gives 64 points. The size is then read back from the font, so
  // the percentages below follow the font in use.
  attrs.font = captionFont(style, renderWidth / style.fsize);
  const float size = static_cast<float>(attrs.font->pointSize());
  if (fontSize) *fontSize = size;
  attrs.alignment = paragraphAlignment(style.alignment);
  attrs.foregroundColor = opaque(style.color);
  attrs.underline = style.isunderline != 0;
  if (style.isstroke && style.fstroke > 0) {
    // The platform's width is a percent of the font size; negative outlines and fills.
    attrs.strokeWidth = -style.fstroke * size / 100;
    attrs.strokeColor = opaque(style.strokecolor);
  }
  if (style.isitaly) attrs.obliqueness = 1;
  if (style.ishadow) {
    NSShadow shadow;
    // Percentages become lengths here: an offset of 5 at 64 points is 3.2.
    shadow.shadowBlurRadius = style.fshadow * size / 100;
    shadow.shadowColor = opaque(style.shadowcolor);
    shadow.shadowOffset = CGSizeMake(style.shadowoffx * size / 100, style.shadowoffy * size / 100);
    attrs.shadow = shadow;
  }
  return attrs;
}

// Example: render 1280 x 720, f 64, text 400 x 80, code 1, margin 1. y is 720 - 80 - 64 = 576 and
// boxX is 640 - 32 - 200 = 408; the box is then 464 wide, from 408 to 872, centred on 640.
CaptionPlacement captionPlacement(int code, float margin, CGSize render, float f, CGRect textBounds,
                                  int kind, float ratio) {
  const double w = render.width, h = render.height;
  const double tw = textBounds.size.width, th = textBounds.size.height;
  double y;
  if (code >= 3 && code <= 5) {
    y = margin * f;
  } else if (code >= 0 && code <= 2) {
    y = h - th - margin * f;
  } else {
    y = h / 2 - th / 2;
  }
  double boxX;
  if (code == 0 || code == 3) {
    boxX = f / 2.0;
  } else if (code == 2 || code == 5) {
    boxX = w - f - tw - f / 2.0;
  } else {
    boxX = static_cast<float>(w / 2 - f / 2.0 - tw / 2);
  }
  // The same for each column: the text rectangle spans the full wrap width, and the paragraph
  // alignment moves the lines inside it.
  double textX = textBounds.origin.x + f;
  // The part of the slide still to go. At ratio 0.25 a caption from the left stands 0.75 x 1280 =
  // 960 to the left of its final place; at 1 the shift is zero. Box and text must shift by the
  // same amount to stay together.
  const double d = 1 - ratio;
  switch (kind) {
    case kCaptionFromLeft:
      boxX -= d * w;
      textX -= d * w;
      break;
    case kCaptionFromRight:
      boxX += d * w;
      textX += d * w;
      break;
    case kCaptionFromTop:
      y -= d * h;
      break;
    case kCaptionFromBottom:
      y += d * h;
      break;
    default:
      break;
  }
  // The box reaches half a font size beyond the text block on each side.
  return {CGRectMake(boxX, y - f / 2.0, tw + f, th + f), CGRectMake(textX, y, w - 2.0 * f, th)};
}

std::string captionTypedText(const std::string& text, float ratio, bool fromEnd) {
  const std::string valid = validUtf8(text);
  std::vector<std::size_t> starts;
  // Ends only because the text was repaired first: on an invalid byte characterLength gives 0 and
  // the loop would stand still.
  for (std::size_t i = 0; i < valid.size(); i += characterLength(valid, i)) starts.push_back(i);
  if (!std::isfinite(ratio)) return {};
  const double wanted = std::round(static_cast<double>(starts.size()) * ratio);
  // Also catches negative ratios, which must not reach the conversion to an unsigned size below.
  if (wanted < 1) return {};
  // Ratios above 1 are capped at the whole text. Five characters at 0.5 round from 2.5 to 3; from
  // the end that starts at starts[2].
  const std::size_t n = std::min(starts.size(), static_cast<std::size_t>(wanted));
  // Handled first because starts[n] would lie past the end of the list.
  if (n == starts.size()) return valid;
  return fromEnd ? valid.substr(starts[starts.size() - n]) : valid.substr(0, starts[n]);
}

std::shared_ptr<SubGroup> SubGroup::initWithStyle(CGSize renderSize, const TextStyle& style) {
  if (!(renderSize.width > 0) || !(renderSize.height > 0) || !std::isfinite(renderSize.width) ||
      !std::isfinite(renderSize.height)) {
    return nullptr;
  }
  float size = 0;
  std::optional<NSTextAttributes> attrs =
      textAttributesForStyle(style, &size, static_cast<float>(renderSize.width));
  if (!attrs) return nullptr;
  return std::make_shared<SubGroup>(renderSize, style, std::move(*attrs), size);
}

SubGroup::SubGroup(CGSize renderSize, const TextStyle& style, NSTextAttributes attributes,
                   float ftsize)
    : renderSize_(renderSize), style_(style), dict_(std::move(attributes)), ftsize_(ftsize) {}

void SubGroup::drawText(const std::string& text, const CGContextRef& con, int anitype,
                        float aniratio) {
  const double w = renderSize_.width;
  const float f = ftsize_;
  const double wrapWidth = w - 2.0 * f;
  // Returns before the context is pushed, so pushes and pops stay paired.
  if (!con || !(wrapWidth > 0)) return;
  const int kind = anitype & 0xFF;
  // A progress that is not finite draws the caption as finished.
  const float ratio = std::isfinite(aniratio) ? aniratio : 1;
  const std::string whole = validUtf8(text);

  UIGraphicsPushContext(con);
  // Set ahead of both drawings, so box and text fade together.
  if (kind == kCaptionFade) CGContextSetAlpha(con, ratio);
  // A copy, so that the zoom's font does not stay in the group's attributes.
  NSTextAttributes attrs = dict_;
  if (kind == kCaptionZoom) {
    // At least one point, so progress 0 still asks for a usable font. With width 1280 and fsize
    // 20, half progress gives 32 points, while margin and padding keep using the full size f.
    const double size = std::max(1.0, w / style_.fsize * ratio);
    attrs.font = captionFont(style_, static_cast<float>(size));
  }
  CGRect bounds;
  // The zoom's font changes with progress, so its bounds bypass the kept measurement and leave it
  // valid for the other kinds.
  if (kind == kCaptionZoom) {
    bounds = NSStringBoundingRect(whole, CGSizeMake(wrapWidth, 0), attrs);
  } else {
    // The style's font: the same text measures the same until the render size changes.
    if (whole != measured_ || measuredWrap_ != wrapWidth) {
      measuredBounds_ = NSStringBoundingRect(whole, CGSizeMake(wrapWidth, 0), attrs);
      measured_ = whole;
      measuredWrap_ = wrapWidth;
    }
    bounds = measuredBounds_;
  }
  const CaptionPlacement place =
      captionPlacement(style_.alignment, style_.margin, renderSize_, f, bounds, kind, ratio);
  if (style_.isbackground) {
    CGContextSetRGBFillColor(con, style_.backcolor.r, style_.backcolor.g, style_.backcolor.b,
                             style_.backalpha);
    CGContextFillRect(con, place.box);
  }
  std::string shown = whole;
  // Placement was worked out from the whole text, so the box has its full size from the first
  // typed character on.
  if (kind == kCaptionTyping) {
    shown = captionTypedText(whole, ratio, (anitype & kCaptionTypingFromEnd) != 0);
  }
  if (!shown.empty()) {
    // Fading and typing leave the text where it is: its finished picture is kept.
    if (kind == kCaptionFade || kind == kCaptionTyping) {
      NSStringDrawInRect(shown, place.text, attrs, layer_);
    } else {
      NSStringDrawInRect(shown, place.text, attrs);
    }
  }
  // Popping only changes which context is current; the alpha would otherwise stay on the caller's
  // context.
  if (kind == kCaptionFade) CGContextSetAlpha(con, 1);
  UIGraphicsPopContext();
}

}  // namespace caption
