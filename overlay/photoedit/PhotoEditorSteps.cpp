/*
 * Runs the script steps that open the photo editor, open its resize dialog and check its state.
 * The step function picks a handler by the first words; one state object, which lives for the
 * whole run, is also the editor's delegate, so what the editor reports in a callback is there for
 * later expect steps. An editor must be open for the resize, commands and background steps, while
 * the result check reads only what was kept. A failed step leaves its reason in the why string.
 */
#include "overlay/photoedit/PhotoEditorSteps.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/AppHarness.h"
#include "app/ScriptStepExtensions.h"
#include "overlay/photoedit/FYCropViewController.h"
#include "platform/foundation/FileSystem.h"
#include "ui/ColorConfig.h"
#include "ui/RVLNavController.h"

namespace {

// The editor a script opened and what it handed back, as the overlay editor would keep them.
class ScriptedPhotoEditor : public FYCropViewControllerDelegate {
 public:
  std::string snapshots;
  // Held weakly so that this state doesn't keep a closed editor alive; locking it is how the steps
  // learn whether one is still there.
  std::weak_ptr<FYCropViewController> editor;
  int results = 0;
  CGSize lastResult = CGSizeZero;
  // What the last `expect photo-editor commands` saw.
  std::optional<std::size_t> checkedCount;
  // Also weak, so a check doesn't hold the picture's memory until the next one.
  std::weak_ptr<UIImage> checkedPreview;

  void cropViewController(FYCropViewController& screen, const UIImagePtr& image) override {
    // Counted before the names are built, so the first result's files end in 1. The count goes on
    // across editors in the same run, which keeps a second editor from overwriting the first one's
    // files.
    ++results;
    const std::string stem = stringByAppendingPathComponent(snapshots, "photo-editor-") + "%s-" +
                             std::to_string(results);
    auto name = [&](const char* kind, const char* extension) {
      char path[4096];
      std::snprintf(path, sizeof path, stem.c_str(), kind);
      return std::string(path) + extension;
    };
    const std::string result = name("result", ".png"), preview = name("preview", ".png");
    const std::string commands = name("commands", ".txt");
    lastResult = image ? image->size() : CGSizeZero;
    std::string text;
    for (const PhotoEditCmdPtr& command : screen.cmd().cmdlist()) {
      text += photoEditCommandLine(*command) + "\n";
    }
    // The chain stops at the first failure: without an image nothing is written, and a failed
    // result file means the preview and the edits aren't tried. The printed line then says NOT
    // written for all three.
    const bool written =
        image && writeFileAtomically(result, UIImagePNGRepresentation(image)) &&
        writeFileAtomically(preview, UIImagePNGRepresentation(screen.previewImg()->image())) &&
        writeFileAtomically(commands, std::vector<std::uint8_t>(text.begin(), text.end()));
    std::printf("photo editor: Done returned %.0fx%.0f; %s %s, the preview %s, the edits %s\n",
                lastResult.width, lastResult.height, written ? "written to" : "NOT written to",
                result.c_str(), preview.c_str(), commands.c_str());
    // Dismissed last, since the command list and the preview are read from the screen above.
    screen.dismissViewController(true);
  }

