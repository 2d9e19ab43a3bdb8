#pragma once
// Shows a player's current frame in the view tree: whole and centred (aspect fit, the default),
// covering the bounds and cropped (aspect fill) or stretched (resize), over black bars where the
// frame does not cover. A layer here is a view that takes no touches, so it can lie under a
// player view's controls and let taps through to the view that owns it. It tells the player
// the picture size it draws, so frames are scaled on the decode thread, never on the screen's.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/UIImage.h"
#include "platform/media/AVPlayer.h"
#include "platform/ui/UIView.h"

inline const std::string AVLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
inline const std::string AVLayerVideoGravityResizeAspectFill =
    "AVLayerVideoGravityResizeAspectFill";
inline const std::string AVLayerVideoGravityResize = "AVLayerVideoGravityResize";

// Where a frame of `frameSize` is drawn in `bounds` under `gravity` (an unknown gravity is
// aspect fit); zero for an empty frame size.
CGRect AVPlayerLayerVideoRect(CGSize frameSize, CGRect bounds, const std::string& gravity);

class AVPlayerLayer : public UIView {
 public:
  static std::shared_ptr<AVPlayerLayer> playerLayerWithPlayer(AVPlayerPtr player);
  AVPlayerLayer();
  ~AVPlayerLayer() override;

  const AVPlayerPtr& player() const { return player_; }
  void setPlayer(AVPlayerPtr player);
  const std::string& videoGravity() const { return gravity_; }
  void setVideoGravity(const std::string& gravity);
  // Where the current frame is drawn, in the layer's coordinates.
  CGRect videoRect() const;
  // A frame has been shown.
  bool isReadyForDisplay() const;

  void layoutSubviews() override;
  void drawContent(ViewPainter& painter) override;

 private:
  void frameChanged();
  void tellDisplaySize();

  AVPlayerPtr player_;
  std::uint64_t listener_ = 0;
  std::string gravity_ = AVLayerVideoGravityResizeAspect;
  UIImagePtr image_;
  std::uint64_t imageSerial_ = 0;
  CGSize toldSize_ = CGSizeZero;
};

using AVPlayerLayerPtr = std::shared_ptr<AVPlayerLayer>;
