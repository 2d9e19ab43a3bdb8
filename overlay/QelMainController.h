#pragma once
// The overlay editor: a foreground (video or image) laid over a background (video or image)
// in a rectangle placed at key times. The user drags and resizes the rectangle at a time,
// moves through time with the slider or Prev/Next Key, deletes keys, edits either side (the
// crop screen for a video, the photo editor for a picture), chooses a blend mode (Mix, Normal,
// Overlay) from a pop-up bar, plays the composition and shares it.
//
// Three modes in `type`: 0 video over video (length: the shorter video), 1 video over image
// (the foreground's), 2 image over video (the background's). The keys are KeyTrackModel's; the
// screen is glue between it, the rectangle view and the playback bar. Frames, composing,
// playing and sharing go through the seams in `OverlayEditorServices`, so the same screen runs
// on the engine and, in tests, on fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "overlay/KeyTrackModel.h"
#include "overlay/OverlayVideo.h"
#include "overlay/RVLPlayerView.h"
#include "overlay/VShare.h"
#include "overlay/engine/LayerPaste.h"
#include "overlay/engine/VideoItem.h"
#include "overlay/photoedit/FYCropViewController.h"
#include "overlay/photoedit/ICropRectView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UIViewController.h"
#include "ui/BRNTabBar.h"

class QelMainController;

// What the editor reaches outside itself for. Each may be empty: that action does nothing.
struct OverlayEditorServices {
  // Opens the crop screen on a copy of a video side (`seltype` 0 foreground, 1 background)
  // over the editor; it reports back through videoEdited (or nothing when cancelled). A
  // picture side goes to the photo editor, which the editor opens itself.
  std::function<void(QelMainController& editor, int seltype)> editSide;
  // Told whenever the editor stops its player (a tool tapped, the slider grabbed, back).
  std::function<void(QelMainController& editor)> pause;
};

