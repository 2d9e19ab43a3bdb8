/*
 * Shows a title, an image and a background chosen from tables keyed by control state. Setters
 * store an entry and call refresh, which resolves the current state and passes the results to the
 * title label and image view; the background has no view and is painted by drawContent. A picture
 * borrowed from another state may be altered by adjusted to look pressed or disabled, and the
 * results are cached.
 */
#include "platform/ui/UIButton.h"

#include <algorithm>

UIButton::UIButton(CGRect frame, UIButtonType type) : UIControl(frame), type_(type) {
  setOpaque(false);
  titleLabel_ = std::make_shared<UILabel>();
  titleLabel_->setFont(UIFont::systemFontOfSize(15));
  imageView_ = std::make_shared<UIImageView>();
  // A null colour makes titleColorForState fall through to tintColor(), so a system button's title
  // follows later tint changes.
  titleColors_[UIControlStateNormal] =
      type == UIButtonTypeSystem ? nullptr : UIColor::whiteColor();  // system: the tint
  addSubview(imageView_);
  addSubview(titleLabel_);
  refresh();
}

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) {
  return std::make_shared<UIButton>(CGRectZero, type);
}

// A null entry counts as missing, so setting null for a state brings the fallback back. With
// pictures for normal and selected only, selected plus highlighted finds the selected one, and
// highlighted alone finds the normal one. The result is null when normal has none either.
template <typename T>
T UIButton::lookup(const std::map<UIControlState, T>& table, UIControlState state) {
  auto exact = table.find(state);
  if (exact != table.end() && exact->second) return exact->second;
  // Selected and highlighted together fall back to selected before normal.
  if (state & UIControlStateSelected) {
    auto selected = table.find(UIControlStateSelected);
    if (selected != table.end() && selected->second) return selected->second;
  }
  auto normal = table.find(UIControlStateNormal);
  return normal != table.end() ? normal->second : T();
}

void UIButton::setTitle(const std::string& title, UIControlState state) {
  titles_[state] = title;
  refresh();
}

std::string UIButton::titleForState(UIControlState state) const {
  auto exact = titles_.find(state);
  // Unlike lookup, an entry counts even when it is empty, so a title can be blanked for one state.
  if (exact != titles_.end()) return exact->second;
  if (state & UIControlStateSelected) {
    auto selected = titles_.find(UIControlStateSelected);
    if (selected != titles_.end()) return selected->second;
  }
  auto normal = titles_.find(UIControlStateNormal);
  return normal != titles_.end() ? normal->second : std::string();
}

void UIButton::setTitleColor(UIColorPtr color, UIControlState state) {
  titleColors_[state] = std::move(color);
  refresh();
}

UIColorPtr UIButton::titleColorForState(UIControlState state) const {
  UIColorPtr color = lookup(titleColors_, state);
  return color ? color : tintColor();
}

void UIButton::setImage(UIImagePtr image, UIControlState state) {
  images_[state] = std::move(image);
  refresh();
}

UIImagePtr UIButton::imageForState(UIControlState state) const { return lookup(images_, state); }

void UIButton::setBackgroundImage(UIImagePtr image, UIControlState state) {
  backgrounds_[state] = std::move(image);
  refresh();
}

UIImagePtr UIButton::backgroundImageForState(UIControlState state) const {
  return lookup(backgrounds_, state);
}

std::shared_ptr<UILabel> UIButton::titleLabel() { return titleLabel_; }
std::shared_ptr<UIImageView> UIButton::imageView() { return imageView_; }

void UIButton::stateChanged() {
  refresh();
  UIControl::stateChanged();
}

// Must run after any change to the tables, the state or the tint, because the label and image view
// hold resolved copies. It also asks for a new layout, as a different title or image may have
// another size.
void UIButton::refresh() {
  UIControlState s = state();
  titleLabel_->setText(titleForState(s));
  UIColorPtr color = titleColorForState(s);
  // A system button without its own highlighted colour dims while pressed.
  if (type_ == UIButtonTypeSystem && isHighlighted() &&
      titleColors_.find(UIControlStateHighlighted) == titleColors_.end() && color) {
    color = color->colorWithAlphaComponent(color->alpha() * 0.2);
  }
  titleLabel_->setTextColor(color);
  imageView_->setImage(displayedImage());
  setNeedsLayout();
  contentChanged();
}

void UIButton::tintColorDidChange() { refresh(); }

void UIButton::setAdjustsImageWhenHighlighted(bool adjusts) {
  adjustsWhenHighlighted_ = adjusts;
  refresh();
}

void UIButton::setAdjustsImageWhenDisabled(bool adjusts) {
  adjustsWhenDisabled_ = adjusts;
  refresh();
}

void UIButton::setShowsTouchWhenHighlighted(bool shows) {
  showsTouch_ = shows;
  // No refresh is needed: the glow is painted by drawContent and changes neither title nor image.
  contentChanged();
}

namespace {
// Bits that adjusted combines: a tinted image on a disabled button has look 6.
enum Look { kPlain = 0, kPressed = 1, kDisabled = 2, kTinted = 4 };
}  // namespace

