#include "app/pointeditor/PointGLView.h"

#include <cmath>

#include "platform/graphics/UIColor.h"
#include "ui/Xk2Device.h"

PointGLView::PointGLView(CGRect frame) : PointGLView(frame, makeMagnifierRenderer()) {}

PointGLView::PointGLView(CGRect frame, std::unique_ptr<MagnifierRenderer> renderer)
    : UIView(frame), renderer_(std::move(renderer)) {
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

void PointGLView::makeRect1(CGRect rc) { state_.rc1 = rc; }
void PointGLView::makeRect2(CGRect rc) { state_.rc2 = rc; }
void PointGLView::makeRectType(int type) { state_.rctype = type; }

void PointGLView::redraw() {
  if (!renderer_) return;
  state_.width = width_;
  state_.height = height_;
  frame_ = renderer_->render(state_);
  contentChanged();
}

void PointGLView::redrawInRect(CGRect changed) {
  if (!renderer_) return;
  state_.width = width_;
  state_.height = height_;
  frame_ = renderer_->render(state_);
  setNeedsDisplayInRect(changed);
}

void PointGLView::notifySizeChange() {
  const int width = static_cast<int>(bounds().size.width * cs_);
  const int height = static_cast<int>(bounds().size.height * cs_);
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  redraw();
}

void PointGLView::end() {
  if (renderer_) renderer_->release();
  renderer_.reset();
  frame_ = nullptr;
}

void PointGLView::drawContent(ViewPainter& painter) {
  if (frame_) painter.drawImage(*frame_, bounds());
}
