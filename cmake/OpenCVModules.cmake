# Imported targets for the OpenCV modules we use. Debian's per-module -dev packages ship
# headers and libraries but no CMake package, so the targets are made here; the image codec
# modules are deliberately absent.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(module core imgproc objdetect calib3d photo)
  find_library(OPENCV_${module}_LIBRARY opencv_${module} REQUIRED)
  add_library(opencv::${module} SHARED IMPORTED)
  set_target_properties(opencv::${module} PROPERTIES
    IMPORTED_LOCATION "${OPENCV_${module}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${OPENCV_INCLUDE_DIR}")
endforeach()
set(OPENCV_CASCADE_DIR "/usr/share/opencv4/haarcascades" CACHE PATH "OpenCV cascade files")
