// What imgcover asks of the system for the files it writes.
#include <gtest/gtest.h>

#include "cover/files/file_system.h"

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
