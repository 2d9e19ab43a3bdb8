// Redrawing the simulated phone screen: the whole 750 x 1334 pixel frame with a view tree like
// a real screen's, and the repaint after one small control changes. Goals: a full frame in at
// most 16 ms, and a small change repainting only its own region.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/InterfaceFile.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UISlider.h"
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
      bool ink =
          (x - size / 2) * (x - size / 2) + (y - size / 2) * (y - size / 2) < size * size / 6;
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
    auto item =
        BRNButtonItem::createButton2(*tabs, CGRectMake(i * 75, 0, 75, 80),
                                     CGRectMake(25, 10, 25, 25), 10, i + 1, icon, names[i], 0);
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

// The new controls. Goals: a slider drag step (the move, the new value, the repaint of what
// changed) under 1 ms; an interface file of 20 views with outlets and actions loaded under
// 5 ms; a stretchable border 400 x 300 points drawn at scale 2 under 0.5 ms.
void BM_SliderDragStep(benchmark::State& state) {
  UIScreen::mainScreen().reset();
  Screen s = buildScreen();
  auto slider = std::make_shared<UISlider>(CGRectMake(20, 320, 335, 30));
  slider->setValue(0.5f);
  s.window->addSubview(slider);
  int changes = 0;
  slider->addTarget([&](UIControl&) { ++changes; }, UIControlEventValueChanged);
  ViewRenderer renderer(2);
  renderer.renderDirty(*s.window);
  const CGRect thumb = slider->convertRectToView(slider->thumbRect(), nullptr);
  const CGFloat x = CGRectGetMidX(thumb), y = CGRectGetMidY(thumb);
  s.window->sendTouch(UITouchPhaseBegan, CGPointMake(x, y));
  int step = 0;
  for (auto _ : state) {
    // Back and forth over 40 points, a finger's move between two frames.
    const CGFloat dx = (step++ % 2) ? 20 : -20;
    s.window->sendTouch(UITouchPhaseMoved, CGPointMake(x + dx, y));
    benchmark::DoNotOptimize(renderer.renderDirty(*s.window));
  }
  s.window->sendTouch(UITouchPhaseEnded, CGPointMake(x, y));
  state.counters["changes"] = changes;
}
BENCHMARK(BM_SliderDragStep)->Unit(benchmark::kMicrosecond);

class TwentyViews : public InterfaceOwner {
 public:
  std::vector<std::shared_ptr<UIView>> views = std::vector<std::shared_ptr<UIView>>(20);
  int calls = 0;
  void declareInterface(InterfaceConnections& c) override {
    for (int i = 0; i < 20; ++i) c.outlet("view" + std::to_string(i), views[i]);
    for (int i = 0; i < 20; ++i)
      c.action("act" + std::to_string(i), [this](UIControl&) { ++calls; });
  }
};

// Five rows of a label, a button, a slider and a switch, each an outlet; every control wired.
std::string twentyViewFile() {
  std::string views;
  for (int i = 0; i < 20; ++i) {
    const int row = i / 4, kind = i % 4;
    const std::string frame =
        "[" + std::to_string(10 + kind * 90) + ", " + std::to_string(20 + row * 50) + ", 80, 30]";
    const std::string outlet = "\"outlet\": \"view" + std::to_string(i) + "\", ";
    const std::string action = "\"actions\": [{\"event\": \"valueChanged\", \"action\": \"act" +
                               std::to_string(i) +
                               "\"}, {\"event\": \"touchUpInside\", "
                               "\"action\": \"act" +
                               std::to_string(i) + "\"}]";
    std::string view;
    if (kind == 0) {
      view = "{\"class\": \"UILabel\", " + outlet + "\"frame\": " + frame +
             ", \"text\": \"Width\", \"textColor\": \"#FFFFFF\", \"font\": {\"size\": 14}}";
    } else if (kind == 1) {
      view = "{\"class\": \"UIButton\", " + outlet + "\"frame\": " + frame +
             ", \"title\": \"OK\", \"backgroundColor\": \"#EC584E\", \"cornerRadius\": 8, " +
             action + "}";
    } else if (kind == 2) {
      view = "{\"class\": \"UISlider\", " + outlet + "\"frame\": " + frame +
             ", \"minimumValue\": 0, \"maximumValue\": 1, \"value\": 0.5, " + action + "}";
    } else {
      view = "{\"class\": \"UISwitch\", " + outlet + "\"frame\": " + frame + ", \"on\": true, " +
             action + "}";
    }
    views += (views.empty() ? "" : ", ") + view;
  }
  return "{\"view\": {\"class\": \"UIView\", \"frame\": [0, 0, 375, 667], "
         "\"backgroundColor\": \"#171630\", \"subviews\": [" +
         views + "]}}";
}

void BM_LoadInterfaceFile20Views(benchmark::State& state) {
  const std::string file = twentyViewFile();
  TwentyViews owner;
  std::string why;
  for (auto _ : state) {
    UIViewPtr root = loadInterfaceFromJSON(file, owner, "bench.json", &why);
    if (!root) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(root);
  }
  state.counters["bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_LoadInterfaceFile20Views)->Unit(benchmark::kMicrosecond);

// A 50 x 50 pixel border picture with caps of 23, as the crop rectangle's.
UIImagePtr borderImage() {
  std::vector<std::uint8_t> pixels(50 * 50 * 4, 0);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) {
      if (x > 4 && x < 45 && y > 4 && y < 45) continue;
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * 50 + x) * 4;
      p[0] = 236, p[1] = 88, p[2] = 78, p[3] = 255;
    }
  return UIImage::imageWithRGBA(pixels.data(), 50, 50, 0, true, 2)
      ->resizableImageWithCapInsets(UIEdgeInsetsMake(23, 23, 23, 23));
}

// Drawn frame after frame (the composed border kept at its pixel size), and the first time.
void BM_NineSliceBorder(benchmark::State& state) {
  const bool first = state.range(0) != 0;
  auto view = std::make_shared<UIImageView>(CGRectMake(0, 0, 400, 300));
  view->setImage(borderImage());
  ViewRenderer renderer(2);
  renderer.renderFull(*view);
  for (auto _ : state) {
    if (first) {
      state.PauseTiming();
      view->setImage(borderImage());  // new pixels: nothing cached
      state.ResumeTiming();
    }
    renderer.renderFull(*view);
    benchmark::DoNotOptimize(renderer.nativeData());
  }
}
BENCHMARK(BM_NineSliceBorder)->Arg(0)->Arg(1)->ArgName("first")->Unit(benchmark::kMicrosecond);

}  // namespace
