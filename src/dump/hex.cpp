#include "dump/hex.h"

#include <cstddef>
#include <cstring>

#include "base/text.h"

namespace imgrebuild {

namespace hex_detail {
// NOLINTNEXTLINE(cert-err58-cpp): filling an array of integers cannot throw
const std::array<std::uint16_t, 256 * 256> kTwoDigitValue = [] {
  std::array<std::uint16_t, 256 * 256> table{};
  for (std::size_t key = 0; key < table.size(); ++key) {
    const auto key16 = static_cast<std::uint16_t>(key);
    char text[sizeof key16];
    std::memcpy(text, &key16, sizeof key16);
    const int high = hex_digit(text[0]);
    const int low = hex_digit(text[1]);
    table[key] = static_cast<std::uint16_t>((high | low) < 0 ? kNotTwoDigits : high * 16 + low);
  }
  return table;
}();
}  // namespace hex_detail

std::optional<std::uint32_t> parse_hex(std::string_view token) {
  const std::size_t n = token.size();
  std::size_t i = 0;
  while (i < n && is_space(token[i])) ++i;
  bool negative = false;
  if (i < n && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  if (i + 1 < n && token[i] == '0' && (token[i + 1] == 'x' || token[i + 1] == 'X')) {
    i += 2;
    if (i == n || hex_digit(token[i]) < 0) return 0u;  // the "0" before the x is the number
  }
  if (i == n || hex_digit(token[i]) < 0) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (int d; i < n && (d = hex_digit(token[i])) >= 0; ++i) {
    magnitude = magnitude * 16 + static_cast<std::uint64_t>(d);
    if (magnitude > 0xFFFFFFFFu) return std::nullopt;
  }
  const auto value = static_cast<std::uint32_t>(magnitude);
  return negative ? 0u - value : value;
}

}  // namespace imgrebuild
