/*
 * Arranges a row's label, detail text, image, accessory, separator and selection background. Most
 * of these views are created on first use and then placed by layoutSubviews, so creating one
 * requests a layout. Selection and highlight share a single background, which updateSelectedLook
 * puts behind the content or takes away.
 */
#include "platform/ui/UITableViewCell.h"

#include <algorithm>

#include "platform/graphics/UIFont.h"
#include "platform/ui/UIScreen.h"

namespace {

constexpr CGFloat kAccessoryWidth = 33;
constexpr CGFloat kMargin = 15;

// The disclosure chevron: two grey strokes, as the platform draws it.
class Chevron : public UIView {
 public:
  Chevron() {
    setOpaque(false);
    setUserInteractionEnabled(false);
  }
  void drawContent(ViewPainter& painter) override {
    const CGRect b = bounds();
    // The centre is moved 2 points left; from there the strokes reach 3 points to each side and 6
    // up and down, meeting in a tip on the right.
    const CGFloat cx = b.origin.x + b.size.width / 2 - 2, cy = b.origin.y + b.size.height / 2;
    const UIColor grey(0.78, 0.78, 0.8, 1);
    painter.strokeLine({cx - 3, cy - 6}, {cx + 3, cy}, grey, 2);
    painter.strokeLine({cx + 3, cy}, {cx - 3, cy + 6}, grey, 2);
  }
};

}  // namespace

UITableViewCell::UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
  setBackgroundColor(UIColor::whiteColor());
  contentView_ = std::make_shared<UIView>();
  // Left see-through so that the cell's background and the selection behind it show around the
  // text.
  contentView_->setOpaque(false);
  addSubview(contentView_);
}

std::shared_ptr<UILabel> UITableViewCell::textLabel() {
  if (!textLabel_) {
    textLabel_ = std::make_shared<UILabel>();
    textLabel_->setFont(UIFont::systemFontOfSize(17));
    contentView_->addSubview(textLabel_);
    setNeedsLayout();
  }
  return textLabel_;
}

std::shared_ptr<UILabel> UITableViewCell::detailTextLabel() {
  // The default style has no second label, so callers must be ready for null.
  if (style_ == UITableViewCellStyleDefault) return nullptr;
  if (!detailTextLabel_) {
    detailTextLabel_ = std::make_shared<UILabel>();
    detailTextLabel_->setFont(
        UIFont::systemFontOfSize(style_ == UITableViewCellStyleSubtitle ? 12 : 17));
    detailTextLabel_->setTextColor(UIColor::colorWithWhite(0.5, 1));
    contentView_->addSubview(detailTextLabel_);
    setNeedsLayout();
  }
  return detailTextLabel_;
}

std::shared_ptr<UIImageView> UITableViewCell::imageView() {
  if (!imageView_) {
    imageView_ = std::make_shared<UIImageView>();
    contentView_->addSubview(imageView_);
    setNeedsLayout();
  }
  return imageView_;
}

void UITableViewCell::setAccessoryType(UITableViewCellAccessoryType type) {
  accessoryType_ = type;
  if (type == UITableViewCellAccessoryDisclosureIndicator && !accessoryView_) {
    accessoryView_ = std::make_shared<Chevron>();
    addSubview(accessoryView_);
  }
  // The chevron is hidden rather than removed, so a reused cell can show it again without building
  // a new one. Layout checks the hidden state to give its width back to the content.
  if (accessoryView_) accessoryView_->setHidden(type == UITableViewCellAccessoryNone);
  setNeedsLayout();
}

void UITableViewCell::setSelectedBackgroundView(std::shared_ptr<UIView> view) {
  // The old view has to be detached here, because updateSelectedLook knows just the current one
  // and would leave it in place. Passing null brings back the default grey.
  if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
  selectedBackgroundView_ = std::move(view);
  updateSelectedLook();
}

void UITableViewCell::setSeparator(UIColorPtr color) {
  if (!color) {
    if (separator_) separator_->setHidden(true);
    return;
  }
  if (!separator_) {
    separator_ = std::make_shared<UIView>();
    separator_->setUserInteractionEnabled(false);
    addSubview(separator_);
    setNeedsLayout();
  }
  separator_->setBackgroundColor(std::move(color));
  separator_->setHidden(false);
}

void UITableViewCell::setSelected(bool selected, bool) {
  selected_ = selected;
  updateSelectedLook();
}

