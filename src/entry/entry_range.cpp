#include "entry/entry_range.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "base/hash.h"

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

}  // namespace imgrebuild
