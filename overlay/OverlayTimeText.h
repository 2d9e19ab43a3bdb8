#pragma once
// The overlay editor's playback-bar arithmetic: the time label and the slider's position. A
// composition may have no length (a sample whose video gives no duration): then the slider
// stays at 0 and the label reads "00:00/00:00", never a NaN.

#include <string>

// "mm:ss" of whole tenths of a second (61.25 s: "01:01"); negative or no number reads as 0,
// and minutes are not wrapped at the hour.
std::string overlayTimeText(double seconds);
// The label "current/total", each as overlayTimeText.
std::string overlayTimeLabel(double current, double total);
// The slider's value for time t of a composition `total` seconds long, in [0, 1]; 0 when the
// composition has no usable length.
float overlaySliderValue(double t, double total);
// The time the slider's value stands for: total x value, 0 when either is not usable.
float overlayTimeForSlider(float value, double total);
// Seconds as the editor keeps them: finite and not negative, else 0.
float overlayUsableSeconds(double seconds);
