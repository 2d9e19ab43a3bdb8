// make_samples: the seven built-in samples of the overlay editor, drawn and exported by our
// own engine, into DIR (the build's resources/sample.bundle). See usage().

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "faceswap/AnimatedImage.h"
#include "faceswap/ImageClone.h"
#include "overlay/DVObj.h"
#include "overlay/SampleItem.h"
#include "overlay/engine/LayerPaste.h"
#include "overlay/engine/SampleWriters.h"
#include "platform/foundation/FileSystem.h"
#include "platform/gl/GLContext.h"
#include "tools/EditedVideoCommands.h"
#include "tools/SampleScenes.h"
#include "tools/ToolMain.h"

namespace {

using sample_scenes::MovieSpec;
using sample_scenes::Scene;

void usage() {
  std::fprintf(stderr,
               "usage: make_samples DIR\n"
               "Draws the seven samples of the overlay editor into DIR: their videos (drawn\n"
               "scenes with tones), pictures (JPEG, an animated GIF, a JIF1 container), their\n"
               "descriptions exp1.plist .. exp7.plist and thumbnails, and each result video\n"
               "exported by the engine from its description. Needs EGL (GL without a display).\n");
}

// None marks a sample whose two sides are both videos. The other three choose the encoding in
// pictureData, where None has no branch of its own.
enum class Picture { None, Still, Gif, Jif };

// The width and height are the drawn size in pixels, and the placement keys of samples 2 and 5
// count in that size because their picture is the background.
struct PictureSpec {
  Picture kind = Picture::None;
  Scene scene = Scene::Star;
  int width = 200, height = 200;
  // Read for Still alone; the GIF and JIF branches step through their own scene times from 0, so
  // samples 3 and 5 leave it at 0.
  double at = 0;  // the still's time
};

// The mode decides which parts are filled: a side that is a picture keeps a default MovieSpec and
// an empty key list, and its content comes from picture instead. The front and back keys crop
// their own video, while placement says where the front lies on the background over time.
struct SampleSpec {
  int mode;
  int clone;
  MovieSpec front, back;
  PictureSpec picture;  // the picture side of modes 1 and 2
  std::vector<CropItem> frontKeys, backKeys, placement;
};

// The time is in seconds of the clip, and the rectangle is in pixels from its origin corner.
CropItem key(float t, double x, double y, double w, double h) {
  return CropItem{t, CGRectMake(x, y, w, h)};
}

// The size is that of the upright picture, also for a portrait clip: sample 4 passes 360 by 640,
// and its crop keys reach y = 240 + 360 = 600. A tone of 0 gives a clip without sound.
MovieSpec movie(Scene scene, int w, int h, double seconds, double tone, bool portrait = false) {
  MovieSpec spec;
  spec.scene = scene;
  spec.width = w;
  spec.height = h;
  spec.seconds = seconds;
  spec.toneHz = tone;
  spec.portrait = portrait;
  return spec;
}

// The position in the list fixes the file numbers, since entry i becomes sample i + 1. When
// changing keys, keep three relations that hold throughout: crops stay inside their video,
// placements stay inside the background's crop or picture, and a placement has the shape of the
// front crop. In sample 1 the front crop 240 by 150 and the placement 192 by 120 are both 1.6 wide
// to high, and the last placement ends at x = 320 + 192 = 512, within the 560 of the background
// crop.
std::vector<SampleSpec> samples() {
  std::vector<SampleSpec> list(7);
  // 1: a ball clip longer than its sky background, mixed clone.
  list[0] = {0,
             kCloneModeMixed,
             movie(Scene::Ball, 320, 180, 4.5, 660),
             movie(Scene::Sky, 640, 360, 3, 440),
             {},
             {key(0, 20, 10, 240, 150), key(4, 60, 20, 240, 150)},
             {key(0, 0, 0, 560, 315), key(3, 80, 45, 560, 315)},
             {key(0, 40, 40, 192, 120), key(3, 320, 160, 192, 120)}};
  // 2: stripes over a still photo of the sea, normal clone.
  list[1] = {1,
             kCloneModeNormal,
             movie(Scene::Stripes, 480, 270, 3, 550),
             {},
             {Picture::Still, Scene::Boat, 640, 360, 1.0},
             {key(0, 0, 0, 400, 225), key(3, 80, 45, 400, 225)},
             {},
             {key(0, 360, 40, 240, 135), key(3, 40, 180, 240, 135)}};
  // 3: an animated JIF1 star over the sky, drawn plainly.
  list[2] = {2,
             kCloneModePlain,
             {},
             movie(Scene::Sky, 640, 360, 4, 523),
             {Picture::Jif, Scene::Star, 240, 240, 0},
             {},
             {key(0, 0, 0, 640, 360)},
             {key(0, 40, 60, 160, 160), key(4, 440, 140, 160, 160)}};
  // 4: a portrait (turned) boat clip without sound over stripes, normal clone.
  list[3] = {0,
             kCloneModeNormal,
             movie(Scene::Boat, 360, 640, 3.5, 0, true),
             movie(Scene::Stripes, 640, 360, 3.5, 330),
             {},
             {key(0, 0, 140, 360, 360), key(3.5f, 0, 240, 360, 360)},
             {key(0, 0, 0, 640, 360)},
             {key(0, 420, 60, 180, 180), key(3.5f, 40, 120, 180, 180)}};
  // 5: a clock over an animated GIF sky, mixed clone.
  list[4] = {1,
             kCloneModeMixed,
             movie(Scene::Clock, 320, 180, 3, 784),
             {},
             {Picture::Gif, Scene::Sky, 480, 270, 0},
             {key(0, 70, 0, 180, 180)},
             {},
             {key(0, 30, 30, 150, 150), key(3, 300, 90, 150, 150)}};
  // 6: a still star over the boat, mixed clone.
  list[5] = {2,
             kCloneModeMixed,
             {},
             movie(Scene::Boat, 480, 270, 3, 392),
             {Picture::Still, Scene::Star, 200, 200, 0.3},
             {},
             {key(0, 0, 0, 432, 243), key(3, 48, 27, 432, 243)},
             {key(0, 40, 40, 120, 120), key(3, 280, 100, 120, 120)}};
  // 7: a clock over the bouncing ball, three placement keys, drawn plainly.
  list[6] = {0,
             kCloneModePlain,
             movie(Scene::Clock, 320, 180, 3, 880),
             movie(Scene::Ball, 640, 360, 4, 294),
             {},
             {key(0, 40, 0, 240, 180)},
             {key(0, 0, 0, 640, 360)},
             {key(0, 380, 30, 220, 165), key(2, 200, 100, 220, 165), key(3, 40, 160, 220, 165)}};
  return list;
}

// The pattern must hold exactly one %d, which takes the sample number: "file%d_f.mp4" with 3 gives
// file3_f.mp4 in the folder. Names are cut at 63 characters.
std::string fileIn(const std::string& folder, const char* pattern, int n) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, n);
  return stringByAppendingPathComponent(folder, name);
}

