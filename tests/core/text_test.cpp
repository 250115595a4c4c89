// Tokens and decimal numbers as the job file writes them.
#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace imgrebuild {
namespace {

// Pins how next_token cuts a token off the front of a view and moves that view past it, and which
// texts parse_decimal takes as a 32-bit number.
TEST(Text, TokensSplitAtRunsOfTheSeparatorOnly) {
  std::string_view rest = "  ab  c\td \n";
  EXPECT_EQ(next_token(rest, ' '), "ab");
  // A tab is no separator here, so it stays inside the token.
  EXPECT_EQ(next_token(rest, ' '), "c\td");
  EXPECT_EQ(next_token(rest, ' '), "\n");
  EXPECT_EQ(next_token(rest, ' '), "");
  rest = "__dump__3_0";
  EXPECT_EQ(next_token(rest, '_'), "dump");
  EXPECT_EQ(next_token(rest, '_'), "3");
  EXPECT_EQ(next_token(rest, '_'), "0");
  EXPECT_EQ(next_token(rest, '_'), "");
}

// Blanks and one sign may come first and text after the digits is ignored: "0x400" stops at the x
// and gives 0. No digit, or a value outside 32 bits, gives nullopt.
TEST(Text, DecimalReadsLikePercentD) {
  const struct {
    const char* token;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"512", 512},
      {"512kB", 512},
      {"0x400", 0},
      {"+7", 7},
      {"-7", -7},
      {"\t 42", 42},
      {"\f\v\r\n 42", 42},
      {"007", 7},
      {"9.txt", 9},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"x1", std::nullopt},
      {"\n", std::nullopt},
      {"0000000000000000000001", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.token), c.value) << c.token;
}

}  // namespace
}  // namespace imgrebuild
