#pragma once
// The one composition instruction of every video composition the engine builds: it covers the
// whole composition, names the source tracks the compositor fetches for each output frame,
// holds one YUV-to-RGB converter per track and owns the effect object that draws the output.
//
// Built on one thread (setTrack, create, setObj, in that order), then shared read-only with
// the compositors of players, exporters and the frame grabber. What rendering changes (the
// started flag, the converters) is touched only with the GL lock held, which serialises it.
// Releasing the instruction frees its converters and its effect under the GL lock, deferred to
// the next lock holder when the releasing thread holds the lock (RVLExtObj.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "overlay/engine/RVLExtObj.h"
#include "platform/gl/GLPrograms.h"
#include "platform/media/AVVideoComposition.h"
#include "platform/media/CMTime.h"

// The tracks an instruction names: the record holds at most this many, and every effect of
// the system uses one or two.
inline constexpr int kTIDMaxTracks = 8;

// Copied by value. Entries from `tracknum` on are zero.
struct TID {
  std::int32_t trackid[kTIDMaxTracks] = {};  // in the order the effect receives the textures
  std::int32_t tracknum = 0;
  YuvConverter* p[kTIDMaxTracks] = {};  // one converter per track in use, made by create
};

class RVLExtInstruction final : public AVVideoCompositionInstructionProtocol {
 public:
  RVLExtInstruction() = default;
  ~RVLExtInstruction() override;
  RVLExtInstruction(const RVLExtInstruction&) = delete;
  RVLExtInstruction& operator=(const RVLExtInstruction&) = delete;

  // Stores a copy of the record. Refused (false, with the reason in `why`, nothing stored)
  // when `tracknum` is below 0 or above kTIDMaxTracks; converter pointers are not taken from
  // the caller (create makes them).
  bool setTrack(const TID& track, std::string* why = nullptr);
  // A rendering instruction over `range`: one converter per track, the tracks as required
  // sources, not started, no pass-through track. Once, after setTrack; later calls do nothing.
  void create(CMTimeRange range);
  // A pass-through instruction of the first track over `range`: no converters, never starts
  // its effect.
  void createPass(CMTimeRange range);
  // The effect; refused (false) unless it was made by RVLExtObj::make, whose release frees
  // its GL objects safely.
  bool setObj(RVLExtObjPtr obj);
  const RVLExtObjPtr& obj() const { return obj_; }

  // The record itself, through which the renderer reaches the converters (GL lock held).
  TID* getTID() const { return &track_; }
  TID track() const { return track_; }
  int bpass() const { return bpass_; }
  void setBpass(int bpass) { bpass_ = bpass; }
  // Started once: the first call starts the effect with the output frame's size; later
  // calls, whatever the size, change nothing. GL lock held.
  void updatesize(int width, int height) const;
  int bobjsize() const { return bobjsize_; }

  CMTimeRange timeRange() const override { return timeRange_; }
  std::vector<CMPersistentTrackID> requiredSourceTrackIDs() const override {
    return requiredSourceTrackIDs_;
  }
  bool enablePostProcessing() const override { return enablePostProcessing_; }
  bool containsTweening() const override { return containsTweening_; }
  CMPersistentTrackID passthroughTrackID() const override { return passthroughTrackID_; }

 private:
  // Guarded by the GL lock once the instruction is shared.
  mutable int bobjsize_ = 0;
  bool enablePostProcessing_ = false;
  bool containsTweening_ = false;
  CMPersistentTrackID passthroughTrackID_ = kCMPersistentTrackID_Invalid;
  int bpass_ = 0;
  bool created_ = false;
  std::vector<CMPersistentTrackID> requiredSourceTrackIDs_;
  RVLExtObjPtr obj_;
  CMTimeRange timeRange_ = kCMTimeRangeInvalid;
  // Its converters are guarded by the GL lock once the instruction is shared.
  mutable TID track_;
};

using RVLExtInstructionPtr = std::shared_ptr<RVLExtInstruction>;
