#pragma once
// Plays a plain step list against the application (headless, or in the window) and writes a PNG of
// the screen after every step. One step a line; '#' starts a comment. Targets are "TEXT" (the first
// visible label or button showing it), X Y (window points) or tag N.
//
//   tap TARGET          press TARGET        release          longpress TARGET
//   click TARGET        (in the window a real mouse click through the display server)
//   drag X1 Y1 X2 Y2    shake               advance SECONDS  idle
//   slide TARGET VALUE  (drags a slider's thumb to VALUE: press, moves, release)
//   snapshot NAME       dump
//   expect screen CLASS | expect text "TEXT" | expect alert "TITLE" | expect no-alert
//   expect new-picture  (a file appeared in the Pictures folder since the last check)
//   expect stored FOLDER N  (N stored faces in the user folder, face1 or face2)
//   expect playing | expect paused | expect ended  (the front-most player view's state)
//   picture FILE NAME   (copies FILE, absolute or in the resource folder, into Pictures)
//   picture blank NAME [W H]  (a flat grey photo without a face, 600 x 800 by default)
//   open recorder       turn ORIENTATION  (the recording screen's steps, ScriptRecorderSteps.h)
//   video ..., open video-picker, expect new-video, expect picked ID  (ScriptRunnerVideo.h)
//
// Hostile files, put where the application reads: PATH is documents/..., settings/... (beside
// the user defaults) or pictures/..., in the run's home. Steps before a `launch` step run
// before the application starts (only these file steps may); without one it starts first.
//   file fifo PATH                      file size PATH BYTES (sparse, all zero)
//   file copy SOURCE PATH               file points PATH COUNT X Y STEP [nan]
//   file progressive PATH W H  (a progressive JPEG whose decode holds all its coefficients)
//     (a point file: point i at X + i*STEP, Y + i*STEP; the unused slots NaN with `nan`)
//   launch
//   expect file PATH unchanged  (still what its file step put there, byte for byte)
//   expect points PATH N        (a sound point file of N points)

#include <istream>
#include <string>

#include "app/AppHarness.h"

// Returns 0 when every step passed, 1 at the first failure (reported on standard error).
int runScript(const std::string& scriptPath, const std::string& snapshotsDir,
              AppHarness::Display display = AppHarness::Display::Headless);

// The steps of `script` against an application already launched (tests drive their own harness
// with it); `scriptName` names the script in failure reports. Returns as runScript does.
int runScriptSteps(AppHarness& app, std::istream& script, const std::string& scriptName,
                   const std::string& snapshotsDir);