// Gives the picture as it should appear now. One supplied for the current state (ownPicture) gets
// no pressed or disabled look. A templated image is recoloured with the tint, and a press fades
// that tint to a fifth of its alpha instead of using the pressed look.
UIImagePtr UIButton::adjusted(const UIImagePtr& image, bool ownPicture, bool templated) const {
  if (!image) return nullptr;
  int look = kPlain;
  if (!ownPicture && isHighlighted() && adjustsWhenHighlighted_ && !templated) look |= kPressed;
  if (!ownPicture && !isEnabled() && adjustsWhenDisabled_) look |= kDisabled;
  UIColor tint;
  if (templated) {
    look |= kTinted;
    UIColorPtr color = tintColor();
    tint = *color;
    if (isHighlighted()) tint = UIColor(tint.red(), tint.green(), tint.blue(), tint.alpha() * 0.2);
  }
  if (look == kPlain) return image;
  for (const auto& copy : adjustedCopies_) {
    // The source is held weakly, so the cache does not keep a replaced picture alive. An expired
    // entry locks to null and cannot match, since image is not null here.
    auto source = copy.source.lock();
    if (source == image && copy.look == look && copy.tint.red() == tint.red() &&
        copy.tint.green() == tint.green() && copy.tint.blue() == tint.blue() &&
        copy.tint.alpha() == tint.alpha()) {
      return copy.result;
    }
  }
  UIImagePtr result = image;
  if (look & kTinted) result = result->imageWithTintColor(tint);
  if (result && (look & kPressed)) result = result->highlightedAdjustedImage();
  if (result && (look & kDisabled)) result = result->disabledAdjustedImage();
  // If a step yields no picture the unaltered one is shown, and nothing is cached.
  if (!result) return image;
  // Drops the oldest entry, so there are at most eight copies.
  if (adjustedCopies_.size() >= 8) adjustedCopies_.erase(adjustedCopies_.begin());
  adjustedCopies_.push_back({image, look, tint, result});
  return result;
}

UIImagePtr UIButton::displayedImage() const {
  UIControlState s = state();
  auto own = images_.find(s);
  // Normal counts as its own picture, as there is nothing to signal. A disabled button with only a
  // normal image gets the disabled look; with an image set for disabled, that one is shown without
  // it.
  bool ownPicture = s == UIControlStateNormal || (own != images_.end() && own->second);
  return adjusted(imageForState(s), ownPicture, type_ == UIButtonTypeSystem);
}

UIImagePtr UIButton::displayedBackgroundImage() const {
  UIControlState s = state();
  auto own = backgrounds_.find(s);
  bool ownPicture = s == UIControlStateNormal || (own != backgrounds_.end() && own->second);
  // Backgrounds are not templated, so a system button's tint leaves them alone.
  return adjusted(backgroundImageForState(s), ownPicture, false);
}

void UIButton::setContentHorizontalAlignment(UIControlContentHorizontalAlignment alignment) {
  alignment_ = alignment;
  setNeedsLayout();
}

void UIButton::setContentEdgeInsets(UIEdgeInsets insets) {
  contentInsets_ = insets;
  setNeedsLayout();
}

void UIButton::layoutSubviews() {
  CGRect b = UIEdgeInsetsInsetRect(bounds(), contentInsets_);
  UIImagePtr image = imageView_->image();
  CGSize imageSize = image ? image->size() : CGSizeZero;
  CGSize titleSize =
      titleLabel_->text().empty() ? CGSizeZero : titleLabel_->sizeThatFits(CGSizeZero);
  // The image keeps its full width and the title takes what is left, never below zero. In 100
  // points, a 20-point image and a 50-point title start at x = 15 and 35; a 120-point title is cut
  // to 80 and the pair starts at 0.
  titleSize.width = std::min(titleSize.width, std::max<CGFloat>(0, b.size.width - imageSize.width));
  CGFloat total = imageSize.width + titleSize.width;
  CGFloat x = b.origin.x + (b.size.width - total) / 2;
  if (alignment_ == UIControlContentHorizontalAlignmentLeft) x = b.origin.x;
  if (alignment_ == UIControlContentHorizontalAlignmentRight) x = b.origin.x + b.size.width - total;
  imageView_->setFrame(CGRectMake(x, b.origin.y + (b.size.height - imageSize.height) / 2,
                                  imageSize.width, imageSize.height));
  titleLabel_->setFrame(CGRectMake(x + imageSize.width,
                                   b.origin.y + (b.size.height - titleSize.height) / 2,
                                   titleSize.width, titleSize.height));
}

// Ignores the proposed size. Image and title stand side by side, and a background raises the
// result to at least its own size: a 20x20 image and a 50x18 title over a 60x44 background give
// 70x44.
CGSize UIButton::sizeThatFits(CGSize) const {
  UIImagePtr image = imageForState(state());
  CGSize imageSize = image ? image->size() : CGSizeZero;
  CGSize titleSize =
      titleLabel_->text().empty() ? CGSizeZero : titleLabel_->sizeThatFits(CGSizeZero);
  UIImagePtr background = backgroundImageForState(state());
  CGSize size{imageSize.width + titleSize.width, std::max(imageSize.height, titleSize.height)};
  if (background) {
    size.width = std::max(size.width, background->size().width);
    size.height = std::max(size.height, background->size().height);
  }
  return size;
}

void UIButton::drawContent(ViewPainter& painter) {
  if (UIImagePtr background = displayedBackgroundImage()) painter.drawImage(*background, bounds());
  if (showsTouch_ && isHighlighted()) {
    // The platform's glow: a small white light centred on the button.
    CGRect b = bounds();
    constexpr CGFloat kGlow = 20;
    // The wide, faint circle goes first and the smaller, stronger one over it, so the light is
    // brightest in the middle.
    painter.fillEllipse(
        CGRectMake(CGRectGetMidX(b) - kGlow, CGRectGetMidY(b) - kGlow, 2 * kGlow, 2 * kGlow),
        UIColor(1, 1, 1, 0.35));
    painter.fillEllipse(
        CGRectMake(CGRectGetMidX(b) - kGlow / 2, CGRectGetMidY(b) - kGlow / 2, kGlow, kGlow),
        UIColor(1, 1, 1, 0.5));
  }
}
