/*
 * Sets up the track list, converters and effect of one composition instruction, then starts and
 * releases them. setTrack has to come before create or createPass, because both read their ids
 * from track_ and set created_, which closes the record and turns repeat calls into no-ops. Only
 * create makes converters, and the destructor hands them over for freeing before it lets go of the
 * effect. updatesize starts the effect on its first call.
 */
#include "overlay/engine/RVLExtInstruction.h"

#include <array>
#include <cstdio>

RVLExtInstruction::~RVLExtInstruction() {
  std::printf("RVLExtInstruction dealloc\n");
  if (bpass_ == 0 && created_) {
    // The pointers are copied by value, since a deferred lambda can run after this object is gone.
    std::array<YuvConverter*, kTIDMaxTracks> converters{};
    for (int i = 0; i < track_.tracknum; ++i) converters[i] = track_.p[i];
    runWithGLLockOrDefer([converters] {
      for (YuvConverter* converter : converters) {
        if (converter != nullptr) freeYuvConverter(converter);
      }
    });
  }
  // The effect's own release ends it under the lock (or hands that on), after the converters.
  obj_.reset();
}

bool RVLExtInstruction::setTrack(const TID& track, std::string* why) {
  if (track.tracknum < 0 || track.tracknum > kTIDMaxTracks) {
    if (why != nullptr) {
      *why = "a track record holds 0 to " + std::to_string(kTIDMaxTracks) + " tracks, not " +
             std::to_string(track.tracknum);
    }
    return false;
  }
  if (created_) {
    if (why != nullptr) *why = "the instruction is set up already";
    return false;
  }
  // Copying the ids alone leaves every p null, so a caller's converters can't end up being freed
  // by this instruction.
  TID copy;
  copy.tracknum = track.tracknum;
  for (int i = 0; i < track.tracknum; ++i) copy.trackid[i] = track.trackid[i];
  track_ = copy;
  return true;
}

void RVLExtInstruction::create(CMTimeRange range) {
  if (created_) return;
  created_ = true;
  requiredSourceTrackIDs_.clear();
  for (int i = 0; i < track_.tracknum; ++i) {
    track_.p[i] = createYuvConverter();
    requiredSourceTrackIDs_.push_back(track_.trackid[i]);
  }
  bobjsize_ = 0;
  passthroughTrackID_ = kCMPersistentTrackID_Invalid;
  timeRange_ = range;
  enablePostProcessing_ = false;
  containsTweening_ = true;
}

void RVLExtInstruction::createPass(CMTimeRange range) {
  if (created_) return;
  created_ = true;
  passthroughTrackID_ = track_.trackid[0];
  requiredSourceTrackIDs_.clear();
  timeRange_ = range;
  enablePostProcessing_ = false;
  containsTweening_ = false;
  bpass_ = 1;
}

bool RVLExtInstruction::setObj(RVLExtObjPtr obj) {
  if (obj && !obj->releasesUnderLock()) {
    std::fprintf(stderr, "RVLExtInstruction: an effect must be made by RVLExtObj::make\n");
    return false;
  }
  obj_ = std::move(obj);
  return true;
}

void RVLExtInstruction::updatesize(int width, int height) const {
  if (bobjsize_ == 1 || bpass_ != 0) return;
  if (obj_) obj_->start(width, height);
  // Set even when there is no effect, so an effect given after the first call is never started.
  bobjsize_ = 1;
}
