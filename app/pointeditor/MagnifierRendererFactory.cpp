#include "app/pointeditor/MagnifierRenderer.h"

// SEAM(gl): once the GL layer is on main, the GL renderer is tried first here.
std::unique_ptr<MagnifierRenderer> makeMagnifierRenderer() {
  return makeSoftwareMagnifierRenderer();
}
