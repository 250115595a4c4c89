/*
 * Turns the text of option values into numbers, milliseconds and page ranges, and refuses a value
 * unless all of it fits. read_budget() builds on read_number(), while read_seconds() scans its
 * digits itself to avoid floating point. Results go out through references, some of which are
 * written even when the call fails, so a caller should use them only after success.
 */
#include "cover/app/flag_values.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "entry/entry.h"
#include "entry/entry_range.h"

namespace imgrebuild::cover {

bool read_number(const char* text, std::int64_t min, std::int64_t max, std::int64_t& n) {
  n = 0;
  if (*text < '0' || *text > '9') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    // Stopping once n has passed max keeps a long run of digits from overflowing: with max 1000,
    // "99999" ends at its fifth digit, when n is 9999.
    if (*p < '0' || *p > '9' || n > max) return false;
    n = n * 10 + (*p - '0');
  }
  return n >= min && n <= max;
}

// "1.25" adds up as 1000 + 200 + 50 = 1250. After three decimals `scale` is 0, so a fourth is
// refused.
bool read_seconds(const char* value, std::int64_t& ms) {
  std::int64_t total = 0;
  std::int64_t scale = 1000;  // what the next digit is worth
  bool point = false;
  bool ok = *value >= '0' && *value <= '9';
  for (const char* p = value; ok && *p != '\0'; ++p) {
    if (*p == '.' && !point) {
      point = true;
      scale = 100;
    } else if (*p >= '0' && *p <= '9' && !point) {
      total = total * 10 + (*p - '0') * 1000;
      ok = total <= 86400000;
    } else if (*p >= '0' && *p <= '9' && scale > 0) {
      total += (*p - '0') * scale;
      scale /= 10;
    } else {
      ok = false;
    }
  }
  // The limit is tested again because decimals are added without a check: "86400.5" passes the
  // loop.
  if (!ok || total > 86400000) return false;
  ms = total;
  return true;
}

std::string read_page_ranges(const char* value, std::int32_t max, std::vector<PageRange>& ranges) {
  ranges.clear();
  const std::string all(value);
  // The <= gives an empty text, or the end after a last comma, one more round with an empty item.
  for (std::size_t at = 0; at <= all.size();) {
    const std::size_t end = std::min(all.find(',', at), all.size());
    const std::string item = all.substr(at, end - at);
    at = end + 1;
    const std::optional<AbsolutePages> pages = read_range_text(item, INT32_MAX);
    if (!pages) {
      return "--first takes ranges SSC:SP-ESC:EP parted by commas (SP and EP below 1024, the end "
             "not before the start), not '" +
             item + "'";
    }
    if (ranges.size() == static_cast<std::size_t>(max)) {
      return "--first takes at most " + std::to_string(max) + " ranges";
    }
    ranges.push_back({pages->first, pages->last});
  }
  return "";
}

bool read_budget(const char* value, std::int64_t min_chars, std::int64_t& chars,
                 std::int64_t& lines) {
  const char* comma = std::strchr(value, ',');
  const std::string text(
      value, comma != nullptr ? static_cast<std::size_t>(comma - value) : std::strlen(value));
  if (!read_number(text.c_str(), min_chars, 1000000, chars) ||
      (comma != nullptr && !read_number(comma + 1, 1, 1000000, lines))) {
    return false;
  }
  if (comma == nullptr) lines = 0;
  return true;
}

}  // namespace imgrebuild::cover
