// Dump file names against the job directory: one rule, with what differs on Windows.
#include <gtest/gtest.h>

#include <string>

#include "base/platform.h"

namespace imgrebuild::testing {
namespace {

TEST(JoinPath, NameJoinsTheJobDirectoryUnlessItNamesAFileByItself) {
  const struct {
    const char* dir;
    const char* name;
    const char* posix;    // the path elsewhere
    const char* windows;  // the path on Windows
  } cases[] = {
      {".", "d_0_0_0_0.txt", "./d_0_0_0_0.txt", ".\\d_0_0_0_0.txt"},
      {"", "d.txt", "d.txt", "d.txt"},
      {"jobs/", "sub/d.txt", "jobs/sub/d.txt", "jobs/sub/d.txt"},
      {"jobs\\", "d.txt", "jobs\\/d.txt", "jobs\\d.txt"},
      {"jobs", "sub\\d.txt", "jobs/sub\\d.txt", "jobs\\sub\\d.txt"},
      {"jobs", "dump with blanks_0_0_0_0.txt", "jobs/dump with blanks_0_0_0_0.txt",
       "jobs\\dump with blanks_0_0_0_0.txt"},
      {"jobs", "/passes/d.txt", "/passes/d.txt", "/passes/d.txt"},
      {"jobs", "C:\\passes\\d.txt", "jobs/C:\\passes\\d.txt", "C:\\passes\\d.txt"},
      {"jobs", "z:/passes/d.txt", "jobs/z:/passes/d.txt", "z:/passes/d.txt"},
      {"jobs", "\\\\server\\share\\d.txt", "jobs/\\\\server\\share\\d.txt",
       "\\\\server\\share\\d.txt"},
      {"jobs", "\\passes\\d.txt", "jobs/\\passes\\d.txt", "\\passes\\d.txt"},
      // Not drive letters: a digit, a colon alone, a letter not followed by a colon.
      {"jobs", "1:\\d.txt", "jobs/1:\\d.txt", "jobs\\1:\\d.txt"},
      {"jobs", ":d.txt", "jobs/:d.txt", "jobs\\:d.txt"},
      {"jobs", "C_0_0_0_0.txt", "jobs/C_0_0_0_0.txt", "jobs\\C_0_0_0_0.txt"},
  };
  std::string path = "left over from before";
  for (const auto& c : cases) {
#ifdef _WIN32
    const std::string expected = c.windows;
#else
    const std::string expected = c.posix;
#endif
    join_path(path, c.dir, c.name);
    EXPECT_EQ(path, expected) << "\"" << c.dir << "\" and \"" << c.name << "\"";
  }
}

}  // namespace
}  // namespace imgrebuild::testing