// The picture's file bytes: a JPEG still, an 8-frame GIF or a 6-frame JIF1 container.
std::vector<std::uint8_t> pictureData(const PictureSpec& spec) {
  using sample_scenes::sceneImage;
  if (spec.kind == Picture::Still)
    return UIImageJPEGRepresentation(sceneImage(spec.scene, spec.at, spec.width, spec.height),
                                     0.85);
  // The eight frames show the scene at 0, 0.4 and so on up to 2.8 seconds.
  if (spec.kind == Picture::Gif) {
    std::vector<UIImagePtr> frames;
    for (int i = 0; i < 8; ++i)
      frames.push_back(sceneImage(spec.scene, i * 0.4, spec.width, spec.height));
    return UIImageAnimatedGIFRepresentation(frames, 0.2f);
  }
  // Whatever is neither Still nor Gif ends here, so a caller must not ask for the picture of a
  // None spec. The frames are JPEGs of the scene from 0 to 1.0 seconds, and the 1.2 passed below
  // equals six steps of 0.2.
  std::vector<ByteData> frames;
  for (int i = 0; i < 6; ++i)
    frames.push_back(
        UIImageJPEGRepresentation(sceneImage(spec.scene, i * 0.2, spec.width, spec.height), 0.9));
  return createJIFData(frames, 1.2f);
}

// The movie has to be on disk before the asset is opened from the same path. The crop keys are set
// before the item is rebuilt. A null result means failure, with the reason left to the call that
// failed through why.
std::shared_ptr<DVObj> videoSide(const std::string& path, const MovieSpec& spec,
                                 const std::vector<CropItem>& keys, std::string& why) {
  if (!sample_scenes::writeSceneMovie(path, spec, why)) return nullptr;
  auto video = std::make_shared<DVObj>(AVURLAsset::URLAssetWithURL(path));
  video->car = keys;
  if (!video->recreateItem(&why)) return nullptr;
  return video;
}

