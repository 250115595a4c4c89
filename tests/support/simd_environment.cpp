// The whole-run tests run once more for each converter of the sender's lines, forced through
// IMGREBUILD_SIMD (tests/CMakeLists.txt and the rooms' own). Where this processor or build lacks
// the converter asked for, every test of that run is skipped with the reason, rather than passing
// on another.
#include <gtest/gtest.h>

#include "dump/packet_line.h"

namespace imgrebuild::testing {
namespace {

// Marks each test skipped as it starts, before its body runs.
class ForcedConverter final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& /*test*/) override { skip_if_lacking(); }

 private:
  static void skip_if_lacking() {
    const SimdChoice& choice = simd_choice();
    if (choice.requested != nullptr && !choice.as_requested) {
      GTEST_SKIP() << kSimdVariable << "=" << choice.requested
                   << ": this processor or build lacks that converter";
    }
  }
};

// Registered before main() runs the tests; gtest owns the listener.
const bool kForcedConverter = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ForcedConverter);
  return true;
}();

}  // namespace
}  // namespace imgrebuild::testing
