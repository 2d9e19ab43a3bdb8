#pragma once
// The result screen's shake sound, "yao.wav" in the resource folder. Registered once per
// process however often the start screen loads.

void loadShakeSound();
void playShakeSound();
