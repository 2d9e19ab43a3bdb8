/*
 * Builds a tappable icon with an optional title and draws it as normal or active in the style its
 * look type selects. The touch handlers feed setMode, which passes real changes on to updateMode,
 * where the look is drawn. Touch down stores the current mode and shows the active look at once.
 * Leaving or cancelling restores the stored mode, and a tap takes the new mode from the delegate,
 * or toggles when there is none. The item holds its subviews and delegate weakly, so they are
 * checked before use.
 */
#include "ui/BRNButtonItem.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/NSBundle.h"
#include "ui/IconRecolouring.h"

UIColorPtr flatSkyBlueColor() {
  // Hue 204 degrees lies in the fourth sixth of the colour wheel: red is the minimum, blue the
  // maximum, green rises with the hue's remainder.
  const double value = 0.86, saturation = 0.76;
  // Worked through: chroma is 0.86 * 0.76 = 0.6536, the sector is 3.4, x is 0.6536 * 0.6 = 0.3922
  // and m is 0.2064, giving red 0.206, green 0.599 and blue 0.86.
  const double chroma = value * saturation;
  const double sector = 204.0 / 60.0;
  const double x = chroma * (1 - std::fabs(std::fmod(sector, 2.0) - 1));
  const double m = value - chroma;
  return UIColor::colorWithRed(m, x + m, chroma + m, 1);
}

namespace {

UIColorPtr rgba(double r, double g, double b, double a) {
  return UIColor::colorWithRed(r, g, b, a);
}

// The format must take exactly one long long, hence the cast: tag 7 with "%03lld_a.png" gives
// "007_a.png". A result longer than 63 characters is cut.
std::string taggedName(const char* format, std::int64_t tag) {
  char name[64];
  std::snprintf(name, sizeof name, format, static_cast<long long>(tag));
  return name;
}

}  // namespace

BRNButtonItem::BRNButtonItem(CGRect frame) : UIControl(frame) {}

// The item starts in look 2 and mode 0. A caller wanting another look calls setType and then
// updateMode, because setType does not redraw.
std::shared_ptr<BRNButtonItem> BRNButtonItem::createButton2(UIView& parent, CGRect rect,
                                                            CGRect imagerc, float fontsize,
                                                            std::int64_t ptr, UIImagePtr icon,
                                                            const std::string& title,
                                                            float iconmargin) {
  auto item = std::make_shared<BRNButtonItem>(rect);
  item->ptr_ = ptr;

  auto frameView = std::make_shared<UIView>(imagerc);
  // With interaction off, touches on the icon fall through to the control, whose handlers need
  // them.
  frameView->setUserInteractionEnabled(false);
  auto iconView = std::make_shared<UIImageView>(CGRectMake(iconmargin, iconmargin,
                                                           imagerc.size.width - 2 * iconmargin,
                                                           imagerc.size.height - 2 * iconmargin));
  iconView->setImage(icon);
  iconView->setContentMode(UIViewContentModeScaleAspectFit);
  frameView->addSubview(iconView);
  item->addSubview(frameView);
  item->outview_ = frameView;
  item->imageview_ = iconView;
  // The unaltered icon is kept because looks 6 and 8 derive their pictures from it.
  item->originimage_ = std::move(icon);

  // The title is 20 points wider than the icon on each side: an icon frame of (5, 3, 40, 40) puts
  // it at (-15, 43, 80, 30).
  if (fontsize > 0.1f) {
    auto label = std::make_shared<UILabel>(CGRectMake(imagerc.origin.x - 20,
                                                      imagerc.origin.y + imagerc.size.height,
                                                      imagerc.size.width + 40, 30));
    label->setBackgroundColor(UIColor::clearColor());
    label->setText(title);
    label->setFont(UIFont::systemFontOfSize(fontsize));
    label->setTextAlignment(NSTextAlignmentCenter);
    item->addSubview(label);
    item->label_ = label;
  }

  // The control's own handlers; the item must not keep itself alive through them.
  std::weak_ptr<BRNButtonItem> weak = item;
  // Wraps a member function as an event callback. The weak pointer is locked on each event, so one
  // that arrives after the item is gone does nothing.
  auto handler = [weak](void (BRNButtonItem::*method)()) {
    return [weak, method](UIControl&) {
      if (auto self = weak.lock()) ((*self).*method)();
    };
  };
  item->addTarget(handler(&BRNButtonItem::touchUpInside), UIControlEventTouchUpInside);
  item->addTarget(handler(&BRNButtonItem::touchDown), UIControlEventTouchDown);
  item->addTarget(handler(&BRNButtonItem::touchUpOutside), UIControlEventTouchUpOutside);
  item->addTarget(handler(&BRNButtonItem::touchCancel), UIControlEventTouchCancel);

  parent.addSubview(item);
  item->type_ = 2;
  item->mode_ = 0;
  item->updateMode();
  return item;
}

std::shared_ptr<BRNButtonItem> BRNButtonItem::createButton(UIView& parent, CGRect rect,
                                                           std::int64_t ptr, UIImagePtr icon,
                                                           const std::string& title) {
  // The icon frame is square and sized from the width alone: a width of 60 gives a 50 by 50 icon
  // at (5, 3), with the title starting at y = 53.
  return createButton2(parent, rect, CGRectMake(5, 3, rect.size.width - 10, rect.size.width - 10),
                       8, ptr, std::move(icon), title, 0);
}

void BRNButtonItem::setMode(int mode) {
  if (mode == mode_) return;
  mode_ = mode;
  updateMode();
}

