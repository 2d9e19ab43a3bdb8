#pragma once
// The list of built-in samples: one row a sample, its foreground, background and result as
// thumbnails joined by "+" and "=", a play button over each video's thumbnail (the player
// screen) and Select, which hands the sample to the delegate (index 0). Close dismisses the
// list, and an editor pushed above it, without animation.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "overlay/SampleItem.h"
#include "overlay/SubEventDelegate.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UIViewController.h"

// Plays a video file in the player screen presented from `presenter` (front and result full
// screen, the back one in the default style).
using SamplePlayerOpener =
    std::function<void(UIViewController& presenter, const std::string& path, bool fullScreen)>;

class SampleCell : public UITableViewCell {
 public:
  static constexpr CGFloat kRowHeight = 80;
  // The play buttons over the front, back and result thumbnails.
  static constexpr std::int64_t kPlayFrontTag = 21, kPlayBackTag = 22, kPlayResultTag = 23;

  explicit SampleCell(const std::string& reuseIdentifier);
  // Reads the three thumbnails from their files and shows the play buttons of the videos.
  void configure(const SampleItemPtr& row, std::int64_t index);

  std::shared_ptr<UIImageView> vf, vb, vr;
  std::shared_ptr<UIButton> playFront, playBack, playResult, select;
  SampleItemPtr si;
  std::weak_ptr<UIViewController> cc;
  std::weak_ptr<SubEventDelegate> delegate;
  SamplePlayerOpener openPlayer;

 private:
  void play(const std::string& path, bool fullScreen);
};

class SampleController : public UIViewController, public SubEventDelegate {
 public:
  void setDelegate(std::weak_ptr<SubEventDelegate> delegate) { delegate_ = std::move(delegate); }
  // 0: the list closes itself after a choice; otherwise it stays (the editor goes above it).
  void setPm(int pm) { pm_ = pm; }
  void setRows(std::vector<SampleItemPtr> rows) { ar_ = std::move(rows); }
  void setPlayerOpener(SamplePlayerOpener opener) { openPlayer_ = std::move(opener); }
  const std::vector<SampleItemPtr>& rows() const { return ar_; }

  void viewDidLoad() override;
  void subevent(const std::any& object, int index) override;
  void ondone();

  std::shared_ptr<UITableView> tableView;

 private:
  std::weak_ptr<SubEventDelegate> delegate_;
  int pm_ = 0;
  std::vector<SampleItemPtr> ar_;
  std::shared_ptr<UITableViewDataSource> source_;
  SamplePlayerOpener openPlayer_;
};
