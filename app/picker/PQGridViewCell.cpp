/*
 * Builds the cell's views once and afterwards changes only their content, since the grid reuses
 * cells for other assets. bind sets what depends on the asset, setInd stores the zero-based place
 * in the selection, and setSelected shows or hides the frame whose badge prints that place plus
 * one. The grid binds a cell before it sets the selection state, and a null asset leaves the video
 * strip hidden.
 */
#include "app/picker/PQGridViewCell.h"

#include <cmath>

#include "app/picker/PickerResources.h"
#include "app/picker/PickerRules.h"
#include "platform/graphics/UIFont.h"

namespace {
constexpr CGFloat kStripHeight = 20.0;
}

// Converts the hue by hand: h is 3.4, in the sector where red is lowest and blue highest, so only
// that case is coded. With c = 0.6536, x = 0.6 * c = 0.392 and m = 0.2064 the result is about red
// 0.21, green 0.60, blue 0.86. A hue outside 180 to 240 degrees would need the channels in another
// order.
UIColorPtr PQGridViewCell::selectionColor() {
  // Hue 204 degrees, saturation 76 %, brightness 86 %.
  const double h = 204.0 / 60, s = 0.76, v = 0.86;
  const double c = v * s, x = c * (1 - std::fabs(std::fmod(h, 2) - 1)), m = v - c;
  return UIColor::colorWithRed(m, x + m, c + m, 1);
}

PQGridViewCell::PQGridViewCell(CGRect frame) : UICollectionViewCell(frame) {
  const CGFloat w = frame.size.width, h = frame.size.height,
                side = contentView()->bounds().size.width;
  // Keeps the strip's views at the bottom edge and as wide as the cell when its size changes.
  const UIViewAutoresizing stripMask =
      UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin;

  imageView = std::make_shared<UIImageView>(CGRectMake(0, 0, side, side));
  imageView->setContentMode(UIViewContentModeScaleAspectFill);
  imageView->setClipsToBounds(true);
  imageView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                 UIViewAutoresizingFlexibleHeight);
  addSubview(imageView);

  // Added before the icon and the duration so that the dark strip lies behind both.
  gradientView = std::make_shared<UIView>(CGRectMake(0, h - kStripHeight, w, kStripHeight));
  gradientView->setBackgroundColor(UIColor::colorWithWhite(0, 0.25));
  gradientView->setAutoresizingMask(stripMask);
  gradientView->setHidden(true);
  addSubview(gradientView);

  videoIcon = std::make_shared<UIImageView>(CGRectMake(4, h - kStripHeight, w - 8, kStripHeight));
  videoIcon->setContentMode(UIViewContentModeLeft);
  videoIcon->setImage(PQHelp::imageNamedRVL("PQVideoIcon.png"));
  videoIcon->setAutoresizingMask(stripMask);
  videoIcon->setHidden(true);
  addSubview(videoIcon);

  videoDuration = std::make_shared<UILabel>(CGRectMake(4, h - kStripHeight, w - 8, kStripHeight));
  videoDuration->setFont(UIFont::systemFontOfSize(12));
  videoDuration->setTextColor(UIColor::whiteColor());
  videoDuration->setTextAlignment(NSTextAlignmentRight);
  videoDuration->setContentMode(UIViewContentModeRight);
  videoDuration->setAutoresizingMask(stripMask);
  videoDuration->setHidden(true);
  addSubview(videoDuration);

  sizeView = std::make_shared<UILabel>(CGRectMake(w - 50, 5, 45, 15));
  sizeView->setTextAlignment(NSTextAlignmentCenter);
  sizeView->setFont(UIFont::systemFontOfSize(10));
  sizeView->setTextColor(UIColor::whiteColor());
  sizeView->setBackgroundColor(UIColor::colorWithWhite(0, 0.2));
  sizeView->layer().setCornerRadius(5);
  sizeView->setClipsToBounds(true);
  addSubview(sizeView);

  selectedButton = std::make_shared<UIImageView>(CGRectMake(0, 0, w, h));
  selectedButton->layer().setBorderWidth(3);
  selectedButton->layer().setBorderColor(selectionColor());
  selectedButton->setContentMode(UIViewContentModeCenter);
  selectedButton->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                      UIViewAutoresizingFlexibleHeight);
  // The frame covers the whole cell, so it must let taps through.
  selectedButton->setUserInteractionEnabled(false);
  selectedButton->setOpaque(false);
  addSubview(selectedButton);

  badge_ = std::make_shared<UILabel>(CGRectMake(0, 0, 30, 30));
  badge_->setTag(kBadgeTag);
  badge_->setText("99");
  badge_->setFont(UIFont::systemFontOfSize(12));
  badge_->setTextAlignment(NSTextAlignmentCenter);
  badge_->setTextColor(UIColor::whiteColor());
  badge_->setBackgroundColor(selectionColor());
  selectedButton->addSubview(badge_);

  setOpaque(false);
}

void PQGridViewCell::bind(const PHAssetPtr& bound) {
  asset = bound;
  const bool video = bound && bound->mediaType() == PHAssetMediaTypeVideo;
  videoIcon->setHidden(!video);
  videoDuration->setHidden(!video);
  gradientView->setHidden(!video);
  // A length shows once the file has been probed, and never for a file that is no movie: its
  // placeholder thumbnail says so and "00:00" would claim an empty clip.
  if (video)
    videoDuration->setText(bound->isProbed() && bound->isReadable()
                               ? picker_rules::durationText(bound->duration())
                               : std::string());
  // Each binding hides the size label and resets its text and colour.
  sizeView->setHidden(true);
  sizeView->setText("1 MB");
  sizeView->setBackgroundColor(UIColor::colorWithWhite(0, 0.2));
}

// Writes the badge only while selected; otherwise the stored index waits for setSelected. Index 2
// shows as 3.
void PQGridViewCell::setInd(std::uint64_t index) {
  ind_ = index;
  if (isSelected()) {
    badge_->setText(std::to_string(index + 1));
    selectedButton->setHidden(false);
  }
}

void PQGridViewCell::setSelected(bool selected) {
  UICollectionViewCell::setSelected(selected);
  if (selected) badge_->setText(std::to_string(ind_ + 1));
  selectedButton->setHidden(!selected);
}
