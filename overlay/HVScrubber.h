#pragma once
// The trim screen's large scrolling strip: square thumbnails of the clip (or, for a clip with
// sound and no picture, its waveform) laid out so that the strip's centre marks the current
// time, with start and end handles and the shading of what the trim keeps. The screen scrolls
// it to follow playback, reads the time under the centre after a drag, and moves the handles;
// the strip takes no touches beyond its own scrolling (the screen is its scroll delegate).

#include <cstdint>
#include <vector>

#include "overlay/ThumbnailJob.h"
#include "overlay/TrimStripViews.h"
#include "platform/media/AVAsset.h"
#include "platform/ui/UIScrollView.h"

class HVScrubber : public UIScrollView {
 public:
  HVScrubber();
  explicit HVScrubber(CGRect frame);
  ~HVScrubber() override;

  // Builds the strip for the asset (again, when called again). A clip under a second gets no
  // handles, regions or thumbnails.
  void setupWithAV(const AVAssetPtr& asset);
  // Starts the thumbnail job (nothing for a sound-only clip or an empty strip).
  void loadPreview();
  void setPlayTime(float t);
  float curTime() const;
  float tmtopos(float t) const;

  // The range keeps 0 <= st <= et <= duration whatever is asked.
  void setTimes(float start, float endtm);
  void setStartTime(float t);
  void setEndTime(float t);
  float getStartTime() const { return st_; }
  float getEndTime() const { return et_; }
  void setMode(int mode);
  int mode() const { return mode_; }
  void relayer();
  // Ends the thumbnail job before its next frame; what it queued is dropped.
  void stop();

  int N() const { return N_; }
  int H() const { return H_; }
  float duration() const { return duration_; }
  float ratio() const { return ratio_; }
  const std::vector<CMTime>& thumbnailTimes() const { return ma_; }
  const TrimRegionViews& regions() const { return views_; }
  std::size_t thumbnailCount() const { return thumbnails_; }
  bool showsWaveform() const { return waveform_ != nullptr; }

 private:
  void addThumbnail(const Obimg& item);

  int mode_ = 0;
  int N_ = 0;
  int H_ = 0;
  float nW_ = 0;
  float duration_ = 0;
  float st_ = 0;
  float et_ = 0;
  float ratio_ = 1;
  TrimRegionViews views_;
  UIColorPtr sccolor_;
  std::vector<CMTime> ma_;
  AVAssetPtr av_;
  std::shared_ptr<UIImageView> waveform_;
  ThumbnailJobPtr job_;
  std::uint64_t generation_ = 0;
  std::size_t thumbnails_ = 0;
};
