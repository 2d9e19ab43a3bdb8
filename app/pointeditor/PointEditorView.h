#pragma once
// The point editor's content: the magnifier view below and the drawing view above, the same
// frame, wired together. Points are edited in the caller's own array.

#include <memory>

#include "app/pointeditor/PointEditorSubView.h"
#include "app/pointeditor/PointGLView.h"
#include "platform/ui/UIView.h"

class PointEditorView : public UIView {
 public:
  explicit PointEditorView(CGRect frame);
  // A magnifier renderer of the caller's choice (tests); null takes the default.
  PointEditorView(CGRect frame, std::unique_ptr<MagnifierRenderer> renderer);

  UIImagePtr image() const { return image_; }
  void setImage(UIImagePtr image) { image_ = std::move(image); }
  PointArray arrpoint() const { return arrpoint_; }
  void setArrpoint(PointArray points) { arrpoint_ = std::move(points); }
  int ischanged() const { return sub_->ischanged(); }
  const std::shared_ptr<PointEditorSubView>& sub() const { return sub_; }
  const std::shared_ptr<PointGLView>& glview() const { return glview_; }

  // Hands the image and points to the drawing view (which fits the image) and the photo to
  // the magnifier view.
  void Update();
  void UpdateFaceRect(CGRect rect);
  void UseMovePoint(CGPoint point);

 private:
  UIImagePtr image_;
  PointArray arrpoint_;
  std::shared_ptr<PointGLView> glview_;
  std::shared_ptr<PointEditorSubView> sub_;
};