void UITableViewCell::setHighlighted(bool highlighted, bool) {
  highlighted_ = highlighted;
  updateSelectedLook();
}

void UITableViewCell::updateSelectedLook() {
  // Either state is enough, so ending a touch on a row that is already selected doesn't remove its
  // background.
  const bool show = selected_ || highlighted_;
  std::shared_ptr<UIView> look = selectedBackgroundView_;
  if (!look) {
    if (!defaultSelectedBackground_) {
      defaultSelectedBackground_ = std::make_shared<UIView>();
      defaultSelectedBackground_->setBackgroundColor(UIColor::colorWithWhite(0.85, 1));
    }
    look = defaultSelectedBackground_;
  }
  // When a custom background takes over, the default one may still be in the cell and would show
  // along with it.
  if (defaultSelectedBackground_ && look != defaultSelectedBackground_)
    defaultSelectedBackground_->removeFromSuperview();
  if (show) {
    // Index 0 keeps the background behind the content, and the check avoids inserting it again at
    // every state change.
    if (look->superview() != this) insertSubview(look, 0);
    look->setFrame(bounds());
  } else {
    look->removeFromSuperview();
  }
}

void UITableViewCell::layoutSubviews() {
  const CGRect b = bounds();
  const bool accessory = accessoryView_ && !accessoryView_->isHidden();
  const CGFloat contentWidth = b.size.width - (accessory ? kAccessoryWidth : 0);
  contentView_->setFrame(CGRectMake(0, 0, contentWidth, b.size.height));
  if (accessory)
    accessoryView_->setFrame(CGRectMake(contentWidth, 0, kAccessoryWidth, b.size.height));
  // Any other direct subview, the selection background among them, is stretched over the whole
  // cell. A view that needs its own frame belongs in the content view.
  for (const auto& view : subviews())
    if (view != contentView_ && view != accessoryView_ && view != separator_) view->setFrame(b);
  if (separator_) {
    // Keeps the line above the selection background and anything else added later.
    bringSubviewToFront(separator_.get());
    // One device pixel: 0.5 points at a scale of 2. The lower bound of 1 also prevents a division
    // by zero.
    const CGFloat line = 1 / std::max<CGFloat>(1, UIScreen::mainScreen().scale());
    separator_->setFrame(CGRectMake(kMargin, b.size.height - line,
                                    std::max<CGFloat>(0, b.size.width - kMargin), line));
  }

  CGFloat x = kMargin;
  if (imageView_ && imageView_->image()) {
    const CGSize size = imageView_->image()->size();
    // Images shrink to the row's height but don't grow. One of 60 by 88 in a row of 44 becomes 30
    // by 44, so the text starts at 15 + 30 + 15 = 60. An image of zero height gets zero width
    // instead of a division by zero.
    const CGFloat h = std::min(size.height, b.size.height);
    const CGFloat w = size.height > 0 ? size.width * h / size.height : 0;
    imageView_->setFrame(CGRectMake(kMargin, (b.size.height - h) / 2, w, h));
    x += w + kMargin;
  }
  const CGFloat width = std::max<CGFloat>(0, contentWidth - x - kMargin);
  // An empty detail text doesn't count as a line, so the main label is then centred.
  const bool twoLines = style_ == UITableViewCellStyleSubtitle && detailTextLabel_ &&
                        !detailTextLabel_->text().empty();
  if (textLabel_) {
    const CGFloat h = textLabel_->sizeThatFits(CGSizeMake(width, b.size.height)).height + 2;
    // With two lines the main label ends at the middle of the row and the detail starts 2 points
    // below it: at 22 and 24 in a row of 44.
    textLabel_->setFrame(twoLines ? CGRectMake(x, b.size.height / 2 - h, width, h)
                                  : CGRectMake(x, (b.size.height - h) / 2, width, h));
  }
  if (detailTextLabel_) {
    const CGFloat h = detailTextLabel_->sizeThatFits(CGSizeMake(width, b.size.height)).height + 2;
    if (style_ == UITableViewCellStyleSubtitle)
      detailTextLabel_->setFrame(CGRectMake(x, b.size.height / 2 + 2, width, h));
    else
      detailTextLabel_->setFrame(CGRectMake(x, (b.size.height - h) / 2, width, h));
    // In this style both labels share one frame, so aligning the detail right is what sets it
    // apart from the main text.
    if (style_ == UITableViewCellStyleValue1)
      detailTextLabel_->setTextAlignment(NSTextAlignmentRight);
  }
}
