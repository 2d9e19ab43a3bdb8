#pragma once
// The modal "Feature Editor" screen: the point editor under a bar with Cancel and Done. Done
// hands the caller's point array, edited in place, and the image to the delegate; Cancel
// hands nothing.

#include <functional>
#include <memory>

#include "app/pointeditor/PointEditorView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIViewController.h"

class PointDelegate {
 public:
  virtual ~PointDelegate() = default;
  virtual void doneEdit(const PointArray& points, const UIImagePtr& im) = 0;
};

class PointEditorViewController : public UIViewController {
 public:
  PointEditorViewController() = default;

  UIImagePtr image() const { return image_; }
  void setImage(UIImagePtr image) { image_ = std::move(image); }
  PointArray arrpoint() const { return arrpoint_; }
  void setArrpoint(PointArray points) { arrpoint_ = std::move(points); }
  std::weak_ptr<PointDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<PointDelegate> delegate) { delegate_ = std::move(delegate); }
  CGRect facerect() const { return facerect_; }
  void setFacerect(CGRect rect) { facerect_ = rect; }
  void UseMovePoint(CGPoint point);
  const std::shared_ptr<PointEditorView>& pv() const { return pv_; }

  void viewDidLoad() override;
  void onok();
  void oncancel();

  // How the screen goes away when it is not presented modally (a tool showing it in its own
  // window); a presented screen is dismissed by its presenter.
  void setDismissHandler(std::function<void()> handler) { dismissHandler_ = std::move(handler); }
  // The bar's buttons and title, for the window's finger and for tests.
  const std::shared_ptr<UIButton>& cancelButton() const { return cancelButton_; }
  const std::shared_ptr<UIButton>& doneButton() const { return doneButton_; }
  const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }

  // The editor view starts this far below the screen's top, under the bar.
  static constexpr CGFloat kEditorTop = 64;

 private:
  void dismissScreen();

  int hasmovepoint_ = 0;
  CGPoint movepoint_;
  UIImagePtr image_;
  PointArray arrpoint_;
  std::weak_ptr<PointDelegate> delegate_;
  std::shared_ptr<PointEditorView> pv_;
  CGRect facerect_{};
  std::function<void()> dismissHandler_;
  std::shared_ptr<UIView> bar_;
  std::shared_ptr<UIButton> cancelButton_;
  std::shared_ptr<UIButton> doneButton_;
  std::shared_ptr<UILabel> titleLabel_;
};
