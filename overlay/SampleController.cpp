/*
 * Shows the samples in a table and passes the user's taps on to the delegate or the player opener.
 * viewDidLoad builds a data source that wires each cell to the controller before configure fills
 * it from its row. A Select tap travels from the cell to the controller's subevent, which forwards
 * the sample to its own delegate and then may close the list; a play tap goes from the cell
 * straight to the opener. Rows must be set before the view loads, since viewDidLoad hands them to
 * the data source and reloads the table.
 */
#include "overlay/SampleController.h"

#include <cstdio>

#include "app/AppArt.h"
#include "platform/foundation/FileSystem.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "ui/ColorConfig.h"
#include "ui/TableDataSourceBuilder.h"
#include "ui/Xk2Device.h"

namespace {

// The blue of the flat palette, as the start screen's Select buttons have it.
UIColorPtr sampleBlue() { return UIColor::colorWithRed(0.315, 0.399, 0.63, 1); }

std::shared_ptr<UILabel> joinSign(CGRect frame, const char* sign) {
  auto label = std::make_shared<UILabel>(frame);
  label->setText(sign);
  label->setTextColor(UIColor::whiteColor());
  label->setTextAlignment(NSTextAlignmentCenter);
  label->setFont(UIFont::systemFontOfSize(25));
  return label;
}

// Aspect fill lets a picture that isn't square spill over the frame, so clipping is needed to keep
// it off the join signs beside it.
std::shared_ptr<UIImageView> thumbView(CGRect frame) {
  auto view = std::make_shared<UIImageView>(frame);
  view->setContentMode(UIViewContentModeScaleAspectFill);
  view->setClipsToBounds(true);
  return view;
}

// A thumbnail that is missing or does not decode leaves its square empty.
UIImagePtr thumbnailAt(const std::string& path) {
  // A sample whose mode was rejected reaches the list without any paths, so an empty path is an
  // ordinary case here.
  if (path.empty()) return nullptr;
  std::vector<std::uint8_t> bytes;
  std::string why;
  if (!readFileContents(path, bytes, kUIImageMaxFileBytes, why)) return nullptr;
  return UIImage::imageWithData(bytes);
}

}  // namespace

SampleCell::SampleCell(const std::string& reuseIdentifier)
    : UITableViewCell(UITableViewCellStyleDefault, reuseIdentifier) {
  const CGFloat W = UIScreen::mainScreen().bounds().size.width;
  // The 150 is the two 50-point signs plus the Select button, the 30 the margins and the gap
  // before the button. At W = 375, s is 65: thumbnails start at 10, 125 and 240, signs at 75 and
  // 190, and Select runs from 315 to 365. Taking half of s from 40 centres the thumbnails in the
  // 80-point row.
  const float s = static_cast<float>((W - 30 - 150) / 3);
  const CGFloat y = 40 - s / 2;
  vf = thumbView(CGRectMake(10, y, s, s));
  vb = thumbView(CGRectMake(s + 60, y, s, s));
  vr = thumbView(CGRectMake(2 * s + 110, y, s, s));
  for (const auto& thumb : {vf, vb, vr}) contentView()->addSubview(thumb);
  contentView()->addSubview(joinSign(CGRectMake(s + 10, 10, 50, 60), "+"));
  contentView()->addSubview(joinSign(CGRectMake(2 * s + 60, 10, 50, 60), "="));

  // It ends 10 points short of the right edge, as the first thumbnail starts from the left
  // one: a thumbnail's width would take it past the edge.
  select = std::make_shared<UIButton>(CGRectMake(3 * s + 120, 30, W - 10 - (3 * s + 120), 20));
  select->setTitle("Select", UIControlStateNormal);
  select->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  select->titleLabel()->setFont(UIFont::systemFontOfSize(9));
  select->setShowsTouchWhenHighlighted(true);
  select->layer().setBorderColor(sampleBlue());
  select->layer().setBorderWidth(1);
  select->layer().setCornerRadius(10);
  // The handlers capture a raw `this`: the cell holds its buttons, and a strong reference back
  // would keep both alive forever. They read `si` at the tap, so a reused cell reports its current
  // row.
  select->addTarget(
      [this](UIControl&) {
        if (auto d = delegate.lock(); d && si) d->subevent(si, 0);
      },
      UIControlEventTouchUpInside);
  contentView()->addSubview(select);

  // The button is a sibling laid over the thumbnail, so it takes that frame as it is, while the
  // mark inside starts at 0, 0. The mark ignores touches so that they reach the button.
  auto playButton = [this](const std::shared_ptr<UIImageView>& over, std::int64_t tag) {
    auto button = std::make_shared<UIButton>(over->frame());
    auto mark = std::make_shared<UIImageView>(
        CGRectMake(0, 0, over->frame().size.width, over->frame().size.height));
    mark->setImage(artNamed("playd.png"));
    mark->setUserInteractionEnabled(false);
    button->addSubview(mark);
    button->setTag(tag);
    button->addTarget(
        [this, tag](UIControl&) {
          if (!si) return;
          if (tag == kPlayFrontTag) play(si->frontPath, true);
          if (tag == kPlayBackTag) play(si->backPath, false);
          if (tag == kPlayResultTag) play(si->resultPath, true);
        },
        UIControlEventTouchUpInside);
    contentView()->addSubview(button);
    return button;
  };
  playFront = playButton(vf, kPlayFrontTag);
  playBack = playButton(vb, kPlayBackTag);
  playResult = playButton(vr, kPlayResultTag);

  contentView()->setBackgroundColor(UIColor::clearColor());
  setBackgroundColor(ColorConfig::mainColor());
  auto selected = std::make_shared<UIView>(CGRectZero);
  selected->setBackgroundColor(UIColor::blackColor());
  setSelectedBackgroundView(selected);
}

