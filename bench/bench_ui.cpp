// Redrawing the simulated phone screen: the whole 750 x 1334 pixel frame with a view tree like
// a real screen's, and the repaint after one small control changes. Goals: a full frame in at
// most 16 ms, and a small change repainting only its own region.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"
#include "ui/BRNButtonItem.h"
#include "ui/ColorConfig.h"

namespace {

// A photo-like image: smooth gradients with some detail.
UIImagePtr photo(int width, int height, int seed) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      p[0] = static_cast<std::uint8_t>((x * 255 / width + seed * 40) & 255);
      p[1] = static_cast<std::uint8_t>((y * 255 / height + ((x ^ y) & 15)) & 255);
      p[2] = static_cast<std::uint8_t>((x + y + seed * 13) & 255);
      p[3] = 255;
    }
  }
  return UIImage::imageWithRGBA(pixels.data(), width, height, 0, true, 1);
}

UIImagePtr iconImage(int size) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      bool ink = (x - size / 2) * (x - size / 2) + (y - size / 2) * (y - size / 2) <
                 size * size / 6;
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * size + x) * 4;
      if (ink) p[0] = p[1] = p[2] = p[3] = 255;
    }
  return UIImage::imageWithRGBA(pixels.data(), size, size, 0, true, 2);
}

struct Screen {
  std::shared_ptr<UIWindow> window;
  std::vector<std::shared_ptr<BRNButtonItem>> items;
};

// The start screen's shape: bar with title, two carousels of face photos with captions,
// rounded bordered buttons, a shadowed card and a five-item icon bar at the bottom.
Screen buildScreen() {
  Screen s;
  s.window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  s.window->setBackgroundColor(ColorConfig::mainColor());
  auto bar = std::make_shared<UIView>(CGRectMake(0, 0, 375, 64));
  bar->setBackgroundColor(ColorConfig::topBarColor());
  s.window->addSubview(bar);
  auto title = std::make_shared<UILabel>(CGRectMake(60, 20, 255, 44));
  title->setText("Face Swap");
  title->setFont(UIFont::fontWithName("Helvetica-Bold", 18));
  title->setTextColor(UIColor::whiteColor());
  title->setTextAlignment(NSTextAlignmentCenter);
  bar->addSubview(title);

  for (int row = 0; row < 2; ++row) {
    auto carousel = std::make_shared<UIView>(CGRectMake(0, 80 + row * 230, 375, 220));
    carousel->setClipsToBounds(true);
    s.window->addSubview(carousel);
    for (int i = 0; i < 3; ++i) {
      auto card = std::make_shared<UIView>(CGRectMake(-60 + i * 150, 10, 140, 180));
      card->setBackgroundColor(UIColor::whiteColor());
      card->layer().setCornerRadius(8);
      card->layer().setShadowOpacity(0.5f);
      card->layer().setShadowRadius(4);
      card->layer().setShadowOffset(CGSizeMake(0, 3));
      carousel->addSubview(card);
      auto image = std::make_shared<UIImageView>(CGRectMake(5, 5, 130, 150));
      image->setImage(photo(512, 512, row * 3 + i));
      image->setContentMode(UIViewContentModeScaleAspectFill);
      image->setClipsToBounds(true);
      card->addSubview(image);
      auto caption = std::make_shared<UILabel>(CGRectMake(5, 157, 130, 20));
      caption->setText("F2024-05-0" + std::to_string(i + 1));
      caption->setFont(UIFont::systemFontOfSize(12));
      caption->setTextAlignment(NSTextAlignmentCenter);
      card->addSubview(caption);
    }
    auto select = std::make_shared<UIControl>(CGRectMake(120, 195, 135, 24));
    select->setBackgroundColor(ColorConfig::topBarTintColor());
    select->layer().setCornerRadius(12);
    select->layer().setBorderWidth(1);
    select->layer().setBorderColor(UIColor::whiteColor());
    carousel->addSubview(select);
    auto label = std::make_shared<UILabel>(select->bounds());
    label->setText("Select");
    label->setTextColor(UIColor::whiteColor());
    label->setTextAlignment(NSTextAlignmentCenter);
    select->addSubview(label);
  }

  auto tabs = std::make_shared<UIView>(CGRectMake(0, 587, 375, 80));
  tabs->setBackgroundColor(ColorConfig::bomBarColor());
  s.window->addSubview(tabs);
  const char* names[] = {"Swap", "Fix", "Eyebrow", "Faces", "Shake"};
  UIImagePtr icon = iconImage(50);
  for (int i = 0; i < 5; ++i) {
    auto item = BRNButtonItem::createButton2(*tabs, CGRectMake(i * 75, 0, 75, 80),
                                             CGRectMake(25, 10, 25, 25), 10, i + 1, icon, names[i],
                                             0);
    item->label()->setTextColor(UIColor::whiteColor());
    s.items.push_back(item);
  }
  s.window->makeKeyAndVisible();
  return s;
}

void BM_FullRedraw(benchmark::State& state) {
  UIScreen::mainScreen().reset();
  Screen s = buildScreen();
  ViewRenderer renderer(2);
  renderer.renderFull(*s.window);  // images converted and text laid out once, as on screen
  for (auto _ : state) {
    renderer.renderFull(*s.window);
    benchmark::DoNotOptimize(renderer.nativeData());
  }
  state.counters["pixels"] = renderer.pixelWidth() * renderer.pixelHeight();
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond);

// A renderer that has never drawn these images or shadows: the cost of the first frame of a
// new screen.
void BM_FirstFrame(benchmark::State& state) {
  UIScreen::mainScreen().reset();
  Screen s = buildScreen();
  for (auto _ : state) {
    ViewRenderer renderer(2);
    renderer.renderFull(*s.window);
    benchmark::DoNotOptimize(renderer.nativeData());
  }
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

void BM_SmallControlRedraw(benchmark::State& state) {
  UIScreen::mainScreen().reset();
  Screen s = buildScreen();
  ViewRenderer renderer(2);
  renderer.renderDirty(*s.window);
  double area = 0;
  int frames = 0;
  for (auto _ : state) {
    auto& item = s.items[frames % s.items.size()];
    item->setMode(item->mode() ? 0 : 1);
    auto repainted = renderer.renderDirty(*s.window);
    for (auto& r : repainted) area += r.size.width * r.size.height;
    ++frames;
  }
  state.counters["repainted_fraction"] = frames ? area / frames / (375.0 * 667.0) : 0;
}
BENCHMARK(BM_SmallControlRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