// Each video side is written and stored in the sample inside its condition, so a picture side is
// skipped by the short circuit and its object stays null. The later branches rely on this: they
// use an item just where the mode made one.
bool writeDescriptionAndSides(const std::string& folder, int n, const SampleSpec& spec,
                              SampleItem& sample, std::string& why) {
  const bool frontVideo = spec.mode != kSampleImageOverVideo;
  const bool backVideo = spec.mode != kSampleVideoOverImage;
  if (frontVideo && !(sample.frontObj = videoSide(fileIn(folder, "file%d_f.mp4", n), spec.front,
                                                  spec.frontKeys, why)))
    return false;
  if (backVideo && !(sample.backObj = videoSide(fileIn(folder, "file%d_b.mp4", n), spec.back,
                                                spec.backKeys, why)))
    return false;
  // With two videos the picture stays empty and pictureData is not called.
  const std::vector<std::uint8_t> picture =
      frontVideo && backVideo ? std::vector<std::uint8_t>{} : pictureData(spec.picture);
  // The image is decoded from the encoded bytes rather than taken from the drawing, so the engine
  // works on the same content that goes into the file.
  const UIImagePtr image = picture.empty() ? nullptr : imageWithThumb(picture, 1);
  bool written = true;
  if (spec.mode == kSampleVideoOverVideo) {
    written = writeSampleVideoVideo(sample.frontObj->item, sample.backObj->item, spec.placement, n);
  } else if (spec.mode == kSampleVideoOverImage) {
    sample.backImg = image;
    // The image test comes first, so a picture that fails to decode ends as a failure before the
    // writer is called. The file is named .jpg whatever its encoding: file5_b.jpg holds the GIF
    // and, in the branch below, file3_f.jpg holds the JIF1 container.
    written = image && writeSampleVideoImage(sample.frontObj->item, image, spec.placement, n) &&
              writeFileAtomically(fileIn(folder, "file%d_b.jpg", n), picture);
  } else {
    sample.frontImg = image;
    written = image && writeSampleImageVideo(image, sample.backObj->item, spec.placement, n) &&
              writeFileAtomically(fileIn(folder, "file%d_f.jpg", n), picture);
  }
  if (!written) why = "cannot write the description or pictures of sample " + std::to_string(n);
  return written;
}

// The order matters: the sides must exist before they can be layered, and the thumbnail is taken
// from the exported result, so it comes last. Any failing step ends the sample with false and
// leaves the files written so far.
bool makeSample(const std::string& folder, int n, const SampleSpec& spec, std::string& why) {
  SampleItem sample;
  sample.type = spec.mode;
  sample.posAr = spec.placement;
  if (!writeDescriptionAndSides(folder, n, spec, sample, why)) return false;
  // The clone mode is a shared setting and not part of SampleItem, so it is set for each sample
  // before composing; otherwise sample 4, which is normal, would inherit the plain mode of sample
  // 3.
  setCloneMode(spec.clone);
  const VideoItemPtr result = edited_video::layeredItemOfSample(sample, why);
  const std::string resultPath = fileIn(folder, "file%d_r.mp4", n);
  if (!result || !edited_video::exportItem(result, resultPath, why)) return false;
  const auto thumb = UIImageJPEGRepresentation(
      thumbnailOfAsset(AVURLAsset::URLAssetWithURL(resultPath), kSampleThumbnailSeconds), 0.8);
  if (thumb.empty() || !writeFileAtomically(fileIn(folder, "thumb%d_r.jpg", n), thumb)) {
    why = "cannot write the result thumbnail of sample " + std::to_string(n);
    return false;
  }
  std::printf("sample %d: mode %d, %.2f s\n", n, spec.mode,
              CMTimeGetSeconds(result->ass->duration()));
  return true;
}

int run(int argc, char** argv) {
  // A leading dash is taken as an option, so --help prints the usage instead of creating a folder
  // of that name.
  if (argc != 2 || argv[1][0] == '-') {
    usage();
    return 2;
  }
  const std::string folder = argv[1];
  // Checked before anything is written, so a machine without EGL leaves no half-filled folder.
  if (!createGLContexts()) {
    std::fprintf(stderr,
                 "make_samples: the samples are composed with GL and no EGL display could be "
                 "opened (%s); install Mesa's EGL (libegl-mesa0) or build where it works\n",
                 glContextError().c_str());
    return 1;
  }
  // The result is ignored so that an existing folder can be used again. Only the last path
  // component is created, so its parent must exist.
  mkdir(folder.c_str(), 0755);
  // The description writers receive just a sample number, so the folder has to be set before the
  // first sample is made.
  setSampleExportFolder(folder);
  setPreviewBlend(0);
  const auto list = samples();
  // Stops at the first sample that fails; the earlier ones stay in the folder.
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string why;
    if (!makeSample(folder, static_cast<int>(i) + 1, list[i], why)) {
      std::fprintf(stderr, "make_samples: sample %zu: %s\n", i + 1, why.c_str());
      return 1;
    }
  }
  // The last sample leaves the shared clone mode at plain, so it is put back to mixed here.
  setCloneMode(kCloneModeMixed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runTool("make_samples", [&] { return run(argc, argv); });
}
