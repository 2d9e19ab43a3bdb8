/*
 * Builds the popup in viewDidLoad(), which loads the list and then uses record 0 for the featured
 * area, while the table callbacks read the later records from the same shared table. A tap on the
 * download button or on a row ends in showAppInApp(), which opens the page built from that
 * record's store id. Table row r is record r + 1, and indexes are checked against recCount()
 * before a record is read.
 */
#include "ui/RecViewController.h"

#include <cstdio>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSBundle.h"
#include "platform/graphics/UIFont.h"
#include "platform/ui/StoreLinks.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIScreen.h"
#include "ui/AppLinks.h"
#include "ui/OpenLink.h"
#include "ui/RecList.h"
#include "ui/RecPopupPresenter.h"
#include "ui/Xk2Device.h"

namespace {

// Sizes follow this device type, while the choice of background picture follows the interface
// idiom below.
bool isTablet() { return Xk2Device::devType() == 2; }
bool isPhoneIdiom() {
  return UIDevice::currentDevice().userInterfaceIdiom() == UIUserInterfaceIdiomPhone;
}

UIColorPtr downloadGreen() { return UIColor::colorWithRed(63 / 255.0, 194 / 255.0, 87 / 255.0, 1); }

}  // namespace

std::string recPopupString(const std::string& key) {
  return NSBundle::mainBundle().localizedStringForKey(key, "", "favinfo");
}

RecViewController::~RecViewController() {
  std::printf("release recview\n");
  std::fflush(stdout);
}

CGSize RecViewController::panelSize() {
  return isTablet() ? CGSizeMake(400, 600) : CGSizeMake(284, 460);
}

CGFloat RecViewController::backgroundHeight() {
  return isTablet() ? static_cast<CGFloat>(218.57923889160156) : 200;
}

UIImagePtr RecViewController::imageNamedRVL(const std::string& name) {
  if (!isSafeRecImageName(name)) return nullptr;
  const std::string path = stringByAppendingPathComponent(
      stringByAppendingPathComponent(resourcePath(), "favinfo.bundle"), name);
  return UIImage::imageWithContentsOfFile(path);
}

UIImagePtr RecViewController::imagefromstr(const std::string& name) {
  // Checked here as well, because the documents path below is built without going through
  // imageNamedRVL().
  if (!isSafeRecImageName(name)) return nullptr;
  if (UIImagePtr image = imageNamedRVL(name + ".jpg")) return image;
  return UIImage::imageWithContentsOfFile(documentsDirectory() + "/" + name + "@2x.jpg");
}

UIImagePtr RecViewController::backimg() {
  UIImagePtr image;
  if (recCount() > 0) {
    const std::string base = recField(recList().items[0].image);
    // The bare name is tested before the suffix is added: an empty name would become "_back",
    // which imagefromstr() would accept as a picture name.
    if (isSafeRecImageName(base))
      image = imagefromstr(base + (isPhoneIdiom() ? "_back" : "_backpad"));
  }
  if (!image) image = UIImage::imageNamed(isPhoneIdiom() ? "imagev.jpg" : "imagev_ipad.jpg");
  return image;
}

// storePageURL() decides whether the id is acceptable. Its empty answer is passed on unchanged, so
// callers can test for it instead of getting a lone "?mt=8".
std::string RecViewController::storePageAddress(const std::string& appid) {
  const std::string page = storePageURL(AppLinks::shared().storeWebHost, appid);
  return page.empty() ? page : page + "?mt=8";
}

bool RecViewController::showAppInApp(const std::string& appid) {
  const std::string address = storePageAddress(appid);
  if (address.empty()) {
    std::fprintf(stderr, "Recommended apps: refused the store id \"%.64s\"\n", appid.c_str());
    return false;
  }
  openLinkOrAlert(address);
  return true;
}

