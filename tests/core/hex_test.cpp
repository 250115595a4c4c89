// Hexadecimal values as the dump files write them.
#include "dump/hex.h"

#include <gtest/gtest.h>

#include <optional>

namespace imgrebuild {
namespace {

TEST(Hex, ReadsLikePercentX) {
  const struct {
    const char* token;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"C0", 0xC0},
      {"c0", 0xC0},
      {"0xC0", 0xC0},
      {"0XC0", 0xC0},
      {"1C0", 0x1C0},
      {"1FF", 0x1FF},
      {"7", 7},
      {"C0\r", 0xC0},
      {"\tC0", 0xC0},
      {"\f\vC0", 0xC0},
      {"+c1", 0xC1},
      {"-1", 0xFFFFFFFF},
      {"-0x40", 0xFFFFFFC0},
      {"0x", 0},
      {"0xZZ", 0},
      {"-0x", 0},
      {"FFFFFFFF", 0xFFFFFFFF},
      {"00000000C0", 0xC0},
      {"100000000", std::nullopt},
      {"-100000000", std::nullopt},
      {"ZZ", std::nullopt},
      {"x5", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"\n", std::nullopt},
      {"AZ", 0xA},
      {"+", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_hex(c.token), c.value) << c.token;
    EXPECT_EQ(parse_hex_fast(c.token), c.value) << c.token;
  }
}

}  // namespace
}  // namespace imgrebuild
