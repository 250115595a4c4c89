# The listing of a test program's cases into CTest (gtest_discover_tests, which runs this script
# after each build of the program): CMake's own listing, less the pattern it gives every case
# for a skip ("[  SKIPPED ]" anywhere in the output, which a failing case prints as well). The
# cases are skipped by their status alone (SKIP_RETURN_CODE, test_main.cpp).
include(${CMAKE_ROOT}/Modules/GoogleTestAddTests.cmake)
file(READ "${CTEST_FILE}" listing)
set(skip_pattern [===[SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==]]===])
string(FIND "${listing}" "${skip_pattern}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${CTEST_FILE}: no skip pattern of GoogleTest's to leave out")
endif()
string(REPLACE "${skip_pattern}" "" listing "${listing}")
file(WRITE "${CTEST_FILE}" "${listing}")
