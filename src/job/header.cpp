/*
 * Takes the number from a header line by dropping the label and parsing the token after it.
 */
#include "job/header.h"

#include "base/text.h"

namespace imgrebuild {

std::optional<std::int32_t> header_value(std::string_view line) {
  next_token(line, ' ');  // the label
  const std::string_view value = next_token(line, ' ');
  if (value.empty()) return std::nullopt;
  return parse_decimal(value);
}

}  // namespace imgrebuild
