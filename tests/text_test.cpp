/*
 * Pins how the text of a job is read, by tables of tokens and the value each must give. A token is
 * cut off the front of a view first, then read as a decimal or hex number, and a header line's
 * value goes through both steps. Text without a number, or with one out of range, must give
 * std::nullopt, which keeps it apart from a 0 that was read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dump/hex.h"
#include "job/header.h"
#include "base/text.h"

namespace imgrebuild {
namespace {

// Each call takes its token off the front of `rest`, so the order of the calls matters. Separators
// before a token are skipped, and a view with none left gives an empty token.
TEST(Text, TokensSplitAtRunsOfTheSeparatorOnly) {
  std::string_view rest = "  ab  c\td \n";
  EXPECT_EQ(next_token(rest, ' '), "ab");
  EXPECT_EQ(next_token(rest, ' '), "c\td");
  EXPECT_EQ(next_token(rest, ' '), "\n");
  EXPECT_EQ(next_token(rest, ' '), "");
  rest = "__dump__3_0";
  EXPECT_EQ(next_token(rest, '_'), "dump");
  EXPECT_EQ(next_token(rest, '_'), "3");
  EXPECT_EQ(next_token(rest, '_'), "0");
  EXPECT_EQ(next_token(rest, '_'), "");
}

// Reading stops at the first character that is no digit, so "0x400" gives 0 from its leading 0.
TEST(Text, DecimalReadsLikePercentD) {
  const struct {
    const char* token;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"512", 512},          {"512kB", 512},       {"0x400", 0},
      {"+7", 7},             {"-7", -7},           {"\t 42", 42},
      {"007", 7},            {"9.txt", 9},         {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},            {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},               {"99999999999999999999", std::nullopt},
      {"", std::nullopt},    {"-", std::nullopt},  {"+-1", std::nullopt},
      {"x1", std::nullopt},  {"\n", std::nullopt}, {"0000000000000000000001", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.token), c.value) << c.token;
}

TEST(Text, HexReadsLikePercentX) {
  const struct {
    const char* token;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"C0", 0xC0},         {"c0", 0xC0},          {"0xC0", 0xC0},       {"0XC0", 0xC0},
      {"1C0", 0x1C0},       {"1FF", 0x1FF},        {"7", 7},             {"C0\r", 0xC0},
      {"\tC0", 0xC0},       {"+c1", 0xC1},         {"-1", 0xFFFFFFFF},   {"-0x40", 0xFFFFFFC0},
      {"0x", 0},            {"0xZZ", 0},           {"-0x", 0},           {"FFFFFFFF", 0xFFFFFFFF},
      {"00000000C0", 0xC0}, {"100000000", std::nullopt},                 {"-100000000", std::nullopt},
      {"ZZ", std::nullopt}, {"x5", std::nullopt},  {"", std::nullopt},   {"-", std::nullopt},
      {"\n", std::nullopt}, {"AZ", 0xA},           {"+", std::nullopt},
  };
  // Both parsers must agree on every row. A minus wraps modulo 2^32: "-0x40" is 0x100000000 - 0x40
  // = 0xFFFFFFC0.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_hex(c.token), c.value) << c.token;
    EXPECT_EQ(parse_hex_fast(c.token), c.value) << c.token;
  }
}

// A tab separates no tokens: "imagesize\t100" is a single token without a value, while "imagesize
// \t7" has the second token "\t7", whose tab the number's reading skips.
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