// Cells are reused, so each image and hidden flag is set on every call, or a row would show
// leftovers of the one before. The files are read right here, during scrolling.
void SampleCell::configure(const SampleItemPtr& row, std::int64_t) {
  si = row;
  vf->setImage(row ? thumbnailAt(row->frontThumb) : nullptr);
  vb->setImage(row ? thumbnailAt(row->backThumb) : nullptr);
  vr->setImage(row ? thumbnailAt(row->resultThumb) : nullptr);
  // Type 0 shows all three play buttons, 1 hides the back one and 2 the front one, the side that
  // is a still picture. A missing row counts as 2, but its buttons do nothing while `si` is null.
  const int type = row ? row->type : 2;
  playFront->setHidden(!(type == 0 || type == 1));
  playBack->setHidden(type == 1);
  playResult->setHidden(false);
}

// Calling an empty std::function would throw, so both the opener and a living presenter are
// required.
void SampleCell::play(const std::string& path, bool fullScreen) {
  auto presenter = cc.lock();
  if (presenter && openPlayer) openPlayer(*presenter, path, fullScreen);
}

void SampleController::viewDidLoad() {
  const CGRect screen = UIScreen::mainScreen().bounds();
  setTitle("Sample");
  navigationItem()->setTitle("Sample");
  // The bar button and the data source are kept by this controller, so their closures hold it
  // weakly; a strong pointer would form a cycle.
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  navigationItem()->setRightBarButtonItem(
      std::make_shared<UIBarButtonItem>("Close", UIBarButtonItemStylePlain, [weakSelf] {
        if (auto s = std::static_pointer_cast<SampleController>(weakSelf.lock())) s->ondone();
      }));
  tableView = std::make_shared<UITableView>(screen);
  tableView->setBackgroundColor(ColorConfig::mainColor());
  // The table fills the screen under the translucent bar; its rows start below the bar.
  tableView->setContentInset(UIEdgeInsetsMake(topSafeInset() + 44, 0, bottomSafeInset(), 0));
  // The offset must be the negative of the top inset: with a safe inset of 20 both use 64, and the
  // first row starts just below the bar.
  tableView->setContentOffset(CGPointMake(0, -(topSafeInset() + 44)));
  tableView->setRowHeight(SampleCell::kRowHeight);
  view()->addSubview(tableView);

  std::weak_ptr<SampleController> self =
      std::static_pointer_cast<SampleController>(shared_from_this());
  auto source = std::make_shared<TableDataSourceBuilder<SampleCell, SampleItemPtr>>(
      ar_, "SampleCell",
      [](const std::string& identifier) { return std::make_shared<SampleCell>(identifier); },
      [self](SampleCell& cell, const SampleItemPtr& row, std::int64_t index) {
        auto s = self.lock();
        if (!s) return;
        cell.delegate = std::static_pointer_cast<SubEventDelegate>(s);
        cell.cc = s;
        cell.openPlayer = s->openPlayer_;
        cell.configure(row, index);
      });
  source_ = source;
  tableView->setDataSource(source);
  tableView->reloadData();
}

// The index passed in is ignored and 0 is always sent on. The delegate hears of the choice before
// the list starts to close, and without a navigation controller nothing is dismissed.
void SampleController::subevent(const std::any& object, int) {
  if (auto d = delegate_.lock()) d->subevent(object, 0);
  if (pm_ == 0) {
    if (auto navigation = navigationController()) navigation->dismissViewController(true);
  }
}

// The cast gives both branches of the conditional one type; a list shown without a navigation
// controller dismisses itself.
void SampleController::ondone() {
  UIViewController* host = navigationController();
  (host ? *host : static_cast<UIViewController&>(*this)).dismissViewController(false);
}
