#pragma once
// A button showing an image over a caption, both made to the button's current size.

#include <string>

#include "platform/graphics/UIImage.h"
#include "platform/ui/UIButton.h"

class ImageButton : public UIButton {
 public:
  using UIButton::UIButton;

  static constexpr std::int64_t kImageTag = 1;
  static constexpr std::int64_t kCaptionTag = 2;

  // A square image (the button's width) over a white caption in the rest of its height.
  void createBtn(const UIImagePtr& image, const std::string& title);
  // The same with rounded image corners and a black caption that reaches past the image's
  // sides, scaled by `fr`.
  void createBtn2(const UIImagePtr& image, const std::string& title, float fr);
};
