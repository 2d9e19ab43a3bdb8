/*
 * Turns samples or pairs of files into overlay editors and lets step scripts drive and check them.
 * makeOverlayCover fills the cover's hooks, so a chosen row comes back through editorForSample,
 * which opens the media and returns an editor for the cover to push. useOverlayCover makes the
 * cover the root screen and registers overlayStep, which looks a step up in its table and runs it.
 * Most steps act on the editor on top, and they report through the returned bool and `why`.
 */
#include "overlay/OverlayApp.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "app/AppEnvironment.h"
#include "app/AppHarness.h"
#include "app/ScriptStepExtensions.h"
#include "faceswap/AnimatedImage.h"
#include "overlay/OverlayEditedVideo.h"
#include "overlay/OverlayServices.h"
#include "overlay/SampleItem.h"
#include "overlay/engine/VideoInfo.h"
#include "platform/foundation/FileSystem.h"
#include "platform/graphics/PicturesFolder.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVPlayer.h"
#include "platform/ui/AVPlayerViewController.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UINavigationController.h"

// Everything the editor gets comes from `prepared`, the item prepareSampleItem returns, not from
// the row passed in. A null return makes the cover push nothing and keep its list.
std::shared_ptr<QelMainController> editorForSample(const SampleItemPtr& sample) {
  std::string why;
  SampleItemPtr prepared = prepareSampleItem(sample, &why);
  if (!prepared) {
    std::fprintf(stderr, "overlay: the sample does not open: %s\n", why.c_str());
    return nullptr;
  }
  auto editor = std::make_shared<QelMainController>();
  editor->setType(prepared->type);
  editor->setOrgPos(prepared->posAr);
  // A missing video stays a null side; a wrapper around nothing would pass a null check on the
  // side.
  auto side = [](const DVObjPtr& video) -> OverlayVideoPtr {
    return video ? std::make_shared<OverlayEditedVideo>(video) : nullptr;
  };
  switch (prepared->type) {
    case kSampleVideoOverVideo:
      editor->setForeItem(side(prepared->frontObj));
      editor->setBackItem(side(prepared->backObj));
      break;
    case kSampleVideoOverImage:
      editor->setForeItem(side(prepared->frontObj));
      editor->setOrgbackImage(prepared->backImg);
      break;
    // Types other than the two above are handled as image over video: a picture in front, a video
    // behind.
    default:
      editor->setOrgforeImage(prepared->frontImg);
      editor->setBackItem(side(prepared->backObj));
      break;
  }
  editor->setServices(overlayEditorServices());
  return editor;
}

std::shared_ptr<QelCoverController> makeOverlayCover() {
  OverlaySamples samples;
  samples.rows = [] {
    std::vector<SampleItemPtr> rows;
    for (int i = 1; i <= kSampleCount; ++i) rows.push_back(loadSampleItem(i));
    return rows;
  };
  samples.prepare = editorForSample;
  // Playback starts in the completion block, once the screen is up; the block's copy of `player`
  // keeps it alive until then. Without fullScreen the player comes up as a page sheet.
  samples.openPlayer = [](UIViewController& presenter, const std::string& path, bool fullScreen) {
    auto screen = std::make_shared<AVPlayerViewController>();
    auto player = AVPlayer::playerWithPlayerItem(
        AVPlayerItem::playerItemWithAsset(AVURLAsset::URLAssetWithURL(path)));
    screen->setPlayer(player);
    if (!fullScreen) screen->setModalPresentationStyle(UIModalPresentationPageSheet);
    UIViewController* host = presenter.navigationController();
    (host ? *host : presenter).presentViewController(screen, true, [player] { player->play(); });
  };
  return std::make_shared<QelCoverController>(std::move(samples));
}

