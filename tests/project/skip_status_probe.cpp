// Tests with known results, for skip_status_test.py: what CTest makes of each, run as the test
// programs' tests are run.
#include <gtest/gtest.h>

#include <iostream>

namespace {

TEST(Probe, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(Probe, IsSkipped) { GTEST_SKIP() << "a reason"; }

TEST(Probe, FailsThenIsSkipped) {
  ADD_FAILURE() << "a failure before the skip";
  GTEST_SKIP() << "a reason";
}

// The lines of a failure and of a skip, printed by the test itself.
TEST(Probe, PrintsASkipLineAndFails) {
  std::cout << "[  FAILED  ] Probe.Other\n[  SKIPPED ] Probe.Other\n";
  FAIL();
}

}  // namespace
