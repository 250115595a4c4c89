#include "entry/entry_range.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "base/hash.h"
#include "entry/entry.h"

namespace imgrebuild {

std::uint64_t hash_of(const EntryRange& range) {
  std::uint64_t h = kHashStart;
  for (const std::int32_t v : {range.SSC, range.SP, range.ESC, range.EP}) h = hash_number(h, v);
  return h;
}

RangeText range_text(const EntryRange& range) {
  RangeText t{};
  (void)write_range_text(t.text, sizeof t.text, range.SSC, range.SP, range.ESC, range.EP);
  return t;
}

std::size_t write_range_text(char* text, std::size_t size, std::int64_t SSC, std::int64_t SP,
                             std::int64_t ESC, std::int64_t EP) {
  const int n = std::snprintf(text, size, "%lld:%lld-%lld:%lld", static_cast<long long>(SSC),
                              static_cast<long long>(SP), static_cast<long long>(ESC),
                              static_cast<long long>(EP));
  return n < 0 || size == 0 ? 0 : std::min(static_cast<std::size_t>(n), size - 1);
}

namespace {

// The decimal number of digits alone that `text` begins with, at most `max`, advancing `text`
// past it; nothing when there is none or it passes `max`.
std::optional<std::int64_t> take_number(std::string_view& text, std::int64_t max) {
  std::size_t n = 0;
  std::int64_t value = 0;
  for (; n < text.size() && text[n] >= '0' && text[n] <= '9'; ++n) {
    value = value * 10 + (text[n] - '0');
    if (value > max) return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

bool take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// "SSC:SP" at the start of `text`, advancing past it: an absolute page.
std::optional<std::int64_t> take_sector_page(std::string_view& text, std::int64_t max_sector) {
  const std::optional<std::int64_t> sector = take_number(text, max_sector);
  if (!sector || !take(text, ':')) return std::nullopt;
  const std::optional<std::int64_t> page = take_number(text, kSectorPages - 1);
  if (!page) return std::nullopt;
  return *sector * kSectorPages + *page;
}

}  // namespace

std::optional<AbsolutePages> read_range_text(std::string_view text, std::int64_t max_sector) {
  const std::optional<std::int64_t> first = take_sector_page(text, max_sector);
  if (!first || !take(text, '-')) return std::nullopt;
  const std::optional<std::int64_t> last = take_sector_page(text, max_sector);
  if (!last || !text.empty() || *last < *first) return std::nullopt;
  return AbsolutePages{*first, *last};
}

}  // namespace imgrebuild
