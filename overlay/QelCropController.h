#pragma once
// The video crop screen: one video of the overlay editor cropped with a rectangle that may move
// over time. The video plays in a player; a thumbnail timeline under the navigation bar follows the
// play time and seeks when scrolled; the crop rectangle lies over the picture. Every change of the
// rectangle is stored as a key (time, rectangle in source pixels) in the edited video's key track;
// between keys the rectangle is interpolated. The tool bar offers Prev Key, Next Key, Delete Key,
// and the Aspect, Trim and Slow panels. Next shows the result in the crop preview; Cancel closes
// the whole modal and hands nothing back.
//
// The key arithmetic is KeyTrackModel's; this screen keeps the edited video's keys equal to the
// model's after every change.

#include <memory>
#include <string>

#include "overlay/DVObj.h"
#include "overlay/KeyTrackModel.h"
#include "overlay/NCropRectView.h"
#include "overlay/QelAfterCropController.h"
#include "overlay/RVLPlayerView.h"
#include "overlay/SubEventDelegate.h"
#include "overlay/VScrubber.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UIViewController.h"
#include "ui/BRNTabBar.h"

// The tool bar's tags.
enum CropToolTag : std::int64_t {
  kCropToolPrevKey = 1,
  kCropToolNextKey = 2,
  kCropToolDeleteKey = 3,
  kCropToolAspect = 4,
  kCropToolTrim = 5,
  kCropToolSlow = 6,
};

class QelCropController : public UIViewController,
                          public BRNBarDelegate,
                          public RVLPlayerViewDelegate,
                          public UIScrollViewDelegate,
                          public NCropRectViewDelegate,
                          public SubEventDelegate {
 public:
  ~QelCropController() override;
  void viewDidLoad() override;

  // Shows the key of time t (the rectangle, the marker, the time label).
  void dotm(double t);
  // Stores the on-screen rectangle as the key of the current time; a resize gives every key the new
  // size.
  void updatekey(int resize);
  void gotime(float t);
  void onplay();
  void setUpSC(const AVAssetPtr& asset);
  CGRect getrc() const;
  void next();
  void backButtonPressed();

  // Tool panels.
  void showBottomPopview(const UIViewPtr& panel);
  void onclosebottom(const UIViewPtr& button);
  void showMidPopview(const UIViewPtr& panel);
  void onclose(const UIViewPtr& button);
  void openAspect();
  void chooseAspect(std::int64_t tag);
  void openTrim();
  void openSlow();
  void onslide(UISlider& slider);
  void goclose();
  // After a trim or speed change: the rebuilt video everywhere, the track reduced to its first key,
  // the start shown.
  void applyRebuiltVideo();

  int barButtonClicked(BRNTabBar& bar, std::int64_t ptr, int index) override;
  void currentPlayerTimeLengh(double seconds) override;
  void playEnd(RVLPlayerView& view) override;
  void checkState(RVLPlayerView& view) override;
  void scrollViewWillBeginDragging(UIScrollView& scrollView) override;
  void scrollViewDidEndDragging(UIScrollView& scrollView, bool willDecelerate) override;
  void scrollViewDidEndDecelerating(UIScrollView& scrollView) override;
  void cropRectViewEditingChanged(NCropRectView& view, int resize) override;
  void subevent(const std::any& object, int index) override;

  // Set by the opener.
  DVObjPtr dobj;
  std::weak_ptr<QelCropDelegate> delegate;

  std::shared_ptr<BRNTabBar> tt;
  std::shared_ptr<BRNTabBar> tabbar;
  std::shared_ptr<RVLPlayerView> vview;
  std::shared_ptr<VScrubber> sc;
  CGRect prc{};
  CGSize isc{};
  std::shared_ptr<NCropRectView> pc;
  std::shared_ptr<UIButton> btn;
  std::shared_ptr<UILabel> lab;
  std::shared_ptr<UILabel> lab2;
  std::shared_ptr<UILabel> dlab;
  std::int64_t tabsel = 0;
  float newrate = 0;

  const KeyTrackModel& track() const { return model_; }
  // The key shown (kitem) and whether the time is on a key (iskey).
  const CropItem& kitem() const { return model_.current(); }
  int iskey() const { return model_.onKey() ? 1 : 0; }

 private:
  void makeToolBar(double W, double H);
  void makeLabels(double W);
  // The edited video's keys follow the model's.
  void storeKeys();
  void showKeyTime(float t);
  void tearDown();
  std::shared_ptr<QelCropController> self();

  KeyTrackModel model_{KeyTrackModel::Kind::Crop};
};
