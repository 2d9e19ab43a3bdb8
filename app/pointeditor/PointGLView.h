#pragma once
// The view under the point editor's drawing view: the photo at the editor's zoom and pan and,
// while a point is held, a magnified copy cut to a circle by the mask image. It keeps no
// geometry of its own; the drawing view tells it before each redraw where things go. The
// frame is rendered off screen and shown by reading it back into the view.

#include <cstdint>
#include <memory>

#include "app/pointeditor/MagnifierRenderer.h"
#include "platform/ui/UIView.h"

class PointGLView : public UIView {
 public:
  explicit PointGLView(CGRect frame);
  // A renderer of the caller's choice (tests compare the GL and software pixels).
  PointGLView(CGRect frame, std::unique_ptr<MagnifierRenderer> renderer);
  ~PointGLView() override;

  // The photo to show; the circle mask "circle.png" is loaded with the first one and kept.
  void playInit(const UIImagePtr& image);
  void makeRect0(CGRect rc, CGRect rcsrc, int isnull);
  void makeRect1(CGRect rc);
  void makeRect2(CGRect rc);
  void makeRectType(int type);
  // Renders a frame from the rectangles given and shows it.
  void redraw();
  // The same when the caller knows that only `changed` (view points) can look different, so
  // that only that part of the screen is repainted.
  void redrawInRect(CGRect changed);
  // Follows a change of the view's size (the editor does not resize it).
  void notifySizeChange();
  // Lets go of the photo, the mask and the renderer's resources.
  void end();

  int m_width() const { return width_; }
  int m_height() const { return height_; }
  // The last frame, top row first, m_width x m_height pixels; null before the first redraw.
  UIImagePtr frameImage() const;
  // Draws what the view shows inside `area` (view points) into the current image drawing
  // context, at the same place: how a view above it lets the magnifier show through.
  void drawFrame(CGRect area) const;
  const MagnifierFrame& frameState() const { return state_; }

  void drawContent(ViewPainter& painter) override;

 private:
  void start();

  void render();

  std::unique_ptr<MagnifierRenderer> renderer_;
  MagnifierFrame state_;
  MagnifierRenderer::Layers layers_;
  mutable UIImagePtr frame_;  // the layers made one, on demand
  int cs_ = 1;
  int width_ = 0;
  int height_ = 0;
};
