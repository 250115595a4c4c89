// Hexadecimal values as the dump files write them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace imgrebuild {

namespace hex_detail {
inline constexpr std::array<std::int8_t, 256> kDigitValue = [] {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return table;
}();

// Indexed by two characters as one 16-bit load reads them on this machine, whatever its byte
// order; the compiler fills it.
extern const std::array<std::uint16_t, 256 * 256> kTwoDigitValue;
}  // namespace hex_detail

// The value of a hexadecimal digit, or -1 for any other character.
inline int hex_digit(char c) { return hex_detail::kDigitValue[static_cast<unsigned char>(c)]; }

// What two_hex_digits() gives when a character is not a hex digit; no pair of digits gives it.
inline constexpr unsigned kNotTwoDigits = 0x100;

// The value of `text[0]` and `text[1]` read as two hex digits, or kNotTwoDigits.
inline unsigned two_hex_digits(const char* text) {
  std::uint16_t key;
  std::memcpy(&key, text, sizeof key);
  return hex_detail::kTwoDigitValue[key];
}

// Reads a hexadecimal number from the start of `token` as "%x" does: white space, an optional
// sign, an optional "0x" or "0X", hex digits of either case; the rest of the token is ignored.
// "0x" without a hex digit after it reads as 0, and a minus sign negates modulo 2^32. Returns
// nothing when the token holds no number or its digits exceed 0xFFFFFFFF. Never allocates.
std::optional<std::uint32_t> parse_hex(std::string_view token);

// parse_hex() with the common token, two hex digits, taken inline.
inline std::optional<std::uint32_t> parse_hex_fast(std::string_view token) {
  if (token.size() == 2) {
    const unsigned value = two_hex_digits(token.data());
    if (value != kNotTwoDigits) return value;
  }
  return parse_hex(token);
}

}  // namespace imgrebuild
