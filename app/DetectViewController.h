#pragma once
// The detection screen: shows the picked photo with a scanning line while the face search runs
// in the background; with several faces it lets the user pick one. It then closes itself and
// reports the 68 points (or none) to its delegate.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ZazuDIDetect/ZazuDIDetectIOS.h"
#include "faceswap/PointSet.h"
#include "platform/foundation/NSTimer.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIViewController.h"
#include "ui/BRNTabBar.h"

class DetectDelegate {
 public:
  virtual ~DetectDelegate() = default;
  // `points` is null when no face was found or the fit failed; valid only during the call.
  virtual void detectDone(const mm* points, const UIImagePtr& image) = 0;
};

class DetectViewController : public UIViewController, public BRNBarDelegate {
 public:
  static constexpr int kChoiceOverlayTag = 100;

  void setImage(UIImagePtr photo) { image = std::move(photo); }
  void setDelegate(std::weak_ptr<DetectDelegate> receiver) { delegate = std::move(receiver); }

  UIImagePtr image;
  std::weak_ptr<DetectDelegate> delegate;
  mm pos{};
  std::shared_ptr<UIImageView> line;
  std::shared_ptr<BRNTabBar> facett;
  std::vector<BRNItemInfo> info;
  std::vector<SubFaceObjPtr> ar;

  void viewDidLoad() override;
  void animation1();
  void detect();
  void selectFace(std::vector<SubFaceObjPtr> faces);
  void finish();
  // The same; `closed` runs once the screen has gone.
  void finish(std::function<void()> closed);

  UIImagePtr barIcon(int index) const;
  std::optional<UIImagePtr> barIcon(BRNTabBar& bar, int ind) override { return barIcon(ind); }
  int barButtonClicked(BRNTabBar& bar, std::int64_t ptr, int index) override;

  // The scanning line's state, for tests.
  bool upOrdown() const { return upOrdown_; }
  int num() const { return num_; }
  int maxnum() const { return maxnum_; }
  bool timerRunning() const { return timer_ && timer_->isValid(); }

 private:
  // Closes the screen, then tells the delegate.
  void report(std::optional<mm> found, std::function<void()> closed = nullptr);
  bool upOrdown_ = false;
  int num_ = 0;
  int maxnum_ = 0;
  std::shared_ptr<NSTimer> timer_;
  bool finished_ = false;
};
