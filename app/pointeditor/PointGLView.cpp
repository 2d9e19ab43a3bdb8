/*
 * Turns the rectangles its owner sets into a rendered frame and paints it. The makeRect calls only
 * store geometry in the frame state; redraw or redrawInRect hands that state to the renderer,
 * which fills a base layer and, at times, a lens layer. Painting, drawFrame and frameImage all
 * read those stored layers, so new rectangles or a new photo show only after the next redraw. Once
 * end has run, the redraw calls do nothing.
 */
#include "app/pointeditor/PointGLView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIGraphics.h"
#include "ui/Xk2Device.h"

PointGLView::PointGLView(CGRect frame) : PointGLView(frame, makeMagnifierRenderer()) {}

PointGLView::PointGLView(CGRect frame, std::unique_ptr<MagnifierRenderer> renderer)
    : UIView(frame), renderer_(std::move(renderer)) {
  // Must come before start, which copies the scale and pixel size. Fractions of a pixel are cut
  // off: 33.4 points at scale 2 give 66 pixels.
  cs_ = Xk2Device::scale();
  width_ = static_cast<int>(bounds().size.width * cs_);
  height_ = static_cast<int>(bounds().size.height * cs_);
  setBackgroundColor(UIColor::blackColor());
  setClipsToBounds(true);
  start();
}

PointGLView::~PointGLView() { end(); }

void PointGLView::start() {
  state_.contentScale = static_cast<float>(cs_);
  state_.width = width_;
  state_.height = height_;
}

void PointGLView::playInit(const UIImagePtr& image) {
  if (!renderer_) return;
  renderer_->setPhoto(image);
  if (!renderer_->hasMask()) renderer_->setMask(UIImage::imageNamed("circle.png"));
}

void PointGLView::makeRect0(CGRect rc, CGRect rcsrc, int isnull) {
  state_.rc0 = rc;
  state_.rc0src = rcsrc;
  state_.rc0isnull = isnull;
}

// The software renderer stretches the whole photo over rc1 and the mask over rc2, and draws only
// where the two overlap.
void PointGLView::makeRect1(CGRect rc) { state_.rc1 = rc; }
void PointGLView::makeRect2(CGRect rc) { state_.rc2 = rc; }
// The software renderer draws the magnifier for type 1 only.
void PointGLView::makeRectType(int type) { state_.rctype = type; }

void PointGLView::render() {
  state_.width = width_;
  state_.height = height_;
  // Cleared first so that a lens from the previous frame cannot outlive it; the joined image below
  // is dropped for the same reason.
  layers_ = MagnifierRenderer::Layers{};
  renderer_->renderLayers(state_, &layers_);
  frame_ = nullptr;
}

void PointGLView::redraw() {
  if (!renderer_) return;
  render();
  contentChanged();
}

void PointGLView::redrawInRect(CGRect changed) {
  if (!renderer_) return;
  render();
  // The whole frame is rendered anew, so a rectangle that is too small leaves old pixels on screen
  // around it.
  setNeedsDisplayInRect(changed);
}

UIImagePtr PointGLView::frameImage() const {
  if (!layers_.lens) return layers_.base;
  if (frame_) return frame_;
  const UIImagePtr& base = layers_.base;
  if (!base || !base->CGImage()) return nullptr;
  const CGImage& b = *base->CGImage();
  const CGImage& l = *layers_.lens->CGImage();
  std::vector<std::uint8_t> pixels(b.width() * b.height() * 4);
  // Copied row by row because the target is packed while the source rows may be padded.
  for (std::size_t y = 0; y < b.height(); ++y) {
    std::memcpy(pixels.data() + y * b.width() * 4, b.row(y), b.width() * 4);
  }
  const auto x0 = static_cast<std::size_t>(layers_.lensPixels.origin.x);
  const auto y0 = static_cast<std::size_t>(layers_.lensPixels.origin.y);
  for (std::size_t y = 0; y < l.height() && y0 + y < b.height(); ++y) {
    // Clips the lens at the right edge: with a frame 200 wide, x0 180 and a lens 40 wide, 20
    // pixels are copied. The inner min keeps the unsigned subtraction from wrapping when x0 lies
    // past the edge.
    const std::size_t n = std::min(l.width(), b.width() - std::min(b.width(), x0));
    std::memcpy(pixels.data() + ((y0 + y) * b.width() + x0) * 4, l.row(y), n * 4);
  }
  frame_ = UIImage::imageWithRGBA(pixels.data(), static_cast<int>(b.width()),
                                  static_cast<int>(b.height()));
  return frame_;
}

void PointGLView::drawFrame(CGRect area) const {
  const CGFloat cs = static_cast<CGFloat>(cs_);
  // The extra pixel makes up for rounding the origin down: at scale 2, x 10.4 and width 5 end at
  // pixel 30.8, but 20 + 10 would stop at 30.
  auto drawPart = [&](const UIImagePtr& image, CGRect at) {
    if (!image || !image->CGImage()) return;
    // `at`: where the image's pixels lie in frame pixels.
    const CGRect wanted = CGRectIntersection(
        CGRectMake(std::floor(area.origin.x * cs), std::floor(area.origin.y * cs),
                   std::ceil(area.size.width * cs) + 1, std::ceil(area.size.height * cs) + 1),
        at);
    if (CGRectIsEmpty(wanted)) return;
    CGImageRef part = CGImageCreateWithImageInRect(
        image->CGImage(), CGRectOffset(wanted, -at.origin.x, -at.origin.y));
    if (!part) return;
    UIImage::imageWithCGImage(part)->drawInRect(
        CGRectMake(wanted.origin.x / cs, wanted.origin.y / cs, wanted.size.width / cs,
                   wanted.size.height / cs));
  };
  drawPart(layers_.base, CGRectMake(0, 0, width_, height_));
  if (layers_.lens) drawPart(layers_.lens, layers_.lensPixels);
}

void PointGLView::notifySizeChange() {
  const int width = static_cast<int>(bounds().size.width * cs_);
  const int height = static_cast<int>(bounds().size.height * cs_);
  // Compared in whole pixels, so a smaller change costs no redraw.
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  redraw();
}

void PointGLView::end() {
  if (renderer_) renderer_->release();
  renderer_.reset();
  layers_ = MagnifierRenderer::Layers{};
  frame_ = nullptr;
}

void PointGLView::drawContent(ViewPainter& painter) {
  if (layers_.base) painter.drawImage(*layers_.base, bounds());
  if (layers_.lens) {
    const CGFloat cs = static_cast<CGFloat>(cs_);
    const CGRect at = layers_.lensPixels;
    painter.drawImage(*layers_.lens, CGRectMake(at.origin.x / cs, at.origin.y / cs,
                                                at.size.width / cs, at.size.height / cs));
  }
}
