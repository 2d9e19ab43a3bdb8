/*
 * Holds the rotation state as a quarter-turn count, at most one mirror flag and a slider value,
 * and derives the zoom, the preview transform and the command from it. Turns and mirrors end in
 * updater, which clears the angle and the ratio and swaps the image's sides for odd turns. Ratio
 * taps and slider moves end in sliderValue, which computes the zoom for the current grid;
 * previewTransform and getcroprc rely on that zoom being up to date.
 */
#include "overlay/photoedit/PhotoRotateToolModel.h"

#include <cmath>
#include <cstdio>

#include "overlay/photoedit/PhotoEditCmdHistory.h"
#include "overlay/photoedit/PhotoRatioTable.h"

namespace {

bool usable(double v) { return v > 0 && std::isfinite(v); }

}  // namespace

float photoStraightenZoom(CGSize grid, CGSize image, float a) {
  const float wc = static_cast<float>(grid.width), hc = static_cast<float>(grid.height);
  if (!usable(wc) || !usable(hc) || !usable(image.width) || !usable(image.height) ||
      !std::isfinite(a)) {
    return 1;
  }
  const float t = std::tan(std::fabs(a));
  const float c = std::cos(a);
  // s1 and s2 are the width and height of the upright box around the turned grid, divided by the
  // grid's own. For a 300 by 200 grid at 30 degrees they are about 1.20 and 1.62.
  const float s1 = (wc / 2 + (hc / 2) * t) * c / (wc / 2);
  const float s2 = (hc / 2 + (wc / 2) * t) * c / (hc / 2);
  const float theta = std::fabs(std::atan2(hc, wc));
  const float diagonal = std::sqrt(wc * wc + hc * hc);
  const float iw = static_cast<float>(image.width), ih = static_cast<float>(image.height);
  // Tests whether the image zoomed by s reaches the grid corner whose diagonal lies at angle phi,
  // with one point of slack. For a 300 by 200 image and grid at 30 degrees, s1 gives 200 * 1.20 +
  // 1 = 241 against a needed height of 323, so s2 is taken.
  auto covers = [&](float s, float phi) {
    return iw * s + 1 >= std::fabs(diagonal * std::cos(phi)) &&
           ih * s + 1 >= std::fabs(diagonal * std::sin(phi));
  };
  float k;
  if (a > 0 && !covers(s2, theta - a)) {
    k = s1;
  } else if (a <= 0 && !covers(s1, theta - a)) {
    k = s2;
  } else if (a > 0 && !covers(s1, theta + a)) {
    k = s2;
  } else if (a <= 0 && !covers(s2, theta + a)) {
    k = s1;
  } else {
    k = s1 <= s2 ? s1 : s2;
  }
  return std::isfinite(k) && k > 0 ? k : 1;
}

PhotoRotateToolModel::PhotoRotateToolModel(CGRect prc, CGSize isc)
    : prc_(prc), orgsize_(isc), rotatesize_(isc) {
  // The fit before any turn, which turnedScale later compares with.
  orgrc_ = getrc();
}

CGRect PhotoRotateToolModel::getrc() const { return photoEditFitRect(rotatesize_, prc_); }

CGRect PhotoRotateToolModel::wholeRect(CGSize screen, CGFloat down, CGFloat bottom) {
  // With a 400 by 800 screen, down 20 and bottom 34, this starts at y = 84 and is 562 high, ending
  // at 646, the top of the panel.
  return CGRectMake(0, kTopBarsHeight + down, screen.width,
                    screen.height - kTopBarsHeight - kBarHeight - down - bottom);
}

void PhotoRotateToolModel::gridAppeared() {
  std::puts("111111111111");
  grid_ = getrc();
}

void PhotoRotateToolModel::rotatel() {
  rst_ = (rst_ + 1) % 4;
  // A mirror about one axis followed by a quarter turn is the turn followed by the other
  // mirror.
  if (hst_) {
    hst_ = 0;
    vst_ = 1;
  } else if (vst_) {
    vst_ = 0;
    hst_ = 1;
  }
  updater();
}

void PhotoRotateToolModel::rotater() {
  // Adding 3 is one step back modulo 4 and never goes negative.
  rst_ = (rst_ + 3) % 4;
  if (hst_) {
    hst_ = 0;
    vst_ = 1;
  } else if (vst_) {
    vst_ = 0;
    hst_ = 1;
  }
  updater();
}

void PhotoRotateToolModel::hmirror() {
  hst_ = 1 - hst_;
  // Both mirrors are a half turn, kept as such.
  if (hst_ && vst_) {
    hst_ = vst_ = 0;
    rst_ = (rst_ + 2) % 4;
  }
  updater();
}

void PhotoRotateToolModel::vmirror() {
  vst_ = 1 - vst_;
  if (hst_ && vst_) {
    hst_ = vst_ = 0;
    rst_ = (rst_ + 2) % 4;
  }
  updater();
}

void PhotoRotateToolModel::reset() {
  rst_ = hst_ = vst_ = 0;
  iscale_ = 1;
  updater();
  // Has to follow updater, which sets the flag to true.
  canreset_ = false;
}

