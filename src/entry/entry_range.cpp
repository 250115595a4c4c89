#include "entry/entry_range.h"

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
  (void)std::snprintf(t.text, sizeof t.text, "%d:%d-%d:%d", range.SSC, range.SP, range.ESC,
                      range.EP);
  return t;
}

}  // namespace imgrebuild
