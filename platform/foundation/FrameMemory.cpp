#include "platform/foundation/FrameMemory.h"

#include <malloc.h>

void keepFrameSizedMemory() {
  // Setting the thresholds stops the C library from moving them itself; both are set, as the
  // trim threshold alone would send every buffer over 128 KB to the system.
  constexpr int kHeapBufferLimit = 16 << 20;
  constexpr int kKeptFreeMemory = 64 << 20;
  mallopt(M_MMAP_THRESHOLD, kHeapBufferLimit);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
}
