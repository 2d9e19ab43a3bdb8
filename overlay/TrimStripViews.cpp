/*
 * Builds and lays out the overlay that marks a trim on a strip, plus the waveform picture for
 * clips with sound only. makeTrimRegionViews creates the five views once, and layTrimRegions then
 * moves and restyles them whenever the range or mode changes. Thumbnails added to the strip later
 * would cover them, so bringTrimRegionsToFront restores the stacking that the layout's overlaps
 * count on.
 */
#include "overlay/TrimStripViews.h"

#include <algorithm>

#include "overlay/WaveformRenderer.h"

UIColorPtr scrubberAccentColor() {
  // HSB (0.9, 0.49, 0.96) in RGB: the magenta-to-red sixth of the hue circle.
  const double v = 0.96, s = 0.49, f = 0.9 * 6 - 5;
  // With f at 0.4 this gives 0.96, 0.49 and 0.77, or about 245, 125 and 197 in bytes.
  // isAccentPixel in the trim script steps looks for those values, so change both together.
  return UIColor::colorWithRed(v, v * (1 - s), v * (1 - s * f), 1);
}

// A null asset, or one with neither kind of track, gives false.
bool isAudioOnlyAsset(const AVAssetPtr& asset) {
  return asset && !asset->tracksWithMediaType(AVMediaTypeAudio).empty() &&
         asset->tracksWithMediaType(AVMediaTypeVideo).empty();
}

TrimRegionViews makeTrimRegionViews(UIView& strip, const UIColorPtr& accent) {
  TrimRegionViews views;
  auto handle = [&](const char* name) {
    auto view = UIView::make<UIImageView>(UIImage::imageNamed(name));
    view->setClipsToBounds(true);
    view->setContentMode(UIViewContentModeScaleAspectFit);
    // The colour also fills whatever the aspect-fit image leaves empty in the handle's frame.
    view->setBackgroundColor(accent);
    strip.addSubview(view);
    return view;
  };
  views.lv = handle("scl.png");
  views.rv = handle("scr.png");
  auto region = [&] {
    auto view = UIView::make<UIView>();
    view->layer().setBorderWidth(3);
    view->layer().setBorderColor(accent);
    // The regions are laid over the strip, so they must let touches through to what lies beneath.
    view->setUserInteractionEnabled(false);
    strip.addSubview(view);
    return view;
  };
  views.lb = region();
  views.rb = region();
  views.cb = region();
  return views;
}

namespace {

// The kept part: outlined in the accent colour.
void outlineRegion(UIView& view, const UIColorPtr& accent) {
  view.layer().setBorderWidth(3);
  view.layer().setBorderColor(accent);
  view.setBackgroundColor(UIColor::clearColor());
}

// The dropped part: darkened.
void darkenRegion(UIView& view) {
  view.layer().setBorderWidth(0);
  view.setBackgroundColor(UIColor::colorWithWhite(0, 0.5));
}

}  // namespace

void layTrimRegions(TrimRegionViews& views, const TrimStripPositions& at, int height, bool cut,
                    const UIColorPtr& accent) {
  const double zero = at.zero, start = at.start, stop = at.stop, end = at.end;
  if (!views.lv || !views.cb) return;
  const double h = height;
  auto width = [](double w) { return std::max(w, 0.0); };
  // The middle reaches 5 points past each end so that its side borders lie under the handles: for
  // 40 to 100 it spans 35 to 105, with the handles at 30 to 41 and 100 to 111.
  views.cb->setFrame(CGRectMake(start - 5, 0, width(stop - start + 10), h));
  views.lb->setFrame(CGRectMake(zero, 0, width(start - zero), h));
  views.rb->setFrame(CGRectMake(stop, 0, width(end - stop), h));
  // The same views swap roles with the mode, so both helpers set border width and background each
  // time; otherwise the previous mode's look would remain.
  if (cut) {
    outlineRegion(*views.lb, accent);
    outlineRegion(*views.rb, accent);
    darkenRegion(*views.cb);
  } else {
    outlineRegion(*views.cb, accent);
    darkenRegion(*views.lb);
    darkenRegion(*views.rb);
  }
  views.lv->setFrame(CGRectMake(start - 10, 0, 11, h));
  views.rv->setFrame(CGRectMake(stop, 0, 11, h));
}

void bringTrimRegionsToFront(UIView& strip, const TrimRegionViews& views) {
  // The last view brought forward ends on top, so the handles cover the regions and the start
  // handle wins where the two overlap.
  const UIView* order[] = {views.rb.get(), views.lb.get(), views.cb.get(), views.rv.get(),
                           views.lv.get()};
  for (const UIView* view : order) {
    if (view) strip.bringSubviewToFront(view);
  }
}

std::shared_ptr<UIImageView> makeWaveformView(const AVAssetPtr& asset, CGRect frame,
                                              double pixelWidth, double pixelHeight) {
  UIImagePtr picture;
  // The callback writes to a local variable that is read straight afterwards, so it has to run
  // before renderWaveformOfAsset returns.
  renderWaveformOfAsset(
      asset, [&](const UIImagePtr& image) { picture = image; }, static_cast<float>(pixelWidth),
      static_cast<float>(pixelHeight));
  if (!picture) return nullptr;
  auto view = UIView::make<UIImageView>(frame);
  view->setImage(picture);
  view->setContentMode(UIViewContentModeScaleAspectFit);
  view->layer().setBorderWidth(1);
  view->layer().setBorderColor(UIColor::blackColor());
  return view;
}
