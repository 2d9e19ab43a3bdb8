#include "platform/ui/AVPlayerLayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/media/AudioOutput.h"
#include "platform/ui/AVPlayerViewController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/ViewRenderer.h"
#include "tests/support/PlayerTestMovies.h"

TEST(PlayerLayerGeometry, GravitiesPlaceTheFrame) {
  const CGRect view = CGRectMake(0, 0, 320, 180);
  struct Case {
    const char* gravity;
    CGSize frame;
    CGRect placed;
  } cases[] = {
      {"AVLayerVideoGravityResizeAspect", {160, 120}, {{40, 0}, {240, 180}}},
      {"AVLayerVideoGravityResizeAspectFill", {160, 120}, {{0, -30}, {320, 240}}},
      {"AVLayerVideoGravityResize", {160, 120}, {{0, 0}, {320, 180}}},
      {"AVLayerVideoGravityResizeAspect", {1080, 1920}, {{109.375, 0}, {101.25, 180}}},
      {"an unknown gravity fits", {640, 360}, {{0, 0}, {320, 180}}},
      {"AVLayerVideoGravityResizeAspect", {0, 0}, {{0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gravity);
    const CGRect placed = AVPlayerLayerVideoRect(c.frame, view, c.gravity);
    EXPECT_DOUBLE_EQ(placed.origin.x, c.placed.origin.x);
    EXPECT_DOUBLE_EQ(placed.origin.y, c.placed.origin.y);
    EXPECT_DOUBLE_EQ(placed.size.width, c.placed.size.width);
    EXPECT_DOUBLE_EQ(placed.size.height, c.placed.size.height);
  }
}

// The frame at the play head, drawn whole and centred over black bars, follows the clock.
TEST(PlayerLayerDrawing, TheFrameAtThePlayHeadIsDrawnAspectFit) {
  TestRunLoop loop;
  setAudioOutputFactory([] { return std::make_unique<RecordingAudioOutput>(); });
  player_movies::Spec spec;
  spec.frames = 60;
  std::string why;
  const std::string path = player_movies::movie("layer.mp4", spec, &why);
  ASSERT_FALSE(path.empty()) << why;
  auto player = AVPlayer::playerWithPlayerItem(
      AVPlayerItem::playerItemWithAsset(AVURLAsset::URLAssetWithURL(path)));
  auto layer = AVPlayerLayer::playerLayerWithPlayer(player);
  layer->setFrame(CGRectMake(0, 0, 320, 180));
  EXPECT_FALSE(layer->isUserInteractionEnabled());
  ASSERT_TRUE(loop.runUntilIdle());
  EXPECT_TRUE(layer->isReadyForDisplay());
  ViewRenderer renderer(2);
  auto lumaAt = [&](double x, double y) {
    const RGBAPixel pixel = renderer.pixelAt(static_cast<int>(x * 2), static_cast<int>(y * 2));
    // Grey frames: back from RGB to video-range luma.
    return static_cast<int>(std::lround(pixel.g / 1.164 + 16));
  };
  player->play();
  for (int frame : {7, 15, 42}) {
    SCOPED_TRACE(frame);
    loop.advance(frame / 30.0 - CMTimeGetSeconds(player->currentTime()));
    renderer.renderFull(*layer);
    EXPECT_EQ(player_movies::frameOfLuma(lumaAt(160, 90)), frame % 8);
    EXPECT_EQ(player_movies::frameOfLuma(lumaAt(45, 5)), frame % 8);
    EXPECT_EQ(renderer.pixelAt(20 * 2, 90 * 2).g, 0);  // the bar left of the frame
  }
  // The decoder was told the drawn size at the screen's scale, and the frame came at it.
  EXPECT_LE(player->displayedFrame().picture->width(), 480u);
  renderer.writePNG((std::filesystem::temp_directory_path() / "player_layer.png").string());
  setAudioOutputFactory(nullptr);
}

// A layer given its size before the item loads gets pictures of the size it draws from the
// first frame on: the item's first run and a seek straight after it decode nothing full size.
TEST(PlayerLayerDrawing, TheFirstFramesComeAtTheDrawnSize) {
  TestRunLoop loop;
  setAudioOutputFactory([] { return std::make_unique<RecordingAudioOutput>(); });
  player_movies::Spec spec;
  spec.width = 320;
  spec.height = 240;
  std::string why;
  const std::string path = player_movies::movie("layer-sized.mp4", spec, &why);
  ASSERT_FALSE(path.empty()) << why;
  auto player = AVPlayer::playerWithPlayerItem(
      AVPlayerItem::playerItemWithAsset(AVURLAsset::URLAssetWithURL(path)));
  auto layer = AVPlayerLayer::playerLayerWithPlayer(player);
  // 40 x 30 points at scale 2.
  layer->setFrame(CGRectMake(0, 0, 40, 30));
  std::vector<std::pair<std::size_t, std::size_t>> sizes;
  player->addFrameListener([&] {
    if (const auto& picture = player->displayedFrame().picture)
      sizes.emplace_back(picture->width(), picture->height());
  });
  ASSERT_TRUE(loop.runUntilIdle());
  player->seekToTime(CMTimeMake(1, 1));
  ASSERT_TRUE(loop.runUntilIdle());
  ASSERT_EQ(sizes.size(), 2u);
  for (const auto& size : sizes) {
    EXPECT_EQ(size.first, 80u);
    EXPECT_EQ(size.second, 60u);
  }
  setAudioOutputFactory(nullptr);
}

// Done under the status area, the picture between it and the control bar, and the bar's
// controls above the home indicator, its colour down to the screen's foot.
TEST(PlayerScreen, DoneAndTheControlsKeepClearOfTheInsetsOnEveryScreen) {
  struct Case {
    CGFloat height, statusArea, homeInset;
  } cases[] = {{667, 20, 0}, {812, 44, 34}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    UIScreen::mainScreen().setSize({375, c.height});
    auto screen = std::make_shared<AVPlayerViewController>();
    ASSERT_TRUE(screen->view());
    const CGRect done = screen->doneButton->frame();
    EXPECT_GE(done.origin.y, c.statusArea);
    EXPECT_LE(done.origin.y + done.size.height, c.statusArea + 44);
    const UIView* bar = screen->playButton->superview();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->frame().origin.y, c.height - 60 - c.homeInset);
    EXPECT_EQ(bar->frame().origin.y + bar->frame().size.height, c.height);
    const CGRect picture = screen->playerLayer->frame();
    EXPECT_EQ(picture.origin.y, c.statusArea + 44);
    EXPECT_EQ(picture.origin.y + picture.size.height, bar->frame().origin.y);
    for (const UIView* control : {static_cast<const UIView*>(screen->playButton.get()),
                                  static_cast<const UIView*>(screen->positionSlider.get())}) {
      EXPECT_LE(bar->frame().origin.y + control->frame().origin.y + control->frame().size.height,
                c.height - c.homeInset);
    }
  }
  UIScreen::mainScreen().reset();
}
