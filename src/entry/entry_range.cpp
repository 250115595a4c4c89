#include "entry/entry_range.h"

#include <cstdio>
#include <initializer_list>

namespace imgrebuild {

std::uint32_t hash_of(const EntryRange& range) {
  std::uint32_t h = 2166136261u;
  for (const std::int32_t v : {range.SSC, range.SP, range.ESC, range.EP}) {
    h = (h ^ static_cast<std::uint32_t>(v)) * 16777619u;
  }
  return h;
}

RangeText range_text(const EntryRange& range) {
  RangeText t{};
  (void)std::snprintf(t.text, sizeof t.text, "%d:%d-%d:%d", range.SSC, range.SP, range.ESC,
                      range.EP);
  return t;
}

}  // namespace imgrebuild
