// The job file's header lines.
#include "job/header.h"

#include <gtest/gtest.h>

#include <optional>

namespace imgrebuild {
namespace {

TEST(Header, ValueIsTheSecondBlankSeparatedToken) {
  const struct {
    const char* line;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"imagesize 100", 100},
      {"   imagesize    100   bytes in all", 100},
      {"numfile 512kB", 512},
      {"SC_S 0x400", 0},
      {"anything -5", -5},
      {"imagesize \t7", 7},
      {"imagesize \f100", 100},
      {"imagesize \t 100", std::nullopt},  // the second token is the tab alone
      {"imagesize\t100", std::nullopt},
      {"imagesize", std::nullopt},
      {"imagesize ", std::nullopt},
      {"", std::nullopt},
      {"imagesize size 100", std::nullopt},
      {"imagesize 4294967296", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(header_value(c.line), c.value) << c.line;
}

}  // namespace
}  // namespace imgrebuild
