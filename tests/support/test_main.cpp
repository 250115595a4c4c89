// The main of the test programs. A run in which every test that ran was skipped ends with
// status 77, which CTest takes for a skip (SKIP_RETURN_CODE); any failure ends with 1, whatever
// the tests printed. Nothing a test prints can turn its failure into a skip.
#include <gtest/gtest.h>

namespace {

constexpr int kSkipped = 77;

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (status == 0 && unit.test_to_run_count() > 0 &&
      unit.skipped_test_count() == unit.test_to_run_count()) {
    return kSkipped;
  }
  return status;
}
