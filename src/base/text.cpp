#include "base/text.h"

namespace imgrebuild {

std::optional<std::int32_t> parse_decimal(std::string_view token) {
  std::size_t i = 0;
  while (i < token.size() && is_space(token[i])) ++i;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  if (i == token.size() || token[i] < '0' || token[i] > '9') return std::nullopt;
  // Magnitudes up to 2^31 fit the range on one side or the other; anything longer does not.
  constexpr std::int64_t kMagnitudeLimit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (token[i] - '0');
    if (magnitude > kMagnitudeLimit) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace imgrebuild
