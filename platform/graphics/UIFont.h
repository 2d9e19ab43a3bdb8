#pragma once
// Fonts by the platform's names. The system font and the Helvetica family are drawn with
// Liberation Sans (metric-compatible with Helvetica/Arial), so text measures and renders the
// same on every machine; "-Bold", "-Italic" and "-BoldItalic" name the faces.

#include <memory>
#include <string>

#include "platform/graphics/CGGeometry.h"

class UIFont;
using UIFontPtr = std::shared_ptr<const UIFont>;

class UIFont {
 public:
  // `renderFamily` empty: drawn as Liberation Sans.
  UIFont(std::string fontName, std::string familyName, CGFloat pointSize, bool bold, bool italic,
         std::string renderFamily = {});

  static UIFontPtr systemFontOfSize(CGFloat size);
  static UIFontPtr boldSystemFontOfSize(CGFloat size);
  static UIFontPtr italicSystemFontOfSize(CGFloat size);
  // Never null: an unknown name falls back to the system font at that size.
  static UIFontPtr fontWithName(const std::string& name, CGFloat size);
  // A font installed on this machine, drawn with its own family ("Family" or "Family-Face",
  // the face naming bold and italic as for fontWithName); null when no installed family has
  // that name. Caption styles name real fonts this way.
  static UIFontPtr installedFontWithName(const std::string& name, CGFloat size);
  UIFontPtr fontWithSize(CGFloat size) const;

  const std::string& fontName() const { return fontName_; }
  // The family the platform would report ("Helvetica", ".SF UI Text"...).
  const std::string& familyName() const { return familyName_; }
  // The family that actually draws it, resolved by fontconfig.
  const std::string& renderFamily() const { return renderFamily_; }
  CGFloat pointSize() const { return pointSize_; }
  bool isBold() const { return bold_; }
  bool isItalic() const { return italic_; }

  // Metrics in points.
  CGFloat ascender() const;
  CGFloat descender() const;  // negative, as on the platform
  CGFloat lineHeight() const;

 private:
  void loadMetrics() const;
  std::string fontName_;
  std::string familyName_;
  std::string renderFamily_;
  CGFloat pointSize_;
  bool bold_;
  bool italic_;
  mutable bool metricsLoaded_ = false;
  mutable CGFloat ascender_ = 0, descender_ = 0, lineHeight_ = 0;
};

// Text measuring and drawing share one layout engine so that measured sizes are what is
// drawn. Sizes are in points; a max width of 0 or less means unbounded.
struct TextStyle;
CGSize measureText(const std::string& text, const TextStyle& style, CGFloat maxWidth,
                   CGFloat maxHeight = 0);
// The family fontconfig picks for a family name (for checking the fonts are installed).
std::string resolvedFontFamily(const std::string& family);
