/*
 * Draws a player's current picture into a view and keeps the player informed of the pixel size
 * that picture will have on screen. A new frame arrives through the listener registered in
 * setPlayer, which checks the size again and asks for a repaint; drawContent then fetches the
 * frame and paints it. Layout and gravity changes go through the same size check, and toldSize_
 * keeps an unchanged size from being sent twice.
 */
#include "platform/ui/AVPlayerLayer.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/UIScreen.h"

CGRect AVPlayerLayerVideoRect(CGSize frameSize, CGRect bounds, const std::string& gravity) {
  if (frameSize.width <= 0 || frameSize.height <= 0 || bounds.size.width <= 0 ||
      bounds.size.height <= 0) {
    return CGRectZero;
  }
  if (gravity == AVLayerVideoGravityResize) return bounds;
  // A 1920x1080 frame in 320x320 bounds gives sx 0.167 and sy 0.296. Fit takes the smaller and
  // draws 320x180, 70 down; fill takes the larger and draws about 569x320, starting 124 left of
  // the bounds.
  const double sx = bounds.size.width / frameSize.width;
  const double sy = bounds.size.height / frameSize.height;
  const double scale =
      gravity == AVLayerVideoGravityResizeAspectFill ? std::max(sx, sy) : std::min(sx, sy);
  const double width = frameSize.width * scale, height = frameSize.height * scale;
  return CGRectMake(bounds.origin.x + (bounds.size.width - width) / 2,
                    bounds.origin.y + (bounds.size.height - height) / 2, width, height);
}

std::shared_ptr<AVPlayerLayer> AVPlayerLayer::playerLayerWithPlayer(AVPlayerPtr player) {
  auto layer = std::make_shared<AVPlayerLayer>();
  layer->setPlayer(std::move(player));
  return layer;
}

AVPlayerLayer::AVPlayerLayer() {
  setUserInteractionEnabled(false);
  setBackgroundColor(UIColor::blackColor());
  setClipsToBounds(true);
}

AVPlayerLayer::~AVPlayerLayer() {
  if (player_ && listener_) player_->removeFrameListener(listener_);
}

void AVPlayerLayer::setPlayer(AVPlayerPtr player) {
  // The listener captures this, so it has to come off the old player before player_ is replaced.
  if (player_ && listener_) player_->removeFrameListener(listener_);
  listener_ = 0;
  player_ = std::move(player);
  // Forgetting the told size lets the next non-zero size reach the new player even when it equals
  // the old one.
  toldSize_ = CGSizeZero;
  image_.reset();
  imageSerial_ = 0;
  if (player_) {
    listener_ = player_->addFrameListener([this] { frameChanged(); });
    tellDisplaySize();
  }
  setNeedsDisplay();
}

void AVPlayerLayer::setVideoGravity(const std::string& gravity) {
  gravity_ = gravity;
  tellDisplaySize();
  setNeedsDisplay();
}

void AVPlayerLayer::layoutSubviews() { tellDisplaySize(); }

CGRect AVPlayerLayer::videoRect() const {
  if (!player_ || !player_->currentItem()) return CGRectZero;
  return AVPlayerLayerVideoRect(player_->currentItem()->presentationSize(), bounds(), gravity_);
}

bool AVPlayerLayer::isReadyForDisplay() const {
  return player_ && player_->displayedFrame().picture != nullptr;
}

void AVPlayerLayer::frameChanged() {
  tellDisplaySize();
  setNeedsDisplay();
}

void AVPlayerLayer::tellDisplaySize() {
  if (!player_) return;
  const CGRect rect = videoRect();
  const double scale = UIScreen::mainScreen().scale();
  // Rounded up: the picture is then scaled down when drawn, never up.
  const CGSize wanted =
      CGSizeMake(std::ceil(rect.size.width * scale), std::ceil(rect.size.height * scale));
  if (wanted.width == toldSize_.width && wanted.height == toldSize_.height) return;
  toldSize_ = wanted;
  player_->setDisplayPixelSize(wanted);
}

void AVPlayerLayer::drawContent(ViewPainter& painter) {
  if (!player_) return;
  const AVPlayer::DisplayedFrame& frame = player_->displayedFrame();
  if (!frame.picture) return;
  // The serial shows whether the cached image still belongs to the current frame, so repainting an
  // unchanged frame does not wrap the picture again.
  if (frame.serial != imageSerial_ || !image_) {
    image_ = UIImage::imageWithCGImage(frame.picture);
    imageSerial_ = frame.serial;
  }
  CGSize size = player_->currentItem() ? player_->currentItem()->presentationSize() : CGSizeZero;
  // Without a usable presentation size the picture's own pixel size sets the proportions.
  if (size.width <= 0 || size.height <= 0) {
    size = CGSizeMake(frame.picture->width(), frame.picture->height());
  }
  const CGRect rect = AVPlayerLayerVideoRect(size, bounds(), gravity_);
  if (rect.size.width <= 0) return;
  painter.save();
  painter.clipToRect(bounds());
  painter.drawImage(*image_, rect);
  painter.restore();
}
