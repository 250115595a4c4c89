// Dump file names against the job directory: one rule, with what differs on Windows.
#include "base/platform.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/stat.h>
#endif

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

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

// A new file's blocks reserved before it is written leave its size alone: the file holds what
// is written, however much was reserved. On Linux the blocks are there at once.
TEST(ReserveFileSpace, TakesTheBlocksAndKeepsTheSize) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("imgrebuild-reserve-" + std::to_string(std::random_device{}()));
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(file, nullptr);
  constexpr std::int64_t kReserved = std::int64_t{1} << 20;
  reserve_file_space(file, kReserved);
#ifdef __linux__
  struct stat st {};
  ASSERT_EQ(fstat(fileno(file), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_GE(std::int64_t{st.st_blocks} * 512, kReserved);
#endif
  EXPECT_EQ(std::fwrite("ten bytes.", 1, 10, file), 10u);
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_EQ(std::filesystem::file_size(path), 10u);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace imgrebuild::testing
