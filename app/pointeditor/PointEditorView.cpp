/*
 * Stacks the drawing view over the magnifier view and passes calls down to them. An image or
 * points set here reach the two views only at the next Update.
 */
#include "app/pointeditor/PointEditorView.h"

#include "platform/graphics/UIColor.h"

PointEditorView::PointEditorView(CGRect frame) : PointEditorView(frame, nullptr) {}

PointEditorView::PointEditorView(CGRect frame, std::unique_ptr<MagnifierRenderer> renderer)
    : UIView(frame) {
  glview_ = renderer ? std::make_shared<PointGLView>(bounds(), std::move(renderer))
                     : std::make_shared<PointGLView>(bounds());
  addSubview(glview_);
  sub_ = std::make_shared<PointEditorSubView>(bounds());
  sub_->setBackgroundColor(UIColor::clearColor());
  sub_->setOpaque(false);
  addSubview(sub_);
  sub_->setGlview(glview_);
}

void PointEditorView::Update() {
  sub_->setFrame(bounds());
  sub_->setImage(image_);
  sub_->setArrpoint(arrpoint_);
  glview_->playInit(image_);
  // Comes last: the redraw hands the magnifier view rectangles computed from the image just set,
  // then renders it.
  sub_->redraw();
}

void PointEditorView::UpdateFaceRect(CGRect rect) {
  sub_->UpdateFaceRect(rect);
  sub_->redraw();
}

void PointEditorView::UseMovePoint(CGPoint point) {
  sub_->UseMovePoint(point);
  sub_->redraw();
}
