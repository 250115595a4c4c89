// The new file an output is written to before its rename: every name one run makes is known
// again by any run, with its run's number, and no other name is taken for one.
#include "cover/files/new_file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace imgrebuild::testing {
namespace {

TEST(NewFileName, MadeNamesAreKnownAgainWithTheirRun) {
  const struct {
    unsigned long pid;
    int attempt;
  } cases[] = {{0, 0}, {1, 99}, {4294967295UL, 7}, {31337, 12}};
  for (const auto& c : cases) {
    char name[cover::kNewFileNameRoom];
    cover::make_new_file_name(name, c.pid, c.attempt);
    unsigned long pid = 12345;
    EXPECT_TRUE(cover::is_new_file_name(name, pid)) << name;
    EXPECT_EQ(pid, c.pid) << name;
  }
  char name[cover::kNewFileNameRoom];
  cover::make_new_file_name(name, 42, 3);
  EXPECT_EQ(std::string(name), ".imgcover-42-3.tmp");
}

TEST(NewFileName, OtherNamesAreNotTakenForOne) {
  for (const char* name :
       {"imgcover-1-2.tmp", ".imgcover-1-2.tm", ".imgcover-1-2.tmpx", ".imgcover--2.tmp",
        ".imgcover-1-.tmp", ".imgcover-1.tmp", ".imgcover-x-2.tmp", ".imgcover-1-2-3.tmp",
        ".imgcover-12345678901234567890-1.tmp", "x.imgcover-1-2.tmp", ".imgcover-1-2.txt", ""}) {
    unsigned long pid = 0;
    EXPECT_FALSE(cover::is_new_file_name(name, pid)) << name;
  }
}

}  // namespace
}  // namespace imgrebuild::testing
