#pragma once
// How the process keeps the memory of freed picture-sized buffers. Players, the video
// compositor and the editors' pastes make and free whole frames (a 720p RGBA frame is 3.7 MB,
// 1080p 8.3 MB) many times a second; by default the C library hands such memory back to the
// system after each frame and the next frame faults every page in again: on two cores that
// halved the frames the overlay editor showed while playing.

// Keeps buffers up to 16 MB in the heap and up to 64 MB of freed memory at its top. Called
// once at start-up, before other threads run. Larger buffers (a huge photo) still go back to
// the system at once.
void keepFrameSizedMemory();