namespace {

std::shared_ptr<QelMainController> editorOnTop(AppHarness& app) {
  return std::dynamic_pointer_cast<QelMainController>(app.topScreen());
}

// Words 0 and 1 name the step and word 2 is the expected count, hence the minimum of three. The
// comparison is on text, so 3 keys match "3" but not "03".
bool expectKeys(AppHarness& app, const std::vector<std::string>& w, const std::string&,
                std::string& why) {
  auto editor = editorOnTop(app);
  if (!editor || w.size() < 3) return (why = "no overlay editor on top", false);
  const std::size_t count = editor->keys().keys().size();
  if (std::to_string(count) == w[2]) return true;
  why = "the editor holds " + std::to_string(count) + " keys";
  return false;
}

bool expectOnKey(AppHarness& app, const std::vector<std::string>& w, const std::string&,
                 std::string& why) {
  auto editor = editorOnTop(app);
  if (!editor || w.size() < 3) return (why = "no overlay editor on top", false);
  const bool on = editor->keys().onKey();
  if ((w[2] == "yes") == on) return true;
  why = on ? "the time is on a key" : "the time is between keys";
  return false;
}

// still SECONDS NAME: the editor on top goes to the time and writes its still preview (pasted
// at the quality an export pastes) as NAME.png among the snapshots.
bool writeStill(AppHarness& app, const std::vector<std::string>& w, const std::string& snapshots,
                std::string& why) {
  auto editor = editorOnTop(app);
  if (!editor || w.size() < 3) return (why = "no overlay editor on top", false);
  char* end = nullptr;
  const float t = std::strtof(w[1].c_str(), &end);
  // strtof must consume the whole word: "2.5" passes, "2.5s" leaves `end` on the s and fails, as
  // do inf, nan and negative times.
  if (!end || *end || !std::isfinite(t) || t < 0) return (why = w[1] + " is no time", false);
  // The name becomes a file in the snapshots folder, so a slash, which would lead into another
  // folder, is refused.
  if (w[2].empty() || w[2].find('/') != std::string::npos) return (why = "a plain name", false);
  // gotime comes first because the still is read from result() afterwards. The image's size is
  // read further down, once a non-empty PNG shows there is an image.
  editor->gotime(t);
  const std::vector<std::uint8_t> png = UIImagePNGRepresentation(editor->result());
  if (png.empty()) return (why = "the editor shows no still", false);
  const std::string path = stringByAppendingPathComponent(snapshots, w[2] + ".png");
  if (!writeFileAtomically(path, png)) return (why = "cannot write " + path, false);
  // What a check of the exported movie compares against.
  const CGSize size = editor->result()->size();
  std::printf("still %s: %.3f s of %.3f s, %dx%d\n", w[2].c_str(), t, editor->totaldur(),
              static_cast<int>(size.width), static_cast<int>(size.height));
  return true;
}

// wait shared: runs until the Share the editor on top started has saved its movie (the export
// writes on threads of its own, so `idle` does not wait for it), at most two minutes; fails
// when the save ended without saving (with the alert's text).
bool waitShared(AppHarness& app, const std::vector<std::string>&, const std::string&,
                std::string& why) {
  auto editor = editorOnTop(app);
  if (!editor || !editor->vs) return (why = "no overlay editor on top", false);
  // An own reference, so the polling below can go on reading the share even if the editor is
  // released meanwhile.
  const std::shared_ptr<VShare> vs = editor->vs;
  auto alert = [] {
    return std::dynamic_pointer_cast<UIAlertController>(UIViewController::topMostViewController());
  };
  // A save that stopped is not enough to end the wait: without vsaved == 1 an alert must also be
  // on top, so its text is there to be added to `why`. `ended` keeps a failed save apart from a
  // timeout.
  const bool ended =
      app.waitUntil([&] { return vs->vsaved == 1 || (!vs->saving() && alert()); }, 120);
  app.advance(0.5);
  if (ended && vs->vsaved == 1) return true;
  why = ended ? "the share ended without saving" : "the share did not end within two minutes";
  if (auto shown = alert()) why += ": " + shown->message();
  return false;
}

// A side from a file: a video (an item cropped to its whole picture) or a picture, still or
// animated. Nothing when the file makes neither.
OverlayVideoPtr videoSide(const std::string& path, std::string& why) {
  auto asset = AVURLAsset::URLAssetWithURL(path);
  if (!asset || !asset->isReadable()) return (why = path + " is no video", nullptr);
  const CGSize size = VideoInfo::assSize(*asset);
  auto video = std::make_shared<DVObj>(asset);
  // One crop key at time 0 covering the full frame: a 1920x1080 file gets (0, 0, 1920, 1080). It
  // is set before recreateItem, and the wrapper comes last because it reads length and frames from
  // the DVObj's item.
  video->car = {{0, CGRectMake(0, 0, size.width, size.height)}};
  if (!video->recreateItem(&why)) return nullptr;
  return std::make_shared<OverlayEditedVideo>(video);
}

UIImagePtr imageSide(const std::string& path, std::string& why) {
  std::vector<std::uint8_t> bytes;
  if (!readFileContents(path, bytes, kUIImageMaxFileBytes, why)) return nullptr;
  UIImagePtr image = imageWithThumb(bytes, 1);
  if (!image) why = path + " is no picture";
  return image;
}

// open overlay MODE FRONT BACK: the editor on two files, as a sample would open it (above the
// sample list). MODE 0 video over video, 1 video over image, 2 image over video; relative
// paths are in the Pictures folder.
bool openOverlay(AppHarness& app, const std::vector<std::string>& w, const std::string&,
                 std::string& why) {
  auto cover = std::dynamic_pointer_cast<QelCoverController>(app.window().rootViewController());
  if (!cover || w.size() < 5) return (why = "open overlay MODE FRONT BACK, on the cover", false);
  const int mode = std::atoi(w[2].c_str());
  auto path = [](const std::string& p) {
    return !p.empty() && p.front() == '/' ? p
                                          : stringByAppendingPathComponent(picturesDirectory(), p);
  };
  auto editor = std::make_shared<QelMainController>();
  editor->setType(mode);
  editor->setServices(overlayEditorServices());
  if (mode == 0 || mode == 1) {
    // On failure the side stays null and `why` has been passed to the loader for the reason, so
    // the step just returns false.
    editor->setForeItem(videoSide(path(w[3]), why));
    if (!editor->foreItem()) return false;
  } else {
    editor->setOrgforeImage(imageSide(path(w[3]), why));
    if (!editor->orgforeImage()) return false;
  }
  if (mode == 1) {
    editor->setOrgbackImage(imageSide(path(w[4]), why));
    if (!editor->orgbackImage()) return false;
  } else {
    editor->setBackItem(videoSide(path(w[4]), why));
    if (!editor->backItem()) return false;
  }
  // The list is opened only if it is not up already; the editor is pushed on its navigation
  // controller. nav() is read again after the advance because the cover holds that controller
  // weakly.
  if (!cover->nav()) cover->showsample();
  app.advance(0.5);
  auto navigation = cover->nav();
  if (!navigation) return (why = "the sample list did not open", false);
  navigation->pushViewController(editor, true);
  app.advance(0.5);
  return true;
}

using OverlayStep = bool (*)(AppHarness&, const std::vector<std::string>&, const std::string&,
                             std::string&);

// The editor's steps by their first one or two words.
std::optional<bool> overlayStep(AppHarness& app, const std::vector<std::string>& w,
                                const std::string& snapshots, std::string& why) {
  static const std::map<std::string, OverlayStep> steps = {
      {"expect keys", expectKeys},   {"expect on-key", expectOnKey}, {"still", writeStill},
      {"open overlay", openOverlay}, {"wait shared", waitShared},
  };
  if (w.empty()) return std::nullopt;
  // Two words are tried before one: "expect keys 3" is found as "expect keys", while "still 2 a"
  // misses on "still 2" and is found as "still". No match gives nullopt, which differs from false,
  // a step that ran and failed.
  auto found = w.size() >= 2 ? steps.find(w[0] + " " + w[1]) : steps.end();
  if (found == steps.end()) found = steps.find(w[0]);
  if (found == steps.end()) return std::nullopt;
  return found->second(app, w, snapshots, why);
}

}  // namespace

void useOverlayCover() {
  // Only the factory is stored here; the cover is built when makeRootScreen is called.
  AppEnvironment::shared().makeRootScreen = [] { return makeOverlayCover(); };
  addScriptStepExtension(overlayStep);
}
