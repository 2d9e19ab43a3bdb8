#pragma once
// The drawn pictures and movies of the built-in samples: a few moving scenes (sky with hills,
// a bouncing ball, drifting stripes, a boat at sea, a clock hand), each a plain function of
// time, so every build draws the same frames. Movies are written through the platform's movie
// writer with a steady tone (or none); a portrait movie is stored turned, with the display
// matrix a phone writes, so the samples exercise the engine's orientation handling.

#include <string>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIImage.h"

namespace sample_scenes {

enum class Scene { Sky, Ball, Stripes, Boat, Clock, Star };

// The scene at `seconds`, width x height pixels, upright.
UIImagePtr sceneImage(Scene scene, double seconds, int width, int height);

struct MovieSpec {
  Scene scene = Scene::Sky;
  int width = 640;  // upright size
  int height = 360;
  double seconds = 3;
  int fps = 30;
  double toneHz = 0;      // 0: no sound
  bool portrait = false;  // stored turned a quarter (natural height x width), display matrix 90
};

// False with the reason in `why`.
bool writeSceneMovie(const std::string& path, const MovieSpec& spec, std::string& why);

}  // namespace sample_scenes
