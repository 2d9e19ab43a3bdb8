#pragma once
// The step runner's photo editor steps, for the program that links the overlay editor (the
// faceswap binary registers them at start-up):
//
//   open photo-editor FILE     opens the editor on FILE (absolute, else relative to the current
//                              folder, else in the resource folder), presented over the top
//                              screen as the overlay editor presents it
//   photo-editor resize        opens the resize dialog of the open editor
//   expect photo-editor commands N       N applied edits; when N is what the last check saw,
//                                        the preview still shows that check's picture
//   expect photo-editor background checker|black
//   expect photo-editor result W H       what Done (or resize OK) returned last
//
// What Done returns is written as SNAPSHOTS/photo-editor-result-K.png (K counts the results of
// the run), the preview's picture at that moment beside it as photo-editor-preview-K.png and
// the applied edits as photo-editor-commands-K.txt; the step's output names the files.

#include <string>
#include <vector>

#include "overlay/photoedit/PhotoEditCmd.h"

void registerPhotoEditorSteps();

// One line per command as the commands file holds it:
//   crop BW BH X Y W H
//   rotate BW BH ANGLE RST HST VST W H
std::string photoEditCommandLine(const PhotoEditCmd& command);