void PhotoRotateToolModel::updater() {
  canreset_ = true;
  slider_ = 0;
  ialpha_ = 0;
  iscale_ = 1;
  label_ = "0.0\u00B0";
  ratioTag_ = kPhotoAspectOriginal;
  ratioTitle_ = "Ratio: original";
  rotatesize_ = rst_ % 2 ? CGSizeMake(orgsize_.height, orgsize_.width) : orgsize_;
  // getrc depends on rotatesize_, so the grid is refitted after the sides are swapped. A grid that
  // has not appeared yet stays absent.
  if (grid_) grid_ = getrc();
}

float PhotoRotateToolModel::turnedScale() const {
  if (rst_ % 2 == 0) return 1;
  // The transform acts on the unturned layout, so an odd turn needs scaling to the new fit. A 600
  // by 400 image in a 300 by 400 area shows at 300 by 200; turned, it fits at about 267 by 400,
  // giving 400 / 300 = 1.33.
  const float e = static_cast<float>(getrc().size.height / orgrc_.size.width);
  return std::isfinite(e) && e > 0 ? e : 1;
}

CGRect PhotoRotateToolModel::barButtonClicked(int tag) {
  std::printf("ptr=%d\n", tag);
  const CGRect r = getrc();
  CGSize ratio = CGSizeMake(1, 1);
  if (tag == kPhotoAspectOriginal) {
    ratioTitle_ = "Ratio: original";
    ratio = CGSizeMake(static_cast<float>(r.size.width), static_cast<float>(r.size.height));
  } else if (tag >= 2 && tag <= 10) {
    ratio = photoAspectRatio(tag);
    char title[64];
    std::snprintf(title, sizeof title, "Ratio: %d:%d", static_cast<int>(ratio.width),
                  static_cast<int>(ratio.height));
    ratioTitle_ = title;
  }
  ratioTag_ = tag;
  const CGRect chosen = photoLargestRectOfRatio(ratio, r);
  // Before the grid exists there is nothing to reframe; the zoom still follows the ratio.
  if (grid_) grid_ = chosen;
  // Runs after the grid is set, because the zoom depends on the grid's size; the angle stays as it
  // was.
  sliderValue(slider_);
  return chosen;
}

void PhotoRotateToolModel::sliderValue(float value) {
  if (!std::isfinite(value)) value = 0;
  value = std::fmax(-1.0f, std::fmin(1.0f, value));
  canreset_ = true;
  slider_ = value;
  const float degrees = value * kMaxDegrees;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f\u00B0", degrees);
  label_ = text;
  const float a = static_cast<float>(degrees * M_PI / 180);
  iscale_ = photoStraightenZoom(gridRect().size, getrc().size, a);
  // The transform turns against the sign of the slider: 0.5 gives 22.5 degrees on the label and
  // about -0.393 radians here.
  ialpha_ = -a;
}

CGAffineTransform PhotoRotateToolModel::previewTransform() const {
  // The last step prepended acts first: the quarter turns, the fit of the turned image, the
  // mirrors, then the straightening and its zoom.
  CGAffineTransform t = CGAffineTransformConcat(CGAffineTransformMakeRotation(ialpha_),
                                                CGAffineTransformMakeScale(iscale_, iscale_));
  if (hst_) t = CGAffineTransformScale(t, -1, 1);
  if (vst_) t = CGAffineTransformScale(t, 1, -1);
  const float e = turnedScale();
  t = CGAffineTransformScale(t, e, e);
  // rst_ counts left turns, and a negative angle turns counterclockwise on a screen whose y axis
  // points down.
  return CGAffineTransformRotate(t, -rst_ * M_PI / 2);
}

CGRect PhotoRotateToolModel::getcroprc() const {
  const CGRect grid = gridRect();
  const CGRect r = getrc();
  // Converts from screen points to image units and takes out the zoom. A 300 by 200 grid over a
  // 3000 by 2000 image at zoom 1.5 gives 2000 by about 1333.
  const float w = static_cast<float>(grid.size.width) * static_cast<float>(rotatesize_.width) /
                  static_cast<float>(r.size.width) / iscale_;
  const float h = static_cast<float>(grid.size.height) * static_cast<float>(rotatesize_.height) /
                  static_cast<float>(r.size.height) / iscale_;
  // A displayed rectangle without size makes the division fail, and the whole turned image is used
  // instead.
  if (!std::isfinite(w) || !std::isfinite(h)) {
    return CGRectMake(0, 0, rotatesize_.width, rotatesize_.height);
  }
  return CGRectMake(0, 0, w, h);
}

PhotoEditCmdPtr PhotoRotateToolModel::nowCmd() const {
  auto cmd = std::make_shared<PhotoEditCmd>();
  cmd->cmdtype = PhotoEditCmd::kRotate;
  // The size before the turn, whereas croprc is measured on the turned image.
  cmd->beforeds = orgsize_;
  cmd->angle = ialpha_;
  cmd->rst = rst_;
  cmd->hst = hst_;
  cmd->vst = vst_;
  cmd->croprc = getcroprc();
  return cmd;
}
