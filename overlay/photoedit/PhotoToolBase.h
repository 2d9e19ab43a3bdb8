#pragma once
// What the photo editor asks of a tool: its title, the height of its bottom panel, its views
// (made in setup, taken away in cleanup) and, on Apply, the command for what the user framed.
// The editor creates a tool on a tab tap, calls setup at once and cleanup when Apply or Cancel
// ends it; a tool holds the editor weakly, as the editor owns it.

#include <memory>
#include <string>

#include "overlay/photoedit/PhotoEditCmd.h"

class FYCropViewController;

class PhotoToolBase : public std::enable_shared_from_this<PhotoToolBase> {
 public:
  explicit PhotoToolBase(std::weak_ptr<FYCropViewController> editor) : editor_(std::move(editor)) {}
  virtual ~PhotoToolBase() = default;
  PhotoToolBase(const PhotoToolBase&) = delete;
  PhotoToolBase& operator=(const PhotoToolBase&) = delete;

  std::shared_ptr<FYCropViewController> editor() const { return editor_.lock(); }

  // A time hook no tool uses.
  virtual void gotime(float) {}
  virtual std::string toolname() const { return "Base"; }
  // The command for the tool's current state; null records nothing.
  virtual PhotoEditCmdPtr nowCmd() { return nullptr; }
  // The tool's bottom panel in points; the preview shrinks above it.
  virtual float barheight() const { return 100; }
  virtual void setup() {}
  virtual void cleanup() {}

 private:
  std::weak_ptr<FYCropViewController> editor_;
};

using PhotoToolPtr = std::shared_ptr<PhotoToolBase>;
