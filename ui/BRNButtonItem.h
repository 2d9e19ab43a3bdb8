#pragma once
// One item of the icon tab bar: an icon in a frame view, an optional title under it, and a
// look that switches between normal and active by look type. It tracks its own touches,
// dims briefly when tapped and asks its delegate (the bar) for its new mode.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/UIControl.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

class BRNButtonItem;

class BRNButtonItemDelegate {
 public:
  virtual ~BRNButtonItemDelegate() = default;
  // The item was tapped; returns its new mode.
  virtual int buttonClicked(BRNButtonItem& item, int act) = 0;
  virtual UIColorPtr tintColor() const = 0;
};

// The flat palette's sky blue (hue 204 degrees, saturation 0.76, brightness 0.86).
UIColorPtr flatSkyBlueColor();

class BRNButtonItem : public UIControl {
 public:
  explicit BRNButtonItem(CGRect frame);

  // Builds an item in `parent`: frame `rect`, icon frame `imagerc`, the icon inset by
  // `iconmargin` inside it, a title of `fontsize` points under it when fontsize > 0.1.
  static std::shared_ptr<BRNButtonItem> createButton2(UIView& parent, CGRect rect, CGRect imagerc,
                                                      float fontsize, std::int64_t ptr,
                                                      UIImagePtr icon, const std::string& title,
                                                      float iconmargin);
  static std::shared_ptr<BRNButtonItem> createButton(UIView& parent, CGRect rect, std::int64_t ptr,
                                                     UIImagePtr icon, const std::string& title);

  int mode() const { return mode_; }
  // Redraws the look only when the mode changes.
  void setMode(int mode);
  void updateMode();
  int oldmode() const { return oldmode_; }
  void setOldmode(int mode) { oldmode_ = mode; }
  int type() const { return type_; }
  void setType(int type) { type_ = type; }  // no redraw
  std::int64_t ptr() const { return ptr_; }
  void setPtr(std::int64_t ptr) { ptr_ = ptr; }

  std::shared_ptr<UILabel> label() const { return label_.lock(); }
  std::shared_ptr<UIImageView> imageview() const { return imageview_.lock(); }
  std::shared_ptr<UIView> outview() const { return outview_.lock(); }
  UIImagePtr originimage() const { return originimage_; }
  void setOriginimage(UIImagePtr image) { originimage_ = std::move(image); }
  UIImagePtr normalimage() const { return normalimage_; }
  UIImagePtr activeimage() const { return activeimage_; }
  std::shared_ptr<BRNButtonItemDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<BRNButtonItemDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // How many times the look was redrawn (tests check that unchanged modes do not redraw).
  int redrawCount() const { return redraws_; }

  // Touch handlers, wired to the control's own events.
  void touchDown();
  void touchUpOutside();
  void touchCancel();
  void touchUpInside();

 private:
  int mode_ = 0;
  int oldmode_ = 0;
  int type_ = 2;
  std::int64_t ptr_ = 0;
  int redraws_ = 0;
  std::weak_ptr<UILabel> label_;
  std::weak_ptr<UIImageView> imageview_;
  std::weak_ptr<UIView> outview_;
  UIImagePtr originimage_;
  UIImagePtr normalimage_;
  UIImagePtr activeimage_;
  std::weak_ptr<BRNButtonItemDelegate> delegate_;
};
