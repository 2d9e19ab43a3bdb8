#pragma once
// A view that plays media and says whether it plays, waits paused or has played to its end:
// what scripted runs ask of a screen's player ("expect playing").

class MediaPlaybackView {
 public:
  enum class State { Ended, Playing, Paused };
  virtual ~MediaPlaybackView() = default;
  virtual State mediaPlaybackState() const = 0;
};
