#pragma once
// The step runner's video crop steps, for the program that links the overlay editor (the
// faceswap binary registers them at start-up):
//
//   open crop FILE             opens the crop screen on the video FILE (absolute, else relative
//                              to the current folder, else in the Pictures folder, where the
//                              `video` step writes its clips), presented over the top screen in
//                              a navigation controller as the overlay editor presents it
//   crop scroll SECONDS        drags the thumbnail timeline with a finger until it stands at
//                              SECONDS, lifting it without speed (so it does not coast)
//   wait crop saved            runs until the crop preview's "Save edited video" has ended
//                              (the export writes on threads of its own); fails when it did
//                              not save
//   expect crop keys N         the open crop screen's track holds N keys
//   expect crop done           Done handed an edited video back (its keys are printed then)
//   expect crop saved          the newest video in the Pictures folder lasts what the trim and
//                              the speed leave of the source (within 0.15 s), is as large as
//                              the first key (each side down to a multiple of 4) and its frame
//                              at 1 s matches the engine's own still of the edited video
//   expect trim START END keep|cut   the trim screen's range and mode (TrimScriptSteps.h)
//
// What Done hands back is written to standard output: "crop done: rate R trim ST-ET mode M",
// then one "crop key T X Y W H" line a key.

void registerCropSteps();