  void cropViewControllerDidCancel(FYCropViewController& screen) override {
    std::puts("photo editor: cancelled");
    screen.dismissViewController(true);
  }
};

// One per run, never destroyed: an editor closing during exit may still report to it.
const std::shared_ptr<ScriptedPhotoEditor>& scriptedShared() {
  static const auto* state =
      new std::shared_ptr<ScriptedPhotoEditor>(std::make_shared<ScriptedPhotoEditor>());
  return *state;
}

ScriptedPhotoEditor& scripted() { return *scriptedShared(); }

std::string photoPath(const std::string& file) {
  // An absolute path is taken as it stands, even when no such file exists; loading it then reports
  // the error.
  if (!file.empty() && file.front() == '/') return file;
  // The error code overload keeps a failed lookup from throwing; it counts as not found, and the
  // resource folder is used.
  std::error_code error;
  if (std::filesystem::is_regular_file(file, error)) return file;
  return stringByAppendingPathComponent(resourcePath(), file);
}

bool openEditor(const std::string& file, const std::string& snapshots, std::string& why) {
  const std::string path = photoPath(file);
  UIImagePtr image = UIImage::imageWithContentsOfFile(path);
  if (!image) {
    why = "cannot open the photo " + path + ": " + UIImageLastError();
    return false;
  }
  auto top = UIViewController::topMostViewController();
  if (!top) {
    why = "no screen to open the photo editor over";
    return false;
  }
  ScriptedPhotoEditor& state = scripted();
  state.snapshots = snapshots;
  // Forgets the last check, so the first commands check on this editor isn't compared with a
  // picture from an earlier one.
  state.checkedCount.reset();
  auto editor = FYCropViewController::create();
  editor->setDelegate(scriptedShared());
  editor->setImage(image);
  editor->setType(1);
  auto host = std::make_shared<RVLNavController>(editor);
  auto bar = host->navigationBar();
  bar->setTranslucent(true);
  bar->setBarStyle(UIBarStyleBlack);
  bar->setTintColor(ColorConfig::topBarTintColor());
  host->view()->setBackgroundColor(UIColor::clearColor());
  if (!top->presentViewController(host, true)) {
    why = "the photo editor could not be presented";
    return false;
  }
  // Remembered only once the presentation succeeded, so a failed open leaves the earlier editor,
  // if any, as the one the other steps act on.
  state.editor = editor;
  std::printf("photo editor: opened %s (%.0fx%.0f)\n", path.c_str(), image->size().width,
              image->size().height);
  return true;
}

bool expectEditor(const std::vector<std::string>& w, std::string& why) {
  ScriptedPhotoEditor& state = scripted();
  const std::string& what = w.size() > 2 ? w[2] : std::string();
  // Handled before the editor is locked, because the editor is dismissed when it hands back its
  // result and may be gone by the time a script checks it.
  if (what == "result" && w.size() >= 5) {
    const CGSize want = CGSizeMake(std::atof(w[3].c_str()), std::atof(w[4].c_str()));
    // The count is tested too, as the size starts at zero and an expected 0 x 0 would otherwise
    // match before any result came.
    if (state.results > 0 && CGSizeEqualToSize(state.lastResult, want)) return true;
    char text[128];
    std::snprintf(text, sizeof text, "the last result is %.0fx%.0f (%d results)",
                  state.lastResult.width, state.lastResult.height, state.results);
    why = text;
    return false;
  }
  auto editor = state.editor.lock();
  if (!editor) {
    why = "no photo editor is open";
    return false;
  }
  if (what == "commands" && w.size() >= 4) {
    const std::size_t count = editor->cmd().cmdlist().size();
    const auto want = static_cast<std::size_t>(std::atoi(w[3].c_str()));
    if (count != want) {
      why = std::to_string(count) + " applied edits";
      return false;
    }
    const UIImagePtr shown = editor->previewImg()->image();
    // Compares the image objects, not their pixels: the preview has to hold the very picture the
    // editor has as its edited one.
    if (shown != editor->croppedImage()) {
      why = "the preview does not show the edited picture";
      return false;
    }
    // Applies only when the number of edits equals that of the last check. A picture freed since
    // then locks to null and so differs from any picture shown now.
    if (state.checkedCount == count && state.checkedPreview.lock() != shown) {
      why = "the preview changed without a new edit";
      return false;
    }
    state.checkedCount = count;
    state.checkedPreview = shown;
    return true;
  }
  if (what == "background" && w.size() >= 4) {
    const UIColorPtr background = editor->view()->backgroundColor();
    const bool checker = background && background->patternImage();
    // Any word other than checker expects a plain background, one without a pattern image; its
    // colour isn't compared.
    if ((w[3] == "checker") == checker) return true;
    why = checker ? "the background is the checker" : "the background is plain";
    return false;
  }
  why = "unknown photo editor expectation";
  return false;
}

std::optional<bool> photoEditorStep(AppHarness&, const std::vector<std::string>& w,
                                    const std::string& snapshots, std::string& why) {
  if (w.size() >= 3 && w[0] == "open" && w[1] == "photo-editor") {
    return openEditor(w[2], snapshots, why);
  }
  if (w.size() >= 2 && w[0] == "photo-editor" && w[1] == "resize") {
    auto editor = scripted().editor.lock();
    if (!editor) {
      why = "no photo editor is open";
      return false;
    }
    editor->resize();
    // The comma expression sets the reason and yields false when there is no dialog controller
    // right after the call.
    return editor->mController() != nullptr || (why = "the resize dialog did not open", false);
  }
  if (w.size() >= 3 && w[0] == "expect" && w[1] == "photo-editor") return expectEditor(w, why);
  // No value means the words belong to none of these steps, which differs from false, a step that
  // ran and failed.
  return std::nullopt;
}

}  // namespace

std::string photoEditCommandLine(const PhotoEditCmd& c) {
  char line[512];
  // Nine significant digits are enough to read a float such as the angle back exactly. Every kind
  // other than a plain crop is written as a rotate line.
  if (c.cmdtype == PhotoEditCmd::kCrop) {
    std::snprintf(line, sizeof line, "crop %.9g %.9g %.9g %.9g %.9g %.9g", c.beforeds.width,
                  c.beforeds.height, c.croprc.origin.x, c.croprc.origin.y, c.croprc.size.width,
                  c.croprc.size.height);
  } else {
    std::snprintf(line, sizeof line, "rotate %.9g %.9g %.9g %d %d %d %.9g %.9g", c.beforeds.width,
                  c.beforeds.height, static_cast<double>(c.angle), c.rst, c.hst, c.vst,
                  c.croprc.size.width, c.croprc.size.height);
  }
  return line;
}

void registerPhotoEditorSteps() { addScriptStepExtension(photoEditorStep); }
