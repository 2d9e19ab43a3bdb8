#pragma once
// The crop screen's thumbnail timeline: one thumbnail a second of video (at most 200) in a
// strip that scrolls under a playhead fixed at the screen's centre. The scroll offset is the
// play time: the owner scrolls the strip to follow playback and reads the time back once the
// user has scrolled it (the owner is the strip's scroll-view delegate).
//
// Thumbnails come from a background job, one at a time, and appear as they arrive. Setting up
// again stops the running job without waiting for it; its late thumbnails are dropped because
// they carry the older generation.

#include <cstdint>
#include <memory>

#include "overlay/ThumbnailJob.h"
#include "platform/media/AVAsset.h"
#include "platform/ui/UIScrollView.h"

class VScrubber : public UIScrollView {
 public:
  VScrubber();
  explicit VScrubber(CGRect frame);
  ~VScrubber() override;

  // (Re)builds the strip for the asset; main thread. An asset under a second long (or none)
  // leaves the strip empty and not scrollable.
  void setupWithAV(const AVAssetPtr& asset);
  // Scrolls to the offset that stands for t, animated or at once.
  void setPlayTime(float t);
  void setPlayTimeNodelay(float t);
  // The time the current offset stands for; 0 for an empty strip.
  float curTime() const;
  // Ends the running thumbnail job before its next frame; what it queued is dropped.
  void stop();

  int N() const { return N_; }
  int H() const { return H_; }
  float duration() const { return duration_; }
  AVAssetPtr myass() const { return myass_.lock(); }
  // The thumbnail views of the current set-up, in the order they arrived (for tests).
  std::size_t thumbnailCount() const { return thumbnails_; }
  // Bumped by every set-up; a thumbnail of an older one never lands.
  std::uint64_t generation() const { return generation_; }

 private:
  void addThumbnail(const Obimg& item);

  int N_ = 0;
  int H_ = 0;
  float duration_ = 0;
  std::weak_ptr<AVAsset> myass_;
  ThumbnailJobPtr job_;
  std::uint64_t generation_ = 0;
  std::size_t thumbnails_ = 0;
};
