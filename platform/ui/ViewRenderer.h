#pragma once
// Paints a view tree into pixels: the whole tree, or only a window's dirty region. The same
// renderer feeds the window host and headless tests (which write PNGs and read pixels).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIImage.h"

class UIView;
class UIWindow;

struct RGBAPixel {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;  // premultiplied
};

class ViewRenderer {
 public:
  // `scale` pixels per point (the screen's scale).
  explicit ViewRenderer(CGFloat scale);
  ~ViewRenderer();
  ViewRenderer(const ViewRenderer&) = delete;
  ViewRenderer& operator=(const ViewRenderer&) = delete;

  // Lays out and paints the whole tree under `root` (whose bounds become the canvas), over a
  // transparent background.
  void renderFull(UIView& root);
  // Repaints only what the window marked dirty since the last render (everything when the
  // canvas size changed); returns the repainted rectangles in points.
  std::vector<CGRect> renderDirty(UIWindow& window);

  CGFloat scale() const { return scale_; }
  int pixelWidth() const;
  int pixelHeight() const;
  // The pixel at (x, y) in pixels from the top left; zero outside the canvas.
  RGBAPixel pixelAt(int x, int y) const;
  // The canvas as RGBA premultiplied bytes, rows top to bottom.
  std::vector<std::uint8_t> rgbaPixels() const;
  UIImagePtr image() const;
  // Writes the canvas as a PNG (temporary file renamed into place); false on failure.
  bool writePNG(const std::string& path) const;
  // The canvas in the host's native layout: 32-bit words 0xAARRGGBB, premultiplied, with
  // `stride` bytes per row. Valid until the next render.
  const std::uint8_t* nativeData() const;
  std::size_t nativeStride() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  CGFloat scale_;
};

// One-shot helpers for tests and tools.
UIImagePtr renderViewToImage(UIView& view, CGFloat scale);
bool writeViewPNG(UIView& view, CGFloat scale, const std::string& path);
