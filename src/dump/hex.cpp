#include "dump/hex.h"

#include "job/text.h"

namespace imgrebuild {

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
