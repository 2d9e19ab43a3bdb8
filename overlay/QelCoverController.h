#pragma once
// The overlay editor's entry screen: three round buttons name the modes (video over video,
// video over image, image over video) and open the face-swap start screen with that mode;
// "💡 Sample" lists the built-in samples, and a chosen sample opens the editor on it, pushed
// above the list; the settings button opens the recommended-apps popup.

#include <any>
#include <functional>
#include <memory>
#include <vector>

#include "overlay/QelMainController.h"
#include "overlay/SampleController.h"
#include "overlay/SubEventDelegate.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIViewController.h"

// Where the samples come from and how one becomes an editor: the rows of the list, the editor
// set up on a chosen sample (null when its files do not make objects: nothing opens), and the
// player screen of a sample's video.
struct OverlaySamples {
  std::function<std::vector<SampleItemPtr>()> rows;
  std::function<std::shared_ptr<QelMainController>(const SampleItemPtr& sample)> prepare;
  SamplePlayerOpener openPlayer;
};

class QelCoverController : public UIViewController, public SubEventDelegate {
 public:
  static constexpr CGFloat kButtonSide = 100;
  static constexpr CGFloat kRingSide = 110;

  explicit QelCoverController(OverlaySamples samples = {}) : samples_(std::move(samples)) {}

  void viewDidLoad() override;

  // The face-swap start screen with mode 0, 1 or 2, cross-dissolving in.
  void onpoptype(int mode);
  void showsample();
  void showgift();
  // From the sample list: index 0 opens the editor on the sample.
  void subevent(const std::any& object, int index) override;

  // The navigation controller showing the sample list, while it is presented.
  std::shared_ptr<UINavigationController> nav() const { return nav_.lock(); }

 private:
  // A round button at height y over its ring, opening the start screen with `mode`.
  void addModeButton(int mode, const char* title, CGFloat y);
  OverlaySamples samples_;
  std::weak_ptr<UINavigationController> nav_;
};
