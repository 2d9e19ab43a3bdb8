#pragma once
// The crop preview: the last step of editing a video side of the overlay editor. It plays the
// edited video (its crop item), can save it into the photo library ("Save edited video", no share
// sheet), and with Done hands it to the overlay editor and closes the whole editing modal. Back
// returns to the crop screen with the same edited video.

#include <memory>

#include "overlay/DVObj.h"
#include "overlay/RVLPlayerView.h"
#include "overlay/VShare.h"
#include "platform/ui/UIViewController.h"

class QelCropDelegate {
 public:
  virtual ~QelCropDelegate() = default;
  // The edited video is final.
  virtual void cropfinish(const DVObjPtr& dobj) = 0;
};

class QelAfterCropController : public UIViewController, public RVLPlayerViewDelegate {
 public:
  ~QelAfterCropController() override;
  void viewDidLoad() override;

  void save();
  // Exports, saves into the photo library, no share sheet (what "Save edited video" does).
  void saveEditedVideo();
  void cropdone();
  void back();
  void playEnd(RVLPlayerView& view) override;

  DVObjPtr dobj;
  std::weak_ptr<QelCropDelegate> delegate;
  std::shared_ptr<RVLPlayerView> vview;
  std::shared_ptr<VShare> vs;
};
