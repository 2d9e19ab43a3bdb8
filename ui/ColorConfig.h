/*
 * Offers each colour through a static function, so callers need no instance, and editing a
 * definition changes that colour wherever it is requested.
 */
#pragma once
// The application's palette. Every call makes a new colour.

#include "platform/graphics/UIColor.h"

class ColorConfig {
 public:
  static UIColorPtr mainColor();
  static UIColorPtr topBarColor();
  static UIColorPtr topBarColor2();
  static UIColorPtr topBarTintColor();
  static UIColorPtr topBarGrayColor();
  static UIColorPtr midBarColor();
  static UIColorPtr midBarTintColor();
  static UIColorPtr midBarGrayColor();
  static UIColorPtr bomBarColor();
  static UIColorPtr bomBarTintColor();
  static UIColorPtr bomBarGrayColor();
  static UIColorPtr settingColor();
  static UIColorPtr nosigColor();
};
