// Test programs that draw with Mesa's GL run without LeakSanitizer's leak check.
// Its thread walker sometimes crashes on Mesa's worker threads ("Tracer caught signal 11").
// That happens whether the check runs at exit or right after the last test, so it failed
// passing tests at random. AddressSanitizer and UndefinedBehaviorSanitizer still check
// everything these programs do, and every other test program keeps the leak check.
#if defined(__SANITIZE_ADDRESS__)
#define FACESWAP_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FACESWAP_HAS_LSAN 1
#endif
#endif

#ifdef FACESWAP_HAS_LSAN
// LeakSanitizer asks this hook, if a program defines it, whether to skip its check.
extern "C" int __lsan_is_turned_off() { return 1; }
#endif
