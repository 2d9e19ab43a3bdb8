#pragma once
// The trim screen's fixed bar: the whole clip mapped onto the bar's width between 10-point
// margins, a row of thumbnails (or the waveform of a sound-only clip), start and end handles,
// a play-position marker and the keep/cut shading. Dragging a handle or the region outside it
// moves the start or the end, the middle region moves both, the marker the play position; the
// delegate hears the result once, when the finger lifts.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "overlay/ThumbnailJob.h"
#include "overlay/TrimStripViews.h"
#include "platform/media/AVAsset.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIView.h"

class ScSimpleDelegate {
 public:
  virtual ~ScSimpleDelegate() = default;
  // A drag ended: kind 1 the start (`st`), 2 the play position (`playt`), 3 the end (`et`).
  virtual void ontm(float t, int ind) = 0;
  // A drag of the middle ended, with the new start and end.
  virtual void ontm2(float start, float tm2) = 0;
};

class HVScrubberSimple : public UIView {
 public:
  HVScrubberSimple();
  explicit HVScrubberSimple(CGRect frame);
  ~HVScrubberSimple() override;

  // Builds the bar for the asset (again, when called again). A clip under a second gets no
  // handles, regions, marker or thumbnails; `duration` is then at least 0.1.
  void setupWithAV(const AVAssetPtr& asset);
  // Starts the thumbnail job; `completion` runs on the main queue after the last thumbnail,
  // and never when the job was stopped or the bar set up again.
  void loadPreview(std::function<void()> completion);
  void setPlayTime(float t);
  float curTime() const { return 0; }
  float tmtopos(float t) const;
  float offtotm(float points) const;

  void setTimes(float start, float endtm);
  void setStartTime(float t);
  void setEndTime(float t);
  float getStartTime() const { return st_; }
  float getEndTime() const { return et_; }
  void setMode(int mode);
  void relayer();
  void stop();

  void setDelegate(std::weak_ptr<ScSimpleDelegate> delegate) { delegate_ = std::move(delegate); }

  float st() const { return st_; }
  float et() const { return et_; }
  float playt() const { return playt_; }
  int mode() const { return mode_; }
  float duration() const { return duration_; }
  int N() const { return N_; }
  int W() const { return W_; }
  int H() const { return H_; }
  const std::vector<CMTime>& thumbnailTimes() const { return ma_; }
  const TrimRegionViews& regions() const { return views_; }
  const std::shared_ptr<UIImageView>& marker() const { return cv_; }
  std::size_t thumbnailCount() const { return thumbnails_; }
  bool showsWaveform() const { return waveform_ != nullptr; }

  // The pan handlers, by what is dragged.
  void handleLeftPan(UIPanGestureRecognizer& pan);
  void handleRightPan(UIPanGestureRecognizer& pan);
  void handleMidPan(UIPanGestureRecognizer& pan);
  void handleMidPan2(UIPanGestureRecognizer& pan);

 private:
  void addThumbnail(const Obimg& item);
  void bringAllToFront();
  // The seconds the pan has moved since it began.
  float panSeconds(UIPanGestureRecognizer& pan);

  float oldt_ = 0, oldt1_ = 0, oldt2_ = 0;
  float duration_ = 0.1f;
  float st_ = 0, et_ = 0, playt_ = 0;
  int mode_ = 0;
  int N_ = 0, H_ = 0, W_ = 0;
  float ratio_ = 1;
  std::weak_ptr<ScSimpleDelegate> delegate_;
  TrimRegionViews views_;
  std::shared_ptr<UIImageView> cv_;
  std::shared_ptr<UIImageView> waveform_;
  UIColorPtr sccolor_;
  AVAssetPtr ass_;
  std::vector<CMTime> ma_;
  ThumbnailJobPtr job_;
  std::uint64_t generation_ = 0;
  std::size_t thumbnails_ = 0;
};
