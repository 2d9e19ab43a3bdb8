#pragma once
// The recommended-apps popup: a white panel over the current screen featuring the first
// application of the list (background picture, icon, name, description and a download
// button) above a table of the others, each with a View button. Every way in opens the
// application's store page in the default browser.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/UIImage.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"
#include "ui/HomeViewCell.h"

// "Download for Free" and "View", from the list's own string table.
std::string recPopupString(const std::string& key);

class RecViewController : public UIViewController,
                          public UITableViewDataSource,
                          public UITableViewDelegate,
                          public HomeDelegate {
 public:
  RecViewController() = default;
  ~RecViewController() override;

  std::shared_ptr<UIView> topv;
  std::shared_ptr<UIImageView> topimage;
  std::shared_ptr<UIButton> btn;
  std::shared_ptr<UIButton> btn2;
  std::shared_ptr<UILabel> topt;
  std::shared_ptr<UILabel> topt2;
  std::shared_ptr<UITableView> tableView;

  void viewDidLoad() override;

  std::int64_t numberOfRowsInSection(UITableView& tableView, std::int64_t section) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& tableView,
                                                         NSIndexPath indexPath) override;
  static constexpr CGFloat kRowHeight = 60;
  void didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;

  void onimg(UIButton& sender);
  void viewclick(std::int32_t r) override;
  void onRecDone();

  // Opens the store page of the application with that store id; false, opening nothing,
  // when the id is not decimal digits.
  static bool showAppInApp(const std::string& appid);
  // "https://HOST/app/idID?mt=8" with the store host of the application's links; empty for
  // an id that is not decimal digits.
  static std::string storePageAddress(const std::string& appid);

  // A picture of favinfo.bundle by file name; null when missing or the name could leave the
  // folder.
  static UIImagePtr imageNamedRVL(const std::string& name);
  // "NAME.jpg" from favinfo.bundle, else "NAME@2x.jpg" in the documents folder; null when
  // neither exists or the name is refused (isSafeRecImageName).
  static UIImagePtr imagefromstr(const std::string& name);
  // The featured application's background, else the built-in one.
  static UIImagePtr backimg();

  // The panel's size for the device: 284 x 460 on a phone, 400 x 600 on a tablet.
  static CGSize panelSize();
  static CGFloat backgroundHeight();
};