void BRNButtonItem::updateMode() {
  ++redraws_;
  auto iconView = imageview();
  auto frameView = outview();
  auto title = label();
  const bool active = mode_ != 0;
  // A look that changes something for active must set it back for normal, since the same views are
  // redrawn. No branch clears what another look set: after creation in look 2 the icon keeps its
  // rounded, masked corners unless the new look changes them.
  switch (type_) {
    case 0: {
      CALayer& l = layer();
      l.setCornerRadius(active ? 3 : 0);
      l.setMasksToBounds(active);
      l.setBorderWidth(active ? 1 : 0);
      if (active) l.setBorderColor(rgba(0.52, 0.09, 0.07, 1));
      break;
    }
    case 1:
      if (!title) break;
      title->layer().setCornerRadius(active ? 4 : 0);
      title->layer().setMasksToBounds(active);
      title->setBackgroundColor(active ? rgba(0.1, 0.1, 0.1, 1) : UIColor::clearColor());
      title->setTextColor(active ? rgba(1, 1, 1, 1) : UIColor::blackColor());
      break;
    case 2:
    case 3:
    case 20:
    case 30: {
      if (!iconView) break;
      CALayer& l = iconView->layer();
      l.setCornerRadius(type_ == 3 ? 18 : 3);
      l.setMasksToBounds(true);
      if (active) {
        UIColorPtr border = flatSkyBlueColor();
        if (type_ == 3) border = rgba(0.5, 0.5, 1, 1);
        // Look 30 borrows the delegate's tint, so the delegate must be set before this redraw;
        // without one the border colour is null.
        if (type_ == 30) {
          auto owner = delegate();
          border = owner ? owner->tintColor() : nullptr;
        }
        l.setBorderColor(border);
        l.setBorderWidth(2);
      } else if (type_ == 20) {
        l.setBorderColor(UIColor::whiteColor());
        l.setBorderWidth(2);
      } else {
        l.setBorderWidth(0);
      }
      break;
    }
    case 4:
      if (iconView) {
        iconView->layer().setMasksToBounds(true);
        iconView->layer().setCornerRadius(18);
        iconView->layer().setBorderWidth(0);
      }
      // The shadow goes on the outer frame view because the icon's own layer masks to its bounds,
      // which would clip it.
      if (frameView) {
        if (active) {
          frameView->layer().setShadowColor(UIColor::colorWithRed(0, 0, 1, 1));
          frameView->layer().setShadowOffset(CGSizeMake(3, 3));
          frameView->layer().setShadowOpacity(0.7f);
          frameView->layer().setShadowRadius(3);
        } else {
          frameView->layer().setShadowOpacity(0);
        }
      }
      break;
    case 5: {
      // The reference makes the load below fill the member itself, so each picture is loaded once
      // per mode. A null result is tried again at the next redraw.
      UIImagePtr& image = active ? activeimage_ : normalimage_;
      if (!image) {
        image = UIImage::imageNamed(taggedName(active ? "%03lld_a.png" : "%03lld_n.png", ptr_));
      }
      if (iconView) iconView->setImage(image);
      break;
    }
    case 6: {
      UIImagePtr& image = active ? activeimage_ : normalimage_;
      if (!image) {
        image = active ? drawIconOnCircle(tintIconMask(originimage_, 255, 165, 0), 70, 70, 30, 30)
                       : drawIconOnCircle(invertIconGray(originimage_), 70, 70, 30, 30);
      }
      if (iconView) iconView->setImage(image);
      break;
    }
    case 8: {
      if (!active) {
        if (iconView) iconView->setImage(originimage_);
        break;
      }
      // The colour is cut to whole numbers, 52, 152 and 219, and the product is built on first
      // use, then kept.
      if (!activeimage_) {
        UIColorPtr sky = flatSkyBlueColor();
        activeimage_ = multiplyIconColor(originimage_, static_cast<int>(sky->red() * 255),
                                         static_cast<int>(sky->green() * 255),
                                         static_cast<int>(sky->blue() * 255));
      }
      if (iconView) iconView->setImage(activeimage_);
      break;
    }
    case 21:
      if (frameView) {
        frameView->layer().setCornerRadius(3);
        frameView->layer().setMasksToBounds(true);
        frameView->setBackgroundColor(rgba(0.3, 0.3, 0.3, 1));
      }
      break;
    default:
      break;  // other looks (the screens also use 7) change nothing
  }
}

void BRNButtonItem::touchDown() {
  std::printf("touch down\n");
  std::fflush(stdout);
  // Must come before setMode(1), or the stored mode would always be the active one.
  oldmode_ = mode_;
  setMode(1);
}

void BRNButtonItem::touchUpOutside() {
  std::printf("touch outside\n");
  std::fflush(stdout);
  setMode(oldmode_);
}

void BRNButtonItem::touchCancel() {
  std::printf("touch cancel\n");
  std::fflush(stdout);
  setMode(oldmode_);
}

void BRNButtonItem::touchUpInside() {
  setAlpha(0.2);
  UIView::animateWithDuration(0.3, [this] { setAlpha(1.0); });
  // Holds the item through the delegate call, which may rebuild the bar's cells and drop their
  // buttons.
  auto keep = sharedView();
  if (auto owner = delegate()) {
    setMode(owner->buttonClicked(*this, 1));
  } else {
    // Toggle from the mode before the touch: touch down has already shown the active look.
    setMode(oldmode_ ? 0 : 1);
  }
}
