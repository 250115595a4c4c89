#include "dump/hex.h"

#include <cstddef>

#include "base/text.h"

namespace imgrebuild {

namespace hex_detail {
// Worked out by the compiler: the program starts with the table in place, and its pages are
// only read in when the table path is taken.
constexpr std::array<std::uint16_t, 256 * 256> kTwoDigitValue = [] {
  // Few steps per entry: compilers bound the work of a constant expression.
  std::array<std::uint16_t, 256 * 256> table{};
  std::uint16_t* const entry = table.data();
  const std::int8_t* const digit = kDigitValue.data();
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      // The digit values are -1 and 0 to 15: signed on purpose.
      const int high = digit[first];  // NOLINT(bugprone-signed-char-misuse,cert-str34-c)
      const int low = digit[second];  // NOLINT(bugprone-signed-char-misuse,cert-str34-c)
      const auto value =
          static_cast<std::uint16_t>((high | low) < 0 ? kNotTwoDigits : high * 16 + low);
      // The two characters in the order a 16-bit load on this machine puts them.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      entry[first << 8 | second] = value;
#else
      entry[second << 8 | first] = value;
#endif
    }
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
