#pragma once
// The progress overlay: a view that covers its host, takes every touch that lands on it, and
// shows a dark rounded box in the middle with a spinner, a progress ring or text only, a
// label and an optional second line. It is shown and hidden with a short fade; while hidden
// it lets touches through.

#include <memory>
#include <string>

#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

enum ProgressHUDMode : int {
  ProgressHUDModeIndeterminate = 0,  // a spinner
  ProgressHUDModeDeterminate = 1,    // a ring filled by `progress`
  ProgressHUDModeText = 2,           // the labels alone
};

class ProgressHUD : public UIView {
 public:
  static constexpr double kFadeDuration = 0.3;

  ProgressHUD();
  // Covers `view` (not yet added to it).
  explicit ProgressHUD(const UIView& view);

  ProgressHUDMode mode() const { return mode_; }
  void setMode(ProgressHUDMode mode);
  const std::string& labelText() const { return label_->text(); }
  void setLabelText(const std::string& text);
  const std::string& detailsLabelText() const { return details_->text(); }
  void setDetailsLabelText(const std::string& text);
  // 0..1, for the determinate mode.
  float progress() const { return progress_; }
  void setProgress(float progress);
  bool removeFromSuperViewOnHide() const { return removeOnHide_; }
  void setRemoveFromSuperViewOnHide(bool remove) { removeOnHide_ = remove; }

  // Fades in (or appears at once) over its host; touches on the host stop here until hidden.
  void show(bool animated);
  void hide(bool animated);
  void hide(bool animated, double afterDelay);
  bool isShowing() const { return showing_; }

  // The box the labels and indicator sit in, in the overlay's coordinates.
  CGRect boxRect() const;
  std::shared_ptr<UILabel> label() const { return label_; }
  std::shared_ptr<UILabel> detailsLabel() const { return details_; }

  void layoutSubviews() override;
  void drawContent(ViewPainter& painter) override;

 private:
  void setUp();
  void finishHide();
  // Where the indicator (or the first label) starts, the content centred in the box.
  CGFloat contentTop(CGRect box) const;

  ProgressHUDMode mode_ = ProgressHUDModeIndeterminate;
  float progress_ = 0;
  bool removeOnHide_ = false;
  bool showing_ = false;
  unsigned hideGeneration_ = 0;
  std::shared_ptr<UILabel> label_;
  std::shared_ptr<UILabel> details_;
};
