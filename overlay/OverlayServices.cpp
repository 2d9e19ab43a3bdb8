#include "overlay/OverlayServices.h"

#include <cstdio>
#include <memory>

#include "overlay/OverlayEditedVideo.h"
#include "overlay/OverlayNavigation.h"
#include "overlay/QelCropController.h"

namespace {

// Hands the crop screen's Done back to the editor that opened it. The screen holds its delegate
// weakly, so the services keep this one alive; a closed editor is not reached.
class EditorCropReturn : public QelCropDelegate {
 public:
  std::weak_ptr<QelMainController> editor;

  void cropfinish(const DVObjPtr& dobj) override {
    auto target = editor.lock();
    if (!target || !dobj) return;
    target->videoEdited(std::make_shared<OverlayEditedVideo>(dobj));
  }
};

void openCropScreen(const std::shared_ptr<EditorCropReturn>& back, QelMainController& editor,
                    int seltype) {
  const OverlayVideoPtr& side = seltype == 0 ? editor.foreItem() : editor.backItem();
  auto edited = std::dynamic_pointer_cast<OverlayEditedVideo>(side);
  if (!edited || !edited->dobj()) {
    std::fprintf(stderr, "overlay: side %d has no edited video to crop\n", seltype);
    return;
  }
  back->editor = std::dynamic_pointer_cast<QelMainController>(editor.shared_from_this());
  auto screen = std::make_shared<QelCropController>();
  // A copy: Cancel leaves the editor's video as it was.
  screen->dobj = std::make_shared<DVObj>(*edited->dobj());
  screen->delegate = back;
  UIViewController* host = editor.navigationController();
  (host ? *host : static_cast<UIViewController&>(editor))
      .presentViewController(overlayStyledNavigation(screen), true);
}

}  // namespace

OverlayEditorServices overlayEditorServices() {
  OverlayEditorServices services;
  auto back = std::make_shared<EditorCropReturn>();
  services.editSide = [back](QelMainController& editor, int seltype) {
    openCropScreen(back, editor, seltype);
  };
  return services;
}
