#pragma once
// The trim screen: a start and an end time in a video and whether to keep the part between them or
// cut it out. The video plays at the top, a compact bar with two handles and the play marker sits
// under the navigation bar, a large scrolling strip lower down; "Start here" and "End here" set the
// start or the end to the play position. Done hands the times and the mode to the opener (index 10
// of subevent, the screen itself as the object); the cancel button closes the screen and hands
// nothing back. Its labels and buttons come from the interface file "TrimViewController".

#include <memory>

#include "overlay/HVScrubber.h"
#include "overlay/HVScrubberSimple.h"
#include "overlay/RVLPlayerView.h"
#include "overlay/SubEventDelegate.h"
#include "platform/media/AVAsset.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UISegmentedControl.h"
#include "platform/ui/UIViewController.h"

// The index the trim screen's result comes with.
inline constexpr int kTrimResultEvent = 10;
inline constexpr const char* kTrimInterfaceFile = "TrimViewController";

class TrimViewController : public UIViewController,
                           public InterfaceOwner,
                           public RVLPlayerViewDelegate,
                           public UIScrollViewDelegate,
                           public ScSimpleDelegate {
 public:
  // The opener sets the properties below, then loads the views from the interface file:
  // loadViewFromInterfaceFile(screen, kTrimInterfaceFile, &why); when that fails the screen must
  // not open.
  void declareInterface(InterfaceConnections& connections) override;
  void viewDidLoad() override;

  // Actions.
  void ontleft();
  void ontright();
  void play();
  void Selectbutton();
  void cancel();
  void done();

  void setUpSC();
  void updateStart(float t);
  void updateEnd(float t);
  void updateUI();

  // The player.
  void canStartPlaying(RVLPlayerView& view) override;
  void currentPlayerTimeLengh(double seconds) override;
  void playEnd(RVLPlayerView& view) override;
  // The large strip (its scroll delegate).
  void scrollViewWillBeginDragging(UIScrollView& scrollView) override;
  void scrollViewDidEndDragging(UIScrollView& scrollView, bool willDecelerate) override;
  void scrollViewDidEndDecelerating(UIScrollView& scrollView) override;
  // The bar.
  void ontm(float t, int ind) override;
  void ontm2(float start, float end) override;

  // Set by the opener before the screen loads.
  AVAssetPtr asset;
  std::weak_ptr<SubEventDelegate> delegate;
  float st = 0;
  float et = 0;
  int mode = 0;
  UIImagePtr img;

  std::shared_ptr<HVScrubberSimple> sc;
  std::shared_ptr<HVScrubber> rub;
  int scsetup = 0;
  std::shared_ptr<RVLPlayerView> vview;
  std::shared_ptr<UIButton> btnl, btnr;
  std::shared_ptr<UILabel> textl, textr, textc, textk;
  std::shared_ptr<UIImageView> imagel, imager, imagec;
  std::shared_ptr<UISegmentedControl> seg;
  float duration = 10;

 private:
  // The interface file's views placed around the large strip at `y`.
  void layOutOutlets(double W, double y);
  // Stops and lets go of the player and both strips.
  void tearDown();
  void seekAndShow(float t);
};
