#pragma once
// The way into the overlay editor: `faceswap --overlay` starts on the cover screen (in the
// window, or headless with a step list). No screen of the face-swap flow opens it.

#include <memory>

#include "overlay/QelCoverController.h"

// The cover over the built-in samples and the application's engine.
std::shared_ptr<QelCoverController> makeOverlayCover();
// The editor on a sample, its media opened; null (with the reason on standard error) when its
// files make no objects.
std::shared_ptr<QelMainController> editorForSample(const SampleItemPtr& sample);
// Makes the application start on the cover and adds the editor's steps to the step runner:
//   expect keys N        (the editor on top holds N placement keys)
//   expect on-key yes|no (the editor's current time is on a stored key)
//   open overlay MODE FRONT BACK (the editor on two files, above the sample list)
//   still SECONDS NAME   (the editor goes to the time and writes its still preview, pasted as
//                         an export pastes, as NAME.png among the snapshots)
//   wait shared          (runs until the editor's Share has saved its movie)
void useOverlayCover();
