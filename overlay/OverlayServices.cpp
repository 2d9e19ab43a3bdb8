#include "overlay/OverlayServices.h"

#include <cstdio>

OverlayEditorServices overlayEditorServices() {
  OverlayEditorServices services;
  services.editSide = [](QelMainController&, int seltype) {
    std::fprintf(stderr, "overlay: the crop screen is not in this build (side %d)\n", seltype);
  };
  return services;
}
