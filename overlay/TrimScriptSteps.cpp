#include "overlay/TrimScriptSteps.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/AppHarness.h"
#include "overlay/TrimViewController.h"
#include "platform/ui/UIScreen.h"

namespace {

// How far a time may stand from the one asked for: the labels show tenths.
constexpr float kTrimTimeSlack = 0.05f;

// The screen's accent (245, 125, 197) within what scaling and edges blend into a pixel.
bool isAccentPixel(const std::uint8_t* p) {
  return std::abs(p[0] - 245) <= 40 && std::abs(p[1] - 125) <= 40 && std::abs(p[2] - 197) <= 40;
}

// Reads the screen's picture at window points.
class ShownScreen {
 public:
  explicit ShownScreen(UIImagePtr image) : image_(std::move(image)) {
    const double width = UIScreen::mainScreen().bounds().size.width;
    if (image_ && image_->CGImage() && width > 0)
      pixelsPerPoint_ = static_cast<double>(image_->CGImage()->width()) / width;
  }
  bool valid() const { return pixelsPerPoint_ > 0; }
  // False off the picture.
  bool accentAt(CGPoint point) const {
    const CGImageRef& bitmap = image_->CGImage();
    const auto x = static_cast<long>(std::floor(point.x * pixelsPerPoint_));
    const auto y = static_cast<long>(std::floor(point.y * pixelsPerPoint_));
    if (x < 0 || y < 0 || x >= static_cast<long>(bitmap->width()) ||
        y >= static_cast<long>(bitmap->height()))
      return false;
    return isAccentPixel(bitmap->row(static_cast<std::size_t>(y)) + 4 * x);
  }

 private:
  UIImagePtr image_;
  double pixelsPerPoint_ = 0;
};

std::string seconds(float t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(t));
  return text;
}

bool rangeHolds(const TrimViewController& trim, float start, float end, int mode,
                std::string& why) {
  const HVScrubberSimple& bar = *trim.sc;
  const HVScrubber& strip = *trim.rub;
  auto near = [](float a, float b) { return std::fabs(a - b) <= kTrimTimeSlack; };
  if (!near(bar.st(), start) || !near(bar.et(), end)) {
    why = "the bar's range is " + seconds(bar.st()) + "-" + seconds(bar.et());
    return false;
  }
  if (!near(strip.getStartTime(), start) || !near(strip.getEndTime(), end)) {
    why = "the large strip's range is " + seconds(strip.getStartTime()) + "-" +
          seconds(strip.getEndTime());
    return false;
  }
  if (bar.mode() != mode || strip.mode() != mode) {
    why = "the strips are in modes " + std::to_string(bar.mode()) + " and " +
          std::to_string(strip.mode());
    return false;
  }
  // What the large strip's centre stands for once it has stopped moving: the play position.
  if (strip.isScrollAnimating() || !near(strip.curTime(), bar.playt())) {
    why = "the large strip stands at " + seconds(strip.curTime()) + " s, the play position is " +
          seconds(bar.playt());
    return false;
  }
  return true;
}

// The bar as shown: the kept part outlined along its top edge, the dropped part not, and each
// handle's face (right of the kept outline, left of the handle's centre line) at its time.
bool barShows(AppHarness& app, const TrimViewController& trim, float start, float end, bool cut,
              std::string& why) {
  const HVScrubberSimple& bar = *trim.sc;
  const ShownScreen shown(app.screenImage());
  if (!shown.valid()) {
    why = "no picture of the screen";
    return false;
  }
  const CGRect frame = bar.convertRectToView(bar.bounds(), nullptr);
  const double top = frame.origin.y, middle = CGRectGetMidY(frame);
  auto x = [&](float t) { return frame.origin.x + bar.tmtopos(t); };
  struct Part {
    const char* name;
    float from, to;
    bool kept;
  };
  const Part parts[] = {{"before the start", 0, start, cut},
                        {"the range", start, end, !cut},
                        {"after the end", end, bar.duration(), cut}};
  for (const Part& part : parts) {
    // Too narrow to tell an outline from the handles beside it.
    if (x(part.to) - x(part.from) < 30) continue;
    const CGPoint edge{(x(part.from) + x(part.to)) / 2, top + 1};
    if (shown.accentAt(edge) != part.kept) {
      why = std::string("the bar shows ") + part.name + (part.kept ? " dropped" : " kept");
      return false;
    }
  }
  if (!shown.accentAt({x(start) - 8.5, middle + 8})) {
    why = "no start handle at " + seconds(start) + " s on the bar";
    return false;
  }
  if (!shown.accentAt({x(end) + 8.5, middle + 8})) {
    why = "no end handle at " + seconds(end) + " s on the bar";
    return false;
  }
  return true;
}

}  // namespace

std::optional<bool> trimExpectationStep(AppHarness& app, const std::vector<std::string>& w,
                                        std::string& why) {
  if (w.size() < 2 || w[0] != "expect" || w[1] != "trim") return std::nullopt;
  if (w.size() < 5 || (w[4] != "keep" && w[4] != "cut")) {
    why = "expect trim START END keep|cut";
    return false;
  }
  auto trim = std::dynamic_pointer_cast<TrimViewController>(app.topScreen());
  if (!trim || !trim->sc || !trim->rub) {
    why = "no trim screen is open";
    return false;
  }
  const auto start = static_cast<float>(std::atof(w[2].c_str()));
  const auto end = static_cast<float>(std::atof(w[3].c_str()));
  const bool cut = w[4] == "cut";
  return rangeHolds(*trim, start, end, cut ? 1 : 0, why) &&
         barShows(app, *trim, start, end, cut, why);
}
