// Test programs that draw with Mesa's GL have its worker threads running until the process
// ends. LeakSanitizer's usual check runs while those threads are being torn down at exit, and
// its thread walker sometimes crashes on one that is half gone. These programs run the check
// once every test has finished instead, while the GL threads are idle; the check at exit is
// then skipped.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define FACESWAP_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FACESWAP_HAS_LSAN 1
#endif
#endif

#ifdef FACESWAP_HAS_LSAN
#include <sanitizer/lsan_interface.h>

namespace {

class LeakCheckAfterTests : public ::testing::Environment {
 public:
  void TearDown() override { __lsan_do_leak_check(); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new LeakCheckAfterTests);

}  // namespace
#endif
