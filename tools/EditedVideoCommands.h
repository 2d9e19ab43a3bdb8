#pragma once
// The edited-video subcommands of the video tool and what the sample maker shares with them:
// exporting an item from a command line (the run loop turned until the export reports its
// end), the trim of an edited video, and a sample exported again from its description.

#include <string>

#include "overlay/SampleItem.h"
#include "overlay/engine/LayerPaste.h"
#include "overlay/engine/VideoItem.h"

namespace edited_video {

// Exports the item to `path` on this (the main) thread, turning the main run loop until the
// export ends. False with the reason in `why`.
bool exportItem(const VideoItemPtr& item, const std::string& path, std::string& why);

// The composed item of a prepared sample by its mode; null with the reason.
VideoItemPtr layeredItemOfSample(const SampleItem& sample, std::string& why);

// video trim FILE START END [--cut] [--speed R] -o OUT.mp4
int trimCommand(int argc, char** argv);
// video sample N (-o OUT.mp4 | --check) [--folder DIR] [--clone MODE]: exported again from
// its description, or only loaded and prepared
int sampleCommand(int argc, char** argv);

}  // namespace edited_video