void RecViewController::viewDidLoad() {
  // Loaded before any view is built, because backimg() and the table callbacks read the shared
  // table directly.
  const std::int32_t count = loadRecList();
  const RecList& list = recList();
  const ZRITEM* featured = count > 0 ? &list.items[0] : nullptr;
  const bool tablet = isTablet();
  const CGSize panel = panelSize();
  const CGFloat w = panel.width, h = panel.height;
  const CGFloat hb = backgroundHeight();
  const CGFloat s = tablet ? 80 : 60;
  const CGRect screen = UIScreen::mainScreen().bounds();
  // shared_from_this() needs the controller to be owned by a shared_ptr already. The button
  // handlers capture it weakly, since the controller owns the buttons and a strong capture would
  // form a cycle that keeps it alive.
  auto self = std::static_pointer_cast<RecViewController>(shared_from_this());
  std::weak_ptr<RecViewController> weak = self;

  view()->setBackgroundColor(UIColor::clearColor());
  view()->setOpaque(false);

  // Centres the panel: on a 390 x 844 screen the phone panel starts at x = (390 - 284) / 2 = 53
  // and y = (844 - 460) / 2 = 192.
  topv = std::make_shared<UIView>(
      CGRectMake((screen.size.width - w) / 2, (screen.size.height - h) / 2, w, h));
  topv->setBackgroundColor(UIColor::whiteColor());
  topv->layer().setCornerRadius(15);
  // Without clipping, the background picture and the table, which reach the panel's edges, would
  // cover the rounded corners.
  topv->setClipsToBounds(true);
  topv->setUserInteractionEnabled(true);
  view()->addSubview(topv);

  auto background = std::make_shared<UIImageView>(CGRectMake(0, 0, w, hb));
  background->setImage(backimg());
  background->setContentMode(UIViewContentModeScaleAspectFill);
  background->setClipsToBounds(true);
  topv->addSubview(background);

  topimage = std::make_shared<UIImageView>(CGRectMake(10, 50, s, s));
  topimage->setClipsToBounds(true);
  topimage->layer().setCornerRadius(tablet ? 20 : 10);
  if (featured) topimage->setImage(imagefromstr(recField(featured->image)));
  topv->addSubview(topimage);

  // Starts 10 points right of the icon and ends 10 before the panel's edge: on a phone x = 80 and
  // width 284 - 60 - 30 = 194, ending at 274.
  topt = std::make_shared<UILabel>(CGRectMake(s + 20, 50, w - s - 30, 36));
  topt->setTextColor(UIColor::whiteColor());
  topt->setFont(UIFont::systemFontOfSize(tablet ? 20 : 16));
  if (featured) topt->setText(recField(featured->name));
  topv->addSubview(topt);

  topt2 = std::make_shared<UILabel>(CGRectMake(s + 20, 80, w - s - 30, 40));
  topt2->setTextColor(UIColor::colorWithWhite(0.5, 1));
  topt2->setFont(UIFont::systemFontOfSize(15));
  topt2->setNumberOfLines(0);
  if (featured) topt2->setText(recField(featured->desc));
  topv->addSubview(topt2);

  btn = std::make_shared<UIButton>(CGRectMake(10, tablet ? 150 : 120, w - 20, 48));
  btn->setBackgroundColor(downloadGreen());
  btn->layer().setCornerRadius(10);
  btn->setTitle(recPopupString("Download for Free"), UIControlStateNormal);
  btn->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  // onimg() takes the tag as a record index, so 0 opens the featured application.
  btn->setTag(0);
  btn->addTarget(
      [weak](UIControl& sender) {
        if (auto s = weak.lock()) s->onimg(static_cast<UIButton&>(sender));
      },
      UIControlEventTouchUpInside);
  topv->addSubview(btn);

  btn2 = std::make_shared<UIButton>(CGRectMake(5, 5, 30, 30));
  btn2->setImage(UIImage::imageNamed("close3.png"), UIControlStateNormal);
  btn2->addTarget(
      [weak](UIControl&) {
        if (auto s = weak.lock()) s->onRecDone();
      },
      UIControlEventTouchUpInside);
  topv->addSubview(btn2);

  // Fills what the background leaves: 460 - 200 = 260 points on a phone, a little over four rows
  // of 60.
  tableView = std::make_shared<UITableView>(CGRectMake(0, hb, w, h - hb));
  tableView->setRowHeight(kRowHeight);
  tableView->setDataSource(std::weak_ptr<UITableViewDataSource>(self));
  tableView->setDelegate(std::weak_ptr<UITableViewDelegate>(self));
  topv->addSubview(tableView);
  // The background goes behind everything else in the panel.
  topv->sendSubviewToBack(background.get());
}

// Record 0 is shown above the table, so five records give four rows, and one record or none gives
// an empty table.
std::int64_t RecViewController::numberOfRowsInSection(UITableView&, std::int64_t) {
  const std::int32_t count = recCount();
  return count <= 1 ? 0 : count - 1;
}

std::shared_ptr<UITableViewCell> RecViewController::cellForRowAtIndexPath(UITableView& table,
                                                                          NSIndexPath indexPath) {
  auto cell =
      std::dynamic_pointer_cast<HomeViewCell>(table.dequeueReusableCellWithIdentifier("myCell"));
  // Covers both an empty reuse queue and a queued cell of another class, since the cast gives null
  // for either.
  if (!cell) cell = std::make_shared<HomeViewCell>(UITableViewCellStyleDefault, "myCell");
  const std::int64_t index = indexPath.row + 1;
  if (index >= 1 && index < recCount()) {
    const ZRITEM& item = recList().items[index];
    cell->headerImageView->setImage(imagefromstr(recField(item.image)));
    cell->text1->setText(recField(item.name));
    cell->text2->setText(recField(item.desc));
  }
  cell->text3->setText("");
  cell->delegate = std::static_pointer_cast<RecViewController>(shared_from_this());
  // The cell gets the row, not the record index, because viewclick() adds the one itself.
  cell->r = static_cast<std::int32_t>(indexPath.row);
  return cell;
}

void RecViewController::didSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) {
  table.deselectRowAtIndexPath(indexPath, true);
  viewclick(static_cast<std::int32_t>(indexPath.row));
}

// Opens the record behind a row, for row selection and for the HomeDelegate call alike. Row 2
// opens record 3; a negative row or one past the list is ignored. The sum is made in 64 bits so
// the largest row number cannot overflow.
void RecViewController::viewclick(std::int32_t r) {
  const std::int64_t index = static_cast<std::int64_t>(r) + 1;
  if (r < 0 || index >= recCount()) return;
  showAppInApp(recField(recList().items[index].appid));
}

void RecViewController::onimg(UIButton& sender) {
  const std::int64_t t = sender.tag();
  // With an empty list even tag 0 fails this test, so the download button, which is still shown,
  // does nothing.
  if (t < 0 || t >= recCount()) return;
  showAppInApp(recField(recList().items[t].appid));
}

void RecViewController::onRecDone() { RecPopupPresenter::disRec(); }
