#pragma once
// The orientation policy shared by all view controllers: each controller carries a
// `rotatetype` (0 portrait only, the default; 1 landscape; 2 all four orientations; anything
// else behaves as 0), stored as a value associated with the controller under "Rotate".

#include <cstdint>

#include "platform/ui/UIViewController.h"

std::int64_t rotatetype(const UIViewController& controller);
void setRotatetype(UIViewController& controller, std::int64_t type);

// The answers for a given type (the table every controller and RVLNavController share).
bool rotateShouldAutorotate(std::int64_t type);
UIInterfaceOrientationMask rotateSupportedInterfaceOrientations(std::int64_t type);
UIInterfaceOrientation rotatePreferredInterfaceOrientationForPresentation(std::int64_t type);
bool rotateShouldAutorotateToInterfaceOrientation(std::int64_t type, UIInterfaceOrientation o);

// Makes these answers every controller's default. Idempotent; the application calls it at
// start-up.
void installRotatePolicy();