class QelMainController : public UIViewController,
                          public BRNBarDelegate,
                          public ICropRectViewDelegate,
                          public FYCropViewControllerDelegate,
                          public RVLPlayerViewDelegate {
 public:
  // Tool bar tags.
  enum Tool : std::int64_t {
    kPrevKey = 1,
    kNextKey = 2,
    kDeleteKey = 3,
    kEditForeground = 4,
    kEditBackground = 5,
    kMode = 6
  };
  // Tags inside the playback bar, and of the pop-up panel inside its full-screen button.
  static constexpr std::int64_t kPlayButtonTag = 1;
  static constexpr std::int64_t kRightTimeLabelTag = 4;
  static constexpr std::int64_t kSliderTag = 5;
  static constexpr std::int64_t kPopupPanelTag = 1;
  static constexpr double kPopupAnimation = 0.3;

  // What the opener sets before the view loads.
  void setType(int type) { type_ = type; }
  int type() const { return type_; }
  // A sample's placement keys; none, or an empty list, means the centred default key.
  void setOrgPos(std::vector<CropItem> keys) { orgPos_ = std::move(keys); }
  void setForeItem(OverlayVideoPtr video) { foreItem_ = std::move(video); }
  void setBackItem(OverlayVideoPtr video) { backItem_ = std::move(video); }
  void setOrgforeImage(UIImagePtr image) { orgforeImage_ = std::move(image); }
  void setOrgbackImage(UIImagePtr image) { orgbackImage_ = std::move(image); }
  void setServices(OverlayEditorServices services) { services_ = std::move(services); }

  const OverlayVideoPtr& foreItem() const { return foreItem_; }
  const OverlayVideoPtr& backItem() const { return backItem_; }
  const UIImagePtr& orgforeImage() const { return orgforeImage_; }
  const UIImagePtr& orgbackImage() const { return orgbackImage_; }
  const UIImagePtr& foreImage() const { return foreImage_; }
  const UIImagePtr& backImage() const { return backImage_; }

  void viewDidLoad() override;

  // Keys: the default key (or the opener's), the placement at a time, the key tools.
  void setupDefCar();
  void dotm(double t);
  void gotime(float t);
  void prevKey();
  void nextKey();
  void deleteKey();
  const KeyTrackModel& keys() const { return model_; }

  // Frames at the current time, and the still preview pasted from them.
  void upImage();
  void applyChange();
  void showResult(const UIImagePtr& image);
  void hideResult();
  const UIImagePtr& result() const { return result_; }

  // The playback bar's slider: touch-down, value changed (label only), release (preview).
  void touchBeganProgress();
  void changeProgress();
  void updateProgress();
  // Playback reports from the player: the time it plays, its state, its end.
  void currentPlayerTime(double seconds);
  void playerStateChanged(bool playing);

  // Edit F / Edit B, and what the edit screens hand back (`seltype` says which side).
  void editSide(int seltype);
  void videoEdited(OverlayVideoPtr video);
  void imageEdited(UIImagePtr image);
  int seltype() const { return seltype_; }

  // The blend-mode bar in the bottom pop-up panel; choosing closes the panel.
  void showModeBar();
  void showBottomPopview(const UIViewPtr& panel);
  void onclosebottom(const UIViewPtr& button);
  int curmode() const { return curmode_; }

  void backButtonPressed();

  // The composed item of both sides and the placement keys: kept while nothing changed, else
  // built again; null for a mode outside 0 to 2 or sides that cannot be layered.
  void updateItem();
  const VideoItemPtr& curitem() const { return curitem_; }
  // The keys the composed item renders with: published again after every change of them.
  const PlacementKeysPtr& placement() const { return placement_; }
  // Play/pause and Share: nothing at all without a composed item.
  void doPlay();
  void share();
  // Pauses and hides the player when it plays.
  void pausePlayer();
  // The player of the composed item, made on the first Play.
  std::shared_ptr<RVLPlayerView> player;
  ~QelMainController() override;

  // RVLPlayerViewDelegate: the player's readiness, time, state and end.
  void canStartPlaying(RVLPlayerView& view) override;
  void currentPlayerTimeLengh(double seconds) override;
  void checkState(RVLPlayerView& view) override;
  void playEnd(RVLPlayerView& view) override;

  // The composed item is stale (a key moved, a side changed) and must be rebuilt before it is
  // played or exported; the last export no longer matches.
  bool cropchanged() const { return cropchanged_; }
  void setCropchanged(bool changed) { cropchanged_ = changed; }
  bool vsaved() const { return vs && vs->vsaved != 0; }
  void setVsaved(bool saved) {
    if (vs) vs->vsaved = saved ? 1 : 0;
  }

  float curtm() const { return curtm_; }
  float totaldur() const { return totaldur_; }
  float foredur() const { return foredur_; }

  // BRNBarDelegate: the tool bar and the blend-mode bar.
  int barButtonClicked(BRNTabBar& bar, std::int64_t ptr, int index) override;
  // ICropRectViewDelegate: the rectangle's edits store keys.
  void cropRectViewDidBeginEditing(ICropRectView& view) override;
  void cropRectViewEditingChanged(ICropRectView& view, int resize) override;
  void cropRectViewDidEndEditing(ICropRectView& view) override;
  // FYCropViewControllerDelegate: the photo editor's picture, or its Cancel.
  void cropViewController(FYCropViewController& editor, const UIImagePtr& image) override;
  void cropViewControllerDidCancel(FYCropViewController& editor) override;

  // Views, for the seams and tests.
  std::shared_ptr<BRNTabBar> tt, tabbar;
  std::shared_ptr<UIImageView> vview, preview;
  std::shared_ptr<ICropRectView> pc;
  std::shared_ptr<UILabel> lab, rightTimeLabel, leftTimeLabel;
  std::shared_ptr<UISlider> progressSlider;
  std::shared_ptr<UIButton> playOrPauseBtn;
  UIViewPtr bottomView;
  CGRect prc{};
  // Exports, saves into the Pictures folder and shares; made when the view loads.
  std::shared_ptr<VShare> vs;

 private:
  void computeDurations();
  void makeToolBar(CGFloat W, CGFloat H);
  void makeBottomView();
  void makeSlider(CGFloat W, CGFloat barHeight);
  void showKeyMarks();
  // The size a side renders at when its frame is missing.
  CGSize backgroundRenderSize() const;
  void commonTail();
  void publishKeys();

  OverlayEditorServices services_;
  KeyTrackModel model_{KeyTrackModel::Kind::Placement};
  int type_ = 0;
  std::vector<CropItem> orgPos_;
  OverlayVideoPtr foreItem_, backItem_;
  UIImagePtr orgforeImage_, orgbackImage_, foreImage_, backImage_, result_;
  PlacementKeysPtr placement_ = PlacementKeys::make({});
  VideoItemPtr curitem_;
  float totaldur_ = 0, curtm_ = 0, foredur_ = 0;
  bool cropchanged_ = false;
  int seltype_ = 0;
  int curmode_ = 0;
};
