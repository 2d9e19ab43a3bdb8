/*
 * Builds font descriptions from names and sizes, and fetches their metrics on demand. The
 * factories that take a name split it at the last hyphen to read the face; the constructor then
 * settles the drawing family and the size. The metric getters share one lazy load, which asks the
 * text layout engine and keeps the answer in the font.
 */
#include "platform/graphics/UIFont.h"

#include <algorithm>
#include <cctype>

#include "platform/graphics/TextLayout.h"

namespace {

constexpr const char* kSystemFamily = ".SF UI Text";
constexpr const char* kRenderFamily = "Liberation Sans";

std::string lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF,
  // which bytes above 127 can be as plain char.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// A size that is zero, negative or NaN becomes 17 points.
UIFont::UIFont(std::string fontName, std::string familyName, CGFloat pointSize, bool bold,
               bool italic, std::string renderFamily)
    : fontName_(std::move(fontName)),
      familyName_(std::move(familyName)),
      renderFamily_(renderFamily.empty() ? std::string(kRenderFamily) : std::move(renderFamily)),
      pointSize_(pointSize > 0 ? pointSize : 17),
      bold_(bold),
      italic_(italic) {}

UIFontPtr UIFont::systemFontOfSize(CGFloat size) {
  return std::make_shared<UIFont>(".SFUIText", kSystemFamily, size, false, false);
}

UIFontPtr UIFont::boldSystemFontOfSize(CGFloat size) {
  return std::make_shared<UIFont>(".SFUIText-Semibold", kSystemFamily, size, true, false);
}

UIFontPtr UIFont::italicSystemFontOfSize(CGFloat size) {
  return std::make_shared<UIFont>(".SFUIText-Italic", kSystemFamily, size, false, true);
}

UIFontPtr UIFont::fontWithName(const std::string& name, CGFloat size) {
  std::string family = name, face;
  auto dash = name.rfind('-');
  if (dash != std::string::npos) {
    family = name.substr(0, dash);
    face = lower(name.substr(dash + 1));
  }
  // "HelveticaNeue-BoldItalic" gives the face "bolditalic", so both flags are set. Substring
  // matching also makes "Semibold" bold.
  bool bold = face.find("bold") != std::string::npos || face.find("heavy") != std::string::npos ||
              face.find("black") != std::string::npos;
  bool italic =
      face.find("italic") != std::string::npos || face.find("oblique") != std::string::npos;
  // Every family the screens name is a Helvetica-like sans serif; all draw as Liberation Sans.
  std::string reported = family == "HelveticaNeue" ? "Helvetica Neue" : family;
  return std::make_shared<UIFont>(name, reported, size, bold, italic);
}

UIFontPtr UIFont::installedFontWithName(const std::string& name, CGFloat size) {
  if (name.empty()) return nullptr;
  std::string family = name, face;
  auto dash = name.rfind('-');
  // A leading hyphen does not split the name, since that would leave an empty family to look up.
  if (dash != std::string::npos && dash > 0) {
    family = name.substr(0, dash);
    face = lower(name.substr(dash + 1));
  }
  // fontconfig always offers its best match; only a family of that very name counts.
  const std::string resolved = resolvedFontFamily(family);
  // Case is ignored, so "liberation sans" can match "Liberation Sans"; the font then reports the
  // caller's spelling but draws with the resolved one.
  if (resolved.empty() || lower(resolved) != lower(family)) return nullptr;
  const bool bold = face.find("bold") != std::string::npos ||
                    face.find("heavy") != std::string::npos ||
                    face.find("black") != std::string::npos;
  const bool italic =
      face.find("italic") != std::string::npos || face.find("oblique") != std::string::npos;
  return std::make_shared<UIFont>(name, family, size, bold, italic, resolved);
}

UIFontPtr UIFont::fontWithSize(CGFloat size) const {
  return std::make_shared<UIFont>(fontName_, familyName_, size, bold_, italic_, renderFamily_);
}

// Runs the layout engine once per font object. The flag is set last, so fontMetrics must not call
// this font's metric getters, or they would recurse.
void UIFont::loadMetrics() const {
  if (metricsLoaded_) return;
  platform_detail::fontMetrics(*this, &ascender_, &descender_, &lineHeight_);
  // fontMetrics gives the descent as a positive distance: 4 is stored as -4.
  descender_ = -descender_;
  metricsLoaded_ = true;
}

CGFloat UIFont::ascender() const {
  loadMetrics();
  return ascender_;
}
CGFloat UIFont::descender() const {
  loadMetrics();
  return descender_;
}
CGFloat UIFont::lineHeight() const {
  loadMetrics();
  return lineHeight_;
}
