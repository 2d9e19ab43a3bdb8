// The controls' look against a few checked-in pictures, per channel within a tolerance (cairo's
// rounding may move an edge pixel by a few levels between versions). FACESWAP_UPDATE_GOLDEN=1
// rewrites the pictures from what is drawn now; a mismatch leaves what was drawn beside the
// test's working folder for a look.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/ViewRenderer.h"
#include "tests/platform/ui/ControlsPanel.h"

namespace {

constexpr int kTolerance = 8;

std::filesystem::path goldenFolder() {
  return std::filesystem::path(__FILE__).parent_path() / "golden";
}

// Renders `view` at scale 2 and compares it with golden/NAME.png.
void expectMatchesGolden(UIView& view, const std::string& name) {
  ViewRenderer renderer(2);
  renderer.renderFull(view);
  const std::filesystem::path golden = goldenFolder() / (name + ".png");
  const char* update = std::getenv("FACESWAP_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(renderer.writePNG(golden.string()));
    return;
  }
  UIImagePtr expected = UIImage::imageWithContentsOfFile(golden.string());
  ASSERT_TRUE(expected) << "no golden picture " << golden;
  const CGImage& want = *expected->CGImage();
  ASSERT_EQ(static_cast<int>(want.width()), renderer.pixelWidth());
  ASSERT_EQ(static_cast<int>(want.height()), renderer.pixelHeight());
  int off = 0, worst = 0;
  for (int y = 0; y < renderer.pixelHeight(); ++y) {
    const std::uint8_t* row = want.row(static_cast<std::size_t>(y));
    for (int x = 0; x < renderer.pixelWidth(); ++x) {
      const RGBAPixel got = renderer.pixelAt(x, y);
      const int channels[4] = {got.r, got.g, got.b, got.a};
      for (int k = 0; k < 4; ++k) {
        const int d = std::abs(channels[k] - row[x * 4 + k]);
        worst = std::max(worst, d);
        if (d > kTolerance) {
          ++off;
          break;
        }
      }
    }
  }
  if (off > 0) renderer.writePNG(name + ".actual.png");
  EXPECT_EQ(off, 0) << name << ": " << off << " pixels beyond " << kTolerance << " levels (worst "
                    << worst << "); see " << name << ".actual.png";
}

}  // namespace

TEST(ControlsGolden, SlidersSwitchesSegmentsAndABorderInTheirStates) {
  TestRunLoop loop;
  test_support::ControlsPanel panel;
  expectMatchesGolden(*panel.root, "controls_at_rest");
  // Pressed: the thumb shows its highlighted picture; the second segment pressed while the
  // first is selected.
  panel.segments->setSelectedSegmentIndex(0);
  panel.tinted->setHighlighted(true);
  panel.off->setOn(true);
  panel.on->setOn(false);
  panel.border->setFrame(CGRectMake(180, 190, 60, 40));
  expectMatchesGolden(*panel.root, "controls_changed");
}
