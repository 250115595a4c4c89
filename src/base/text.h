// Tokens and numbers as the job file and the dump files write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace imgrebuild {

// White space as the C library's isspace() knows it in the "C" locale.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns the next token of `rest` and advances `rest` past it. Tokens are separated by runs of
// `separator`, which are skipped before the token; only `separator` separates, so a tab or a
// carriage return belongs to the token it stands in. Returns an empty view when `rest` holds no
// further token.
inline std::string_view next_token(std::string_view& rest, char separator) {
  std::size_t i = 0;
  while (i < rest.size() && rest[i] == separator) ++i;
  std::size_t j = i;
  while (j < rest.size() && rest[j] != separator) ++j;
  const std::string_view token = rest.substr(i, j - i);
  rest.remove_prefix(j);
  return token;
}

// Reads a decimal number from the start of `token` as "%d" does: white space, an optional sign,
// digits; the number ends at the first non-digit and the rest of the token is ignored.
// Returns nothing when no digit follows the white space and the sign, or when the number lies
// outside the signed 32-bit range.
std::optional<std::int32_t> parse_decimal(std::string_view token);

// A file name as a message shows it: whole up to 200 bytes, else its first and last 96 bytes,
// which a message writes with "..." between, so that the reason after the name is never lost.
// `tail` is empty when the name is whole. Allocates nothing.
struct ShownName {
  std::string_view head, tail;
};
inline ShownName shown_name(std::string_view name) {
  constexpr std::size_t kMost = 200, kKept = 96;
  if (name.size() <= kMost) return {name, {}};
  return {name.substr(0, kKept), name.substr(name.size() - kKept)};
}

}  // namespace imgrebuild
